/*
 * Renders lines of text into images, either inside a drawn window or alone on a plain ground. Both
 * painters take their colours from one of two fixed palettes and their font from text_font, then
 * pass the lines to draw_lines. The window painter first cuts the lines to those visible_lines
 * says will fit, so a caller can ask the same function what the image holds. Font lookup needs a
 * QGuiApplication to exist before any of this is called. The line step and the text origin are
 * worked out in more than one function and must change together.
 */
#include "screenshot_painter.h"

#include <QFont>
#include <QFontInfo>
#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace shiye::tools {
namespace {

// Filled by position in palette(), so the order of the fields must match the order of the colours
// there.
struct Palette {
  QColor ground;
  QColor text;
  QColor title_bar;
  QColor sidebar;
  QColor border;
  QColor button;
};

Palette palette(bool dark) {
  if (dark) {
    return {QColor(0x1e, 0x1f, 0x22), QColor(0xdc, 0xdd, 0xde), QColor(0x2b, 0x2d, 0x31),
            QColor(0x25, 0x27, 0x2a), QColor(0x3f, 0x41, 0x47), QColor(0x38, 0x3a, 0x40)};
  }
  return {QColor(0xff, 0xff, 0xff), QColor(0x1f, 0x23, 0x28), QColor(0xec, 0xee, 0xf1),
          QColor(0xf6, 0xf7, 0xf9), QColor(0xd0, 0xd4, 0xd9), QColor(0xe4, 0xe7, 0xeb)};
}

QFont text_font(int pixel_size, bool monospace) {
  QFont font(monospace ? kMonoFamily : kSansFamily);
  // Pixels, not points, keep the text size independent of the screen's DPI.
  font.setPixelSize(pixel_size);
  font.setHintingPreference(QFont::PreferNoHinting);
  // Qt silently substitutes another family for a missing one; QFontInfo reports the family really
  // matched.
  const QString got = QFontInfo(font).family();
  if (got != font.family()) {
    std::fprintf(stderr, "font %s missing (got %s): run scripts/setup.sh\n",
                 qPrintable(font.family()), qPrintable(got));
    std::exit(2);
  }
  return font;
}

// The origin is the top left of the first line. drawText wants a baseline, hence the added ascent.
void draw_lines(QPainter& painter, const QStringList& lines, const QFont& font, QPoint origin,
                const QColor& color) {
  painter.setFont(font);
  painter.setPen(color);
  const QFontMetrics metrics(font);
  const int step = metrics.height() * 3 / 2;  // line spacing 1.5, as pages set it
  int baseline = origin.y() + metrics.ascent();
  for (const QString& line : lines) {
    painter.drawText(QPoint(origin.x(), baseline), line);
    baseline += step;
  }
}

// Leaves the content area's ground as the caller filled it. The content border starts at (236,
// 96), so text at (256, 116) sits 20 pixels inside it.
void draw_chrome(QPainter& painter, QSize size, const Palette& colors) {
  const int title = 34;
  painter.fillRect(0, 0, size.width(), title, colors.title_bar);
  painter.setPen(QPen(colors.border, 1));
  painter.drawLine(0, title, size.width(), title);
  // Minimise, maximise and close, as lines and a square.
  const int x = size.width() - 110;
  painter.setPen(QPen(colors.text, 1.5));
  painter.drawLine(x, 17, x + 12, 17);
  painter.drawRect(x + 40, 11, 11, 11);
  painter.drawLine(x + 80, 11, x + 91, 22);
  painter.drawLine(x + 91, 11, x + 80, 22);
  // A toolbar of empty rounded buttons.
  painter.setPen(QPen(colors.border, 1));
  painter.setBrush(colors.button);
  for (int k = 0; k < 5; ++k) {
    painter.drawRoundedRect(QRectF(16 + k * 44, title + 10, 34, 26), 6, 6);
  }
  painter.drawLine(0, title + 46, size.width(), title + 46);
  // A sidebar with empty rows, a content border and a scrollbar.
  painter.fillRect(0, title + 47, 220, size.height() - title - 47, colors.sidebar);
  painter.drawLine(220, title + 47, 220, size.height());
  painter.setBrush(colors.button);
  // Rows start at y = 102 and the last ends at 306, whatever the window's height.
  for (int k = 0; k < 6; ++k) {
    painter.drawRoundedRect(QRectF(16, title + 68 + k * 36, 188, 24), 4, 4);
  }
  painter.drawRoundedRect(QRectF(size.width() - 14, title + 62, 8, 120), 4, 4);
  // Without this reset the border's rectangle would be filled with the button colour.
  painter.setBrush(Qt::NoBrush);
  painter.drawRect(QRect(236, title + 62, size.width() - 270, size.height() - title - 78));
}

}  // namespace

