// Text in images: how well, how fast and in how much memory the recogniser
// reads screenshots. Each screenshot is drawn with Qt (a window with its
// title bar, toolbar, sidebar, borders and scrollbar, and lines of text in
// the content area), saved as PNG and read back through TextRecognizer, as
// the app reads a copied image.
//
//   shiye_ocr_bench            the accuracy table and the 1920×1080 timing
//   shiye_ocr_bench --save DIR also keeps every screenshot in DIR
//
// Character error rate: the Levenshtein distance between what was drawn and
// what was read, over characters with all white space removed from both,
// divided by the number of characters drawn. Memory: the process's peak
// resident size (VmHWM, reset through /proc/self/clear_refs before each
// reading) less its resident size just before.

#include <QByteArray>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "images/text_recognizer.h"
#include "screenshot_painter.h"

namespace {

using shiye::TextRecognizer;
using shiye::tools::paint_screen;
using shiye::tools::Screen;
using Clock = std::chrono::steady_clock;

const char* const kLatin[] = {
    "The quarterly report is due on Friday, 14 March 2026.",
    "Please send the invoice number 4821 to the finance team.",
    "Meeting moved to room 3B; bring the draft slides.",
    "Build 1.4.2 fixed the crash when the window was hidden.",
    "Call Wendy about the contract renewal before noon.",
    "Our server returned error 503 for about twelve minutes.",
    "Remember to back up the journal folder every week.",
    "The new search finds words inside copied screenshots.",
    "Version 2.0 ships with dark mode and faster search.",
    "Lunch with the design team at 12:30 on Thursday.",
    "Total: 1,284.50 USD including tax and shipping.",
    "Open Settings > Privacy to choose what is recorded.",
    "The backup finished in 3 minutes and 42 seconds.",
    "Ask Kim whether the API key was rotated last week.",
    "Download the logs from https://example.com/status now.",
    "Press Ctrl+Shift+V to paste without formatting.",
};
const char* const kChinese[] = {
    "明天下午三点在三楼会议室讨论季度报告。", "请把发票编号和金额发给财务部门。",
    "新版本修复了窗口隐藏时程序崩溃的问题。", "服务器在上午十点左右出现了短暂的故障。",
    "记得每周备份一次日记文件夹里的数据。",   "搜索功能现在可以找到截图中的文字内容。",
    "产品经理希望下周一之前完成设计稿。",     "今天的天气很好，我们去公园散步吧。",
    "下载地址已经发到群里，请尽快确认。",     "本月的预算比上个月多了百分之十五。",
    "周四中午和设计团队一起吃午饭。",         "打开设置，在隐私页面选择要记录的内容。",
    "备份用了三分钟四十二秒就完成了。",       "客户反馈说新界面比旧版更容易上手。",
    "请在星期五之前提交下个季度的计划。",     "这个问题已经在最新的版本中解决了。",
};
// Chinese as interfaces and notes mix it with Latin words and numbers.
const char* const kMixed[] = {
    "使用 Qt 6 和 SQLite 编写的桌面应用。", "版本 2.0 新增了深色模式。",
    "请在 GitHub 上提交 issue 编号 4821。", "会议时间：周三 15:30，地点 3B。",
    "下载 Linux 版本的 .deb 安装包。",      "总计 1,284.50 元，含税。",
    "按 Ctrl+Shift+V 粘贴纯文本。",         "服务器返回错误 503，持续 12 分钟。",
};

QStringList lines_of(const char* const* texts, std::size_t count) {
  QStringList out;
  for (std::size_t k = 0; k < count; ++k) {
    out << QString::fromUtf8(texts[k]);
  }
  return out;
}

std::vector<char32_t> characters(const QString& text) {
  std::vector<char32_t> out;
  for (const char32_t c : text.toUcs4()) {
    if (!QChar::isSpace(c)) {
      out.push_back(c);
    }
  }
  return out;
}

std::size_t levenshtein(const std::vector<char32_t>& a, const std::vector<char32_t>& b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) {
    row[j] = j;
  }
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

double error_rate(const QString& drawn, const QString& read) {
  const std::vector<char32_t> reference = characters(drawn);
  return reference.empty() ? 0.0
                           : static_cast<double>(levenshtein(reference, characters(read))) /
                                 static_cast<double>(reference.size());
}

// A field of /proc/self/status in kB.
long status_kb(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::string prefix = std::string(field) + ":";
  while (std::getline(in, line)) {
    if (line.starts_with(prefix)) {
      return std::stol(line.substr(prefix.size()));
    }
  }
  return -1;
}

void reset_peak() {
  std::ofstream("/proc/self/clear_refs") << "5";
}

double cpu_ms() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  const auto ms = [](const timeval& t) { return t.tv_sec * 1000.0 + t.tv_usec / 1000.0; };
  return ms(usage.ru_utime) + ms(usage.ru_stime);
}

