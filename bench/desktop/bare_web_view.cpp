// The floor under a cold show of any web-page window: a bare QWebEngineView
// that shows one line of text, started fresh. Prints the milliseconds from
// the process's start (its start time in /proc) to the page's load event,
// then ends. Rendered as the app renders (software, unless Qt's variables say
// otherwise), so the figure stands beside the app's own.

#include <QApplication>
#include <QTimer>
#include <QWebEngineView>

#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// Milliseconds since this process started, by the kernel's clock.
double since_process_start_ms() {
  std::ifstream stat("/proc/self/stat");
  std::string line;
  std::getline(stat, line);
  std::istringstream fields(line.substr(line.rfind(')') + 2));
  std::string field;
  // After the command: state is field 3; starttime is field 22.
  for (int i = 3; i < 22 && fields >> field; ++i) {
  }
  unsigned long long start_ticks = 0;
  fields >> start_ticks;
  timespec now{};
  clock_gettime(CLOCK_BOOTTIME, &now);
  const double now_ms = now.tv_sec * 1000.0 + now.tv_nsec / 1e6;
  return now_ms - start_ticks * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

}  // namespace

int main(int argc, char** argv) {
  if (!qEnvironmentVariableIsSet("QT_XCB_GL_INTEGRATION")) {
    qputenv("QT_XCB_GL_INTEGRATION", "none");
  }
  if (!qEnvironmentVariableIsSet("QT_QUICK_BACKEND")) {
    qputenv("QT_QUICK_BACKEND", "software");
  }
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QApplication app(argc, argv);
  QWebEngineView view;
  QObject::connect(&view, &QWebEngineView::loadFinished, [](bool ok) {
    std::printf("%s %.0f\n", ok ? "loaded" : "failed", since_process_start_ms());
    std::fflush(stdout);
    QTimer::singleShot(0, [] { QCoreApplication::quit(); });
  });
  view.resize(760, 560);
  view.setHtml(QStringLiteral("<!doctype html><meta charset=utf-8><p>拾页 — 一行文字</p>"));
  view.show();
  return QApplication::exec();
}
