/*
 * Starts and stops the helper processes of the desktop tests: a private Xvfb, a private
 * dbus-daemon, any named program, and the child mode that claims the single-instance role and
 * reports on stdout. XvfbServer::start works with plain system calls and blocks until the display
 * number arrives, so it needs no event loop. run_program and PrivateSessionBus::start wait through
 * wait_until, which runs a Qt event loop and so needs an application object. The two server
 * classes own their process and end it in their destructors.
 */
#include "desktop_support.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <iostream>
#include <thread>

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTimer>

#include "tray/single_instance.h"

namespace shiye::desktop::testing {

std::string& x11_unavailable_reason() {
  static std::string reason;
  return reason;
}

Result<std::unique_ptr<XvfbServer>> XvfbServer::start() {
  const QString program = QStandardPaths::findExecutable("Xvfb");
  if (program.isEmpty()) {
    return fail("没有找到 Xvfb");
  }
  const std::string program_path = program.toStdString();
  int fds[2];
  // Close-on-exec drops both ends in the new program, so the dup made in the child is the one
  // write end left there. If Xvfb dies early, the parent reads end-of-file instead of waiting out
  // the poll.
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    return fail("pipe2 失败");
  }
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    return fail("fork 失败");
  }
  if (pid == 0) {
    // The server must not outlive a test program that crashed.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    // The parent may have died between fork and prctl, and then the death signal would never come;
    // a changed parent pid shows it.
    if (::getppid() != parent) {
      ::_exit(127);
    }
    // Xvfb writes its display number to this descriptor once it is ready.
    const int display_fd = ::dup(fds[1]);  // without close-on-exec
    const int null_fd = ::open("/dev/null", O_RDWR);
    ::dup2(null_fd, STDIN_FILENO);
    ::dup2(null_fd, STDOUT_FILENO);
    ::dup2(null_fd, STDERR_FILENO);
    const std::string fd_text = std::to_string(display_fd);
    ::execl(program_path.c_str(), "Xvfb", "-displayfd", fd_text.c_str(), "-nolisten", "tcp",
            "-screen", "0", "800x600x24", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(fds[1]);
  std::string number;
  bool complete = false;
  while (!complete) {
    pollfd ready{fds[0], POLLIN, 0};
    // The 60 seconds apply to each byte, and an interrupted poll starts them afresh. A timeout, an
    // error or end-of-file before the newline leaves `complete` false.
    const int polled = ::poll(&ready, 1, 60000);
    if (polled < 0 && errno == EINTR) {
      continue;
    }
    char c = 0;
    if (polled <= 0 || ::read(fds[0], &c, 1) != 1) {
      break;
    }
    if (c == '\n') {
      complete = true;
    } else {
      number += c;
    }
  }
  ::close(fds[0]);
  // Made before the check on purpose of ownership: on the failure path below, its destructor stops
  // and reaps the child. Output "99\n" gives the display ":99".
  auto server = std::make_unique<XvfbServer>(pid, ":" + number);
  if (!complete || number.empty()) {
    return fail("Xvfb 没有启动");
  }
  return server;
}

XvfbServer::~XvfbServer() {
  ::kill(pid_, SIGTERM);
  int status = 0;
  // Waiting reaps the child so that no zombie stays; a signal that interrupts the wait must not
  // end it early.
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
}

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    // A nested loop sleeps between events for about 5 ms, then `done` is asked again. Handlers of
    // the caller's objects run in here, so they must outlive the wait.
    QEventLoop loop;
    QTimer::singleShot(5, &loop, &QEventLoop::quit);
    loop.exec();
  }
  return true;
}

