#pragma once

#include <QColor>
#include <QImage>
#include <QSize>
#include <QString>
#include <QStringList>

namespace shiye::tools {

// A made-up screenshot: a window with a title bar (its buttons drawn, no
// title text), a toolbar of empty buttons, a sidebar, borders and a
// scrollbar, and the given lines in its content area. Nothing but `lines`
// is text, so what a recogniser returns beyond them is noise.
struct Screen {
  QSize size{1280, 800};
  bool dark = false;
  bool chrome = true;
  int pixel_size = 16;  // the text's pixel size
  bool monospace = false;
  QStringList lines;
  // Overrides of the theme's colours for the text and the ground behind it
  // (a muted caption, a selected row); unset, the theme's.
  QColor text_color;
  QColor text_ground;
};

// The fonts setup.sh installs (fonts-noto-cjk); the painter stops the
// program when they are missing, as figures made with a fallback font would
// mean nothing.
inline constexpr const char* kSansFamily = "Noto Sans CJK SC";
inline constexpr const char* kMonoFamily = "Noto Sans Mono CJK SC";

QImage paint_screen(const Screen& screen);

// The lines of `screen` that fit in its content area, the ones paint_screen
// draws.
QStringList visible_lines(const Screen& screen);

// Only the lines, black (or light on dark) on a plain ground, with a margin:
// the small images the tests keep.
QImage paint_text(const QStringList& lines, int pixel_size, bool dark = false,
                  bool monospace = false);

}  // namespace shiye::tools