QStringList visible_lines(const Screen& screen) {
  const QFontMetrics metrics(text_font(screen.pixel_size, screen.monospace));
  // Must equal the y of the origin in paint_screen: 116 with the window drawn, 24 without.
  const int top = screen.chrome ? 34 + 82 : 24;
  const int room = screen.size.height() - top - 24;
  const int step = metrics.height() * 3 / 2;
  // The first line needs its height, each further one a step. With 660 pixels of room, height 24
  // and step 36, 636 / 36 + 1 gives 18 lines. The clamp matters because mid() takes a length of -1
  // as "all the rest".
  const auto fit = static_cast<qsizetype>(std::max(0, (room - metrics.height()) / step + 1));
  return screen.lines.mid(0, fit);
}

// Paints back to front: ground, window, the ground behind the text, then the text.
QImage paint_screen(const Screen& screen) {
  const Palette colors = palette(screen.dark);
  QImage image(screen.size, QImage::Format_RGB32);
  image.fill(colors.ground);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::TextAntialiasing);
  QPoint origin(24, 24);
  if (screen.chrome) {
    draw_chrome(painter, screen.size, colors);
    origin = QPoint(256, 34 + 82);
  }
  const QStringList lines = visible_lines(screen);
  const QFont font = text_font(screen.pixel_size, screen.monospace);
  // A default QColor is invalid, which stands for "not set".
  if (screen.text_ground.isValid() && !lines.isEmpty()) {
    const QFontMetrics metrics(font);
    int width = 0;
    for (const QString& line : lines) {
      width = std::max(width, metrics.horizontalAdvance(line));
    }
    const int step = metrics.height() * 3 / 2;
    // The last line adds only its height, not a full step: three lines of height 24 take 2 * 36 +
    // 24 = 96 pixels.
    const int height = step * (static_cast<int>(lines.size()) - 1) + metrics.height();
    painter.fillRect(origin.x() - 8, origin.y() - 6, width + 16, height + 12, screen.text_ground);
  }
  draw_lines(painter, lines, font, origin,
             screen.text_color.isValid() ? screen.text_color : colors.text);
  painter.end();
  return image;
}

// The image is sized from the text, so no line is dropped. Two lines at 16 pixels with a font
// height of 24 give 2 * 16 + 36 + 24 = 92 pixels in height.
QImage paint_text(const QStringList& lines, int pixel_size, bool dark, bool monospace) {
  const QFont font = text_font(pixel_size, monospace);
  const QFontMetrics metrics(font);
  int width = 0;
  for (const QString& line : lines) {
    width = std::max(width, metrics.horizontalAdvance(line));
  }
  const int margin = pixel_size;
  const int step = metrics.height() * 3 / 2;
  const QSize size(width + 2 * margin,
                   2 * margin + step * (static_cast<int>(lines.size()) - 1) + metrics.height());
  const Palette colors = palette(dark);
  QImage image(size, QImage::Format_RGB32);
  image.fill(colors.ground);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::TextAntialiasing);
  draw_lines(painter, lines, font, QPoint(margin, margin), colors.text);
  painter.end();
  return image;
}

}  // namespace shiye::tools
