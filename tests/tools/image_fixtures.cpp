// Writes the small images the core's image tests read
// (tests/core/fixtures/images/): text rendered with the fonts setup.sh
// installs, in the formats the tests need. Run it again after changing a
// picture here, and commit the files it writes:
//
//   cmake --build --preset dev --target image_fixtures
//   QT_QPA_PLATFORM=offscreen build/dev/image_fixtures tests/core/fixtures/images

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <cstdio>

#include "image_fixture_texts.h"
#include "screenshot_painter.h"

namespace {

using shiye::tools::paint_screen;
using shiye::tools::paint_text;
using shiye::tools::Screen;

bool save(const QImage& image, const QDir& dir, const char* name, const char* format,
          int quality = -1) {
  const QString path = dir.filePath(QString::fromUtf8(name));
  if (!image.save(path, format, quality)) {
    std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
    return false;
  }
  std::printf("%s\n", qPrintable(path));
  return true;
}

// Qt's BMP writer copies each row's padding bytes, which QImage leaves
// unset: a width of whole words keeps the file the same from run to run.
QImage whole_words(const QImage& image) {
  const int width = (image.width() + 3) / 4 * 4;
  QImage out(width, image.height(), image.format());
  out.fill(image.pixel(0, 0));
  QPainter painter(&out);
  painter.drawImage(0, 0, image);
  painter.end();
  return out;
}

QStringList lines(std::initializer_list<const char*> texts) {
  QStringList out;
  for (const char* text : texts) {
    out << QString::fromUtf8(text);
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: image_fixtures OUTPUT_DIR\n");
    return 2;
  }
  const QDir dir(QString::fromLocal8Bit(argv[1]));
  if (!dir.exists()) {
    std::fprintf(stderr, "no folder %s\n", argv[1]);
    return 2;
  }
  using namespace shiye::fixtures;
  Screen blank;
  blank.size = QSize(480, 300);
  // Gray images keep the files small; the JPEG stays in colour, as photos
  // and screenshots saved as JPEG are.
  const bool ok =
      save(paint_text(lines({kLatin16[0], kLatin16[1]}), 16)
               .convertToFormat(QImage::Format_Grayscale8),
           dir, "latin_16.png", "PNG") &&
      save(paint_text(lines({kChinese18[0], kChinese18[1]}), 18)
               .convertToFormat(QImage::Format_Grayscale8),
           dir, "chinese_18.png", "PNG") &&
      save(paint_text(lines({kDark16}), 16, true).convertToFormat(QImage::Format_Grayscale8), dir,
           "dark_16.png", "PNG") &&
      save(paint_text(lines({kTiny12}), 12).convertToFormat(QImage::Format_Grayscale8), dir,
           "tiny_12.png", "PNG") &&
      save(paint_screen(blank).convertToFormat(QImage::Format_Grayscale8), dir, "blank_panel.png",
           "PNG") &&
      save(
          paint_text(lines({kToken16}), 16, false, true).convertToFormat(QImage::Format_Grayscale8),
          dir, "token_16.png", "PNG") &&
      save(paint_text(lines({kJpeg16}), 16), dir, "latin_16.jpg", "JPG", 85) &&
      save(whole_words(paint_text(lines({kBmp16}), 16).convertToFormat(QImage::Format_Grayscale8)),
           dir, "latin_16.bmp", "BMP");
  return ok ? 0 : 1;
}
