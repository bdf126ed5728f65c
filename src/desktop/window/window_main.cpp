// shiye-window: the window process, started by the tray process with one end
// of their link (see window_link.h) and the folder of the journal's images
// (`--link FD --images DIR`); not meant to be run by hand.

#include <QApplication>

#include <sys/prctl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "shared/app_identity.h"
#include "shared/log_routing.h"
#include "util/logging.h"
#include "window/engine_switches.h"
#include "window/scheme_handler.h"
#include "window/window_host.h"

namespace {

// The descriptor named by `--link N`, or -1.
int link_descriptor(int argc, char** argv) {
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string_view(argv[i]) == "--link") {
      char* end = nullptr;
      const long fd = std::strtol(argv[i + 1], &end, 10);
      return end != argv[i + 1] && *end == '\0' && fd >= 3 && fd < 1024 ? static_cast<int>(fd) : -1;
    }
  }
  return -1;
}

// The folder named by `--images DIR`, or an empty text.
QString images_folder(int argc, char** argv) {
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string_view(argv[i]) == "--images") {
      return QString::fromLocal8Bit(argv[i + 1]);
    }
  }
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  using namespace shiye::desktop;
  shiye::install_logging();
  const int link = link_descriptor(argc, argv);
  if (link < 0) {
    std::fprintf(stderr, "shiye-window 由拾页启动，不能单独运行\n");
    return 2;
  }
  // The window does not outlive the tray process, whatever ends it.
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (::getppid() == 1) {
    return 0;
  }
  shiye::log_lib()->debug("窗口进程: 已启动");
  route_qt_logs();
  prepare_engine_switches();
  // The scheme must be known before the engine makes its first profile.
  AppSchemeHandler::register_scheme();
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QApplication app(argc, argv);
  apply_app_identity();
  shiye::log_lib()->debug("窗口进程: Qt 已就绪");
  WindowHost host(link, images_folder(argc, argv));
  return QApplication::exec();
}