int run_program(const QString& program, const QStringList& arguments) {
  QProcess process;
  process.setProcessChannelMode(QProcess::ForwardedChannels);
  process.start(program, arguments);
  if (!process.waitForStarted(60000)) {
    return -1;
  }
  // The state changes as the loop handles the process's events. Past wait_until's default limit
  // the program is killed and reaped, and the result is -1, as for a crash.
  if (!wait_until([&] { return process.state() == QProcess::NotRunning; })) {
    process.kill();
    process.waitForFinished();
    return -1;
  }
  return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

QString self_path() {
  return QCoreApplication::applicationFilePath();
}

int run_claim_child(int argc, char** argv) {
  if (argc < 5) {
    std::cout << "error: usage" << std::endl;
    return 1;
  }
  QCoreApplication app(argc, argv);
  const QString directory = QString::fromLocal8Bit(argv[2]);
  const QString name = QString::fromLocal8Bit(argv[3]);
  const int handovers = std::atoi(argv[4]);
  SingleInstanceOptions options;
  options.directory = directory;
  int given = argc;
  // The flag is cut off before the go file is looked for: with six arguments ending in --toggle,
  // `given` drops to 5 and the flag is not taken for a GO_FILE.
  if (std::string_view(argv[given - 1]) == kToggleFlag) {
    options.request = LaunchRequest::toggle;
    --given;
  }
  if (given > 5) {
    const std::filesystem::path go_file = argv[5];
    std::cout << "ready" << std::endl;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!std::filesystem::exists(go_file)) {
      if (std::chrono::steady_clock::now() > deadline) {
        std::cout << "error: no go" << std::endl;
        return 1;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }
  auto claim = SingleInstance::claim(name, options);
  if (!claim.ok()) {
    std::cout << "error: " << claim.error() << std::endl;
    return 1;
  }
  if (claim->role == SingleInstance::Role::handed_over) {
    std::cout << "handed-over" << std::endl;
    return 0;
  }
  std::cout << "primary" << std::endl;
  int seen = 0;
  // With 0 handovers the loop is skipped, since no launch would ever quit it; the process still
  // exits as a primary.
  if (handovers > 0) {
    QObject::connect(claim->guard.get(), &SingleInstance::secondLaunch, &app, [&] {
      if (++seen == handovers) {
        app.quit();
      }
    });
    app.exec();
  }
  return kPrimaryExitCode;
}

std::unique_ptr<PrivateSessionBus> PrivateSessionBus::start(std::string& why) {
  auto bus = std::make_unique<PrivateSessionBus>();
  bus->folder_ = std::make_unique<QTemporaryDir>();
  const QString config = bus->folder_->filePath(QStringLiteral("bus.conf"));
  QFile file(config);
  if (!file.open(QIODevice::WriteOnly)) {
    why = "cannot write the bus configuration";
    return nullptr;
  }
  // The socket lies in the bus's own temporary folder. The configuration names no service
  // directories, which is what leaves the daemon nothing to start on demand.
  file.write(QStringLiteral(
                 R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=%1</listen>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)")
                 .arg(bus->folder_->path())
                 .toUtf8());
  // Closing flushes the text to disk before the daemon reads it.
  file.close();
  bus->daemon_ = std::make_unique<QProcess>();
  // --nofork keeps the daemon our direct child, so that killing the QProcess ends it; the address
  // comes as the first line on stdout.
  bus->daemon_->start(QStringLiteral("dbus-daemon"),
                      {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                       QStringLiteral("--print-address=1")});
  if (!bus->daemon_->waitForStarted(5000)) {
    why = "dbus-daemon is not installed";
    return nullptr;
  }
  if (!wait_until([&] { return bus->daemon_->canReadLine(); })) {
    why = "dbus-daemon printed no address";
    return nullptr;
  }
  bus->address_ = QString::fromUtf8(bus->daemon_->readLine()).trimmed();
  return bus;
}

PrivateSessionBus::~PrivateSessionBus() {
  // `daemon_` is null when start gave up early. The daemon is gone before the members are
  // destroyed, so its folder is removed last.
  if (daemon_ && daemon_->state() != QProcess::NotRunning) {
    daemon_->kill();
    daemon_->waitForFinished();
  }
}

}  // namespace shiye::desktop::testing
