// The longest stall of the GUI thread while the page's searches run on a
// large journal: a 1 ms heartbeat timer on the GUI thread records the largest
// gap between its ticks while typed-search queries are answered one after
// the other, once through the command queue (searches on the executor
// thread) and once run on the GUI thread itself, for comparison. With
// --clipboard-image, the same heartbeat while another program (xclip) puts
// an image on the X clipboard and the tray's clipboard service publishes it
// (read on its own thread), and, for comparison, while Qt's clipboard
// fetches it on the GUI thread.
//
//   shiye_gui_stall JOURNAL_DATA_DIR              the typed-search queries below
//   shiye_gui_stall JOURNAL_DATA_DIR QUERY...     each query searched and listed
//                                                 (search, list_entries_filtered),
//                                                 and the newest page listed
//   shiye_gui_stall --clipboard-image FILE.png    under X11 (DISPLAY), with xclip

#include <QClipboard>
#include <QCoreApplication>
#include <QFile>
#include <QGuiApplication>
#include <QMimeData>
#include <QProcess>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/startup.h"
#include "tray/command_queue.h"
#include "tray/qt_services.h"

namespace {

using Clock = std::chrono::steady_clock;
using Ms = std::chrono::duration<double, std::milli>;

const std::vector<std::string> kQueries = {"project", "数据库", "kumquatwire",   "quasarmoth",
                                           "时间",    "琥珀",   "project 数据库"};
constexpr int kRounds = 3;

struct Call {
  std::string command;
  std::string args;
};

std::string args_for(const std::string& query) {
  return nlohmann::json{{"query", query}, {"limit", 50}}.dump();
}

std::vector<Call> calls_for(int argc, char** argv) {
  std::vector<Call> calls;
  if (argc <= 2) {
    for (const auto& query : kQueries) {
      calls.push_back({"search", args_for(query)});
    }
    return calls;
  }
  calls.push_back({"list_entries_filtered", nlohmann::json{{"limit", 20}}.dump()});
  for (int i = 2; i < argc; ++i) {
    calls.push_back({"search", args_for(argv[i])});
    calls.push_back(
        {"list_entries_filtered", nlohmann::json{{"query", argv[i]}, {"limit", 20}}.dump()});
  }
  return calls;
}

struct Figures {
  double longest_gap_ms = 0;
  double longest_search_ms = 0;
  int searches = 0;
};

// Runs the searches one after another with `run_one`, which must call its
// continuation when the search has answered, and watches the heartbeat.
Figures measure(const std::vector<Call>& calls,
                const std::function<void(const Call&, std::function<void()>)>& run_one) {
  Figures figures;
  auto last_tick = Clock::now();
  QTimer heartbeat;
  heartbeat.setTimerType(Qt::PreciseTimer);
  QObject::connect(&heartbeat, &QTimer::timeout, [&] {
    const auto now = Clock::now();
    figures.longest_gap_ms = std::max(figures.longest_gap_ms, Ms(now - last_tick).count());
    last_tick = now;
  });
  heartbeat.start(1);
  std::size_t next = 0;
  std::function<void()> step;
  step = [&] {
    if (next == calls.size() * kRounds) {
      QCoreApplication::quit();
      return;
    }
    const Call& call = calls[next++ % calls.size()];
    const auto started = Clock::now();
    run_one(call, [&, started] {
      figures.longest_search_ms =
          std::max(figures.longest_search_ms, Ms(Clock::now() - started).count());
      ++figures.searches;
      QTimer::singleShot(5, step);
    });
  };
  QTimer::singleShot(50, step);
  last_tick = Clock::now();
  QCoreApplication::exec();
  return figures;
}

constexpr int kImageRounds = 5;

struct ImageFigures {
  double longest_gap_ms = 0;
  double longest_copy_ms = 0;  // from xclip's start until the image was read
};

// Each round: xclip takes the clipboard with the image, `read` is told and
// calls its continuation once the whole image has been read; then xclip is
// ended and the clipboard left empty before the next round.
ImageFigures measure_image_copies(const QString& file,
                                  const std::function<void(std::function<void()>)>& read_image) {
  ImageFigures figures;
  auto last_tick = Clock::now();
  bool watching = false;
  // Set once the image was read: the round ends at the next tick, whose gap
  // is the one a read on the GUI thread itself would have caused.
  bool read = false;
  int round = 0;
  QProcess xclip;
  std::function<void()> step;
  QTimer heartbeat;
  heartbeat.setTimerType(Qt::PreciseTimer);
  QObject::connect(&heartbeat, &QTimer::timeout, [&] {
    const auto now = Clock::now();
    if (watching) {
      figures.longest_gap_ms = std::max(figures.longest_gap_ms, Ms(now - last_tick).count());
    }
    last_tick = now;
    if (watching && read) {
      watching = false;
      xclip.kill();
      xclip.waitForFinished();
      QTimer::singleShot(300, step);
    }
  });
  heartbeat.start(1);
  step = [&] {
    if (round++ == kImageRounds) {
      QCoreApplication::quit();
      return;
    }
    const auto started = Clock::now();
    watching = true;
    read = false;
    read_image([&, started] {
      figures.longest_copy_ms =
          std::max(figures.longest_copy_ms, Ms(Clock::now() - started).count());
      read = true;
    });
    xclip.start(QStringLiteral("xclip"),
                {"-quiet", "-selection", "clipboard", "-t", "image/png", "-i", file});
  };
  QTimer::singleShot(300, step);
  QCoreApplication::exec();
  return figures;
}

int clipboard_image(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  if (argc < 3 || QGuiApplication::platformName() != QStringLiteral("xcb")) {
    std::fprintf(stderr, "usage: shiye_gui_stall --clipboard-image FILE.png (under X11)\n");
    return 2;
  }
  const QString file = QString::fromLocal8Bit(argv[2]);
  const qint64 size = QFile(file).size();
  std::function<void()> image_read;
  QTimer poll;

  // The tray's service: the image is read on its reader thread and
  // published to the snapshot, which the GUI thread looks at every 1 ms.
  auto snapshot = std::make_shared<shiye::ClipboardSnapshot>();
  ImageFigures service;
  {
    shiye::desktop::ClipboardService clipboard(snapshot);
    QObject::connect(&poll, &QTimer::timeout, [&] {
      const auto content = snapshot->current();
      if (image_read && content && content->image &&
          content->image->bytes.size() == static_cast<std::size_t>(size)) {
        std::exchange(image_read, nullptr)();
      }
    });
    poll.start(1);
    service = measure_image_copies(
        file, [&](std::function<void()> done) { image_read = std::move(done); });
    poll.stop();
  }

  // Qt's clipboard asked for the image on the GUI thread, on every change.
  QObject::connect(QGuiApplication::clipboard(), &QClipboard::dataChanged, [&] {
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    if (image_read && data != nullptr && data->formats().contains(QStringLiteral("image/png")) &&
        data->data(QStringLiteral("image/png")).size() == size) {
      std::exchange(image_read, nullptr)();
    }
  });
  const ImageFigures qt_read =
      measure_image_copies(file, [&](std::function<void()> done) { image_read = std::move(done); });
  std::printf("image %s, %lld bytes, %d copies each\n", argv[2], static_cast<long long>(size),
              kImageRounds);
  std::printf(
      "clipboard service (reader thread):  longest copy-to-read %.1f ms, "
      "longest GUI-thread gap %.1f ms\n",
      service.longest_copy_ms, service.longest_gap_ms);
  std::printf(
      "Qt's clipboard on the GUI thread:   longest copy-to-read %.1f ms, "
      "longest GUI-thread gap %.1f ms\n",
      qt_read.longest_copy_ms, qt_read.longest_gap_ms);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--clipboard-image") {
    return clipboard_image(argc, argv);
  }
  QCoreApplication qapp(argc, argv);
  if (argc < 2) {
    std::fprintf(stderr, "usage: shiye_gui_stall JOURNAL_DATA_DIR [QUERY...]\n");
    return 2;
  }
  const std::vector<Call> calls = calls_for(argc, argv);
  auto services = std::make_shared<shiye::Services>();
  auto started = shiye::start_data(argv[1], services, std::make_shared<shiye::SystemClock>());
  if (!started.ok()) {
    std::fprintf(stderr, "%s\n", started.error().c_str());
    return 1;
  }
  auto dispatcher = std::make_shared<shiye::Dispatcher>(started->app);
  // Warm the page cache and the prepared statements first.
  for (const auto& call : calls) {
    (void)dispatcher->run(call.command, nlohmann::json::parse(call.args));
  }

  shiye::desktop::CommandQueue queue(dispatcher);
  const Figures queued = measure(calls, [&](const Call& call, std::function<void()> done) {
    queue.submit(QString::fromStdString(call.command), QString::fromStdString(call.args),
                 [done](const shiye::desktop::WireReply&) { done(); });
  });
  // As the replies were made before: the command and its JSON text on the
  // GUI thread.
  const Figures on_gui = measure(calls, [&](const Call& call, std::function<void()> done) {
    (void)shiye::desktop::to_wire_reply(
        dispatcher->run(call.command, nlohmann::json::parse(call.args)));
    done();
  });
  std::printf(
      "calls through the command queue: %d, longest call %.1f ms, "
      "longest GUI-thread gap %.1f ms\n",
      queued.searches, queued.longest_search_ms, queued.longest_gap_ms);
  std::printf(
      "calls on the GUI thread:         %d, longest call %.1f ms, "
      "longest GUI-thread gap %.1f ms\n",
      on_gui.searches, on_gui.longest_search_ms, on_gui.longest_gap_ms);
  queue.shutdown();
  started->app.tasks->shutdown();
  return 0;
}