struct Reading {
  QString text;
  double ms = 0;
  double cpu_ms = 0;  // all threads
  long peak_kb = 0;   // over the resident size before
  bool ok = false;
};

Reading read(TextRecognizer& recognizer, const QImage& image, const QString& file,
             const char* format = "PNG", int quality = -1) {
  Reading out;
  if (!image.save(file, format, quality)) {
    return out;
  }
  const long before = status_kb("VmRSS");
  reset_peak();
  const double cpu_start = cpu_ms();
  const auto start = Clock::now();
  const auto text = recognizer.recognize(file.toStdString());
  out.ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  out.cpu_ms = cpu_ms() - cpu_start;
  out.peak_kb = status_kb("VmHWM") - before;
  out.ok = text.ok();
  out.text = QString::fromStdString(text.ok() ? *text : text.error());
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
  }
  QGuiApplication app(argc, argv);
  QString keep;
  if (argc == 3 && QString::fromLocal8Bit(argv[1]) == "--save") {
    keep = QString::fromLocal8Bit(argv[2]);
    QDir().mkpath(keep);
  }
  QTemporaryDir temp;
  const QString folder = keep.isEmpty() ? temp.path() : keep;

  TextRecognizer recognizer;
  const QStringList latin = lines_of(kLatin, std::size(kLatin));
  const QStringList chinese = lines_of(kChinese, std::size(kChinese));
  const QStringList mixed = lines_of(kMixed, std::size(kMixed));

  bool all_ok = true;
  // A full 1920×1080 screen of text, both scripts, light: the time and
  // memory of one copied screenshot. The very first reading also loads the
  // engine; 12 px text is scaled the most (3×).
  const long rss_idle = status_kb("VmRSS");
  std::printf(
      "| 1920×1080 screen | Characters | Time (ms) | CPU time, all threads (ms) "
      "| Peak memory over before (MiB) | CER |\n|---|---:|---:|---:|---:|---:|\n");
  std::vector<double> warm;
  long rss_loaded = 0;
  for (const int size : {14, 12}) {
    Screen full;
    full.size = QSize(1920, 1080);
    full.pixel_size = size;
    for (int k = 0; k < 4; ++k) {
      full.lines << latin.mid(0, 8) << chinese.mid(0, 8);
    }
    const QImage screenshot = paint_screen(full);
    const QString drawn = shiye::tools::visible_lines(full).join("\n");
    for (int run = 0; run < 4; ++run) {
      const Reading reading = read(recognizer, screenshot, folder + "/full_1920x1080.png");
      all_ok = all_ok && reading.ok;
      const bool first = size == 14 && run == 0;
      std::printf("| %d px, %s | %zu | %.0f | %.0f | %.0f | %.1f %% |\n", size,
                  first ? "first (loads the engine)" : "warm", characters(drawn).size(), reading.ms,
                  reading.cpu_ms, reading.peak_kb / 1024.0,
                  100.0 * error_rate(drawn, reading.text));
      if (size == 14 && run > 0) {
        warm.push_back(reading.ms);
      }
    }
    rss_loaded = std::max(rss_loaded, status_kb("VmRSS"));
  }
  std::sort(warm.begin(), warm.end());
  recognizer.release();
  const long rss_released = status_kb("VmRSS");
  std::printf(
      "\n14 px warm median %.0f ms; resident: %.0f MiB before loading, %.0f MiB loaded, "
      "%.0f MiB after release()\n",
      warm[warm.size() / 2], rss_idle / 1024.0, rss_loaded / 1024.0, rss_released / 1024.0);

  std::printf("\n| Text | Theme | Size (px) | Characters | CER | Time (ms) |\n");
  std::printf("|---|---|---:|---:|---:|---:|\n");
  struct {
    const char* name;
    const QStringList* lines;
    double goal;  // the worst error rate allowed at 16 px and above
    double worst = 0;
    std::size_t errors = 0;
    std::size_t drawn = 0;  // characters, at 16 px and above
  } scripts[] = {{"Latin", &latin, 0.03}, {"Chinese", &chinese, 0.08}, {"Mixed", &mixed, 0.08}};
  for (auto& script : scripts) {
    for (const bool dark : {false, true}) {
      for (const int size : {12, 14, 16, 20, 24}) {
        Screen screen;
        screen.size = QSize(1440, 900);
        screen.dark = dark;
        screen.pixel_size = size;
        screen.lines = *script.lines;
        const QString name =
            QString("%1_%2_%3.png").arg(script.name, dark ? "dark" : "light").arg(size);
        const Reading reading = read(recognizer, paint_screen(screen), folder + "/" + name);
        all_ok = all_ok && reading.ok;
        const QString drawn = shiye::tools::visible_lines(screen).join("\n");
        const double rate = error_rate(drawn, reading.text);
        std::printf("| %s | %s | %d | %zu | %.1f %% | %.0f |\n", script.name,
                    dark ? "dark" : "light", size, characters(drawn).size(), 100.0 * rate,
                    reading.ms);
        if (size >= 16) {
          script.worst = std::max(script.worst, rate);
          script.errors += levenshtein(characters(drawn), characters(reading.text));
          script.drawn += characters(drawn).size();
        }
        if (!keep.isEmpty()) {
          std::fprintf(stderr, "%s:\n%s\n\n", qPrintable(name), qPrintable(reading.text));
        }
      }
    }
  }
  // Screens that are harder than black on white, at 16 px, both scripts:
  // a muted caption colour, a selected row (white on blue), a JPEG copy and
  // a screen shown at 125 % (the screenshot scaled by 1.25, smoothly).
  std::printf(
      "\n| Harder screen, 16 px | Latin CER | Chinese CER | Mixed CER |\n|---|---:|---:|---:|\n");
  const struct {
    const char* name;
    QColor text;
    QColor ground;
    const char* format;
    int quality;
    double zoom;
  } harder[] = {
      {"muted text #8a8f98 on white", QColor(0x8a, 0x8f, 0x98), QColor(), "PNG", -1, 1.0},
      {"white on blue #2563eb", QColor(Qt::white), QColor(0x25, 0x63, 0xeb), "PNG", -1, 1.0},
      {"JPEG, quality 70", QColor(), QColor(), "JPG", 70, 1.0},
      {"shown at 125 %", QColor(), QColor(), "PNG", -1, 1.25},
  };
  for (const auto& variant : harder) {
    std::printf("| %s", variant.name);
    for (const auto& script : scripts) {
      Screen screen;
      screen.size = QSize(1440, 900);
      screen.pixel_size = 16;
      screen.lines = *script.lines;
      screen.text_color = variant.text;
      screen.text_ground = variant.ground;
      QImage image = paint_screen(screen);
      if (variant.zoom != 1.0) {
        image = image.scaled(image.size() * variant.zoom, Qt::IgnoreAspectRatio,
                             Qt::SmoothTransformation);
      }
      const QString name = QString("harder_%1_%2.%3")
                               .arg(&variant - harder)
                               .arg(script.name, QString(variant.format).toLower());
      const Reading reading =
          read(recognizer, image, folder + "/" + name, variant.format, variant.quality);
      all_ok = all_ok && reading.ok;
      std::printf(" | %.1f %%",
                  100.0 * error_rate(shiye::tools::visible_lines(screen).join("\n"), reading.text));
      if (!keep.isEmpty()) {
        std::fprintf(stderr, "%s:\n%s\n\n", qPrintable(name), qPrintable(reading.text));
      }
    }
    std::printf(" |\n");
  }

  std::printf("\n| At 16 px and above | Worst CER | Pooled CER | Goal |\n|---|---:|---:|---|\n");
  for (const auto& script : scripts) {
    const bool met = script.worst <= script.goal;
    std::printf("| %s | %.1f %% | %.2f %% | ≤ %.0f %%: %s |\n", script.name, 100.0 * script.worst,
                100.0 * static_cast<double>(script.errors) / static_cast<double>(script.drawn),
                100.0 * script.goal, met ? "met" : "missed");
  }
  return all_ok ? 0 : 1;
}
