/*
 * Checks that one launch per user becomes the primary and later launches hand their request to it
 * over a local socket. Most tests claim in this process inside a temporary folder, then start
 * ClaimChild processes as the later launches and watch the secondLaunch signal. The primary
 * answers from this process's event loop, so a test has to keep waiting with wait_until while a
 * child runs. Other tests prepare leftovers, held locks, folder modes or environment variables
 * first and check what claim or runtime_directory makes of them.
 */
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>

#include "desktop_support.h"
#include "test_support.h"
#include "tray/single_instance.h"

namespace shiye::desktop {
namespace {

using shiye::testing::ScopedEnv;
using shiye::testing::TempDir;
using testing::kPrimaryExitCode;
using testing::self_path;
using testing::wait_until;

const QString kName = "com.shiye.test";

// Keeps the socket and the lock file in the test's own folder, so tests can share kName without
// meeting each other or a running program.
SingleInstanceOptions in_dir(const TempDir& dir) {
  SingleInstanceOptions options;
  options.directory = QString::fromStdString(dir.path().string());
  return options;
}

// Has to follow the naming that claim() uses; the first test compares it with the guard's
// socket_path().
std::string socket_file(const TempDir& dir) {
  return dir.file(kName.toStdString() + ".sock");
}
std::string lock_file(const TempDir& dir) {
  return dir.file(kName.toStdString() + ".lock");
}

// Another launch of the program, claiming in `dir`.
class ClaimChild {
 public:
  ClaimChild(const TempDir& dir, int handovers, const std::string& go_file = {},
             LaunchRequest request = LaunchRequest::show) {
    // The flag must come first, because main() looks for it in argv[1] before GoogleTest starts.
    // fromUtf8 gets only a pointer here, so the flag constants have to be null-terminated.
    QStringList arguments = {QString::fromUtf8(testing::kClaimChildFlag.data()),
                             QString::fromStdString(dir.path().string()), kName,
                             QString::number(handovers)};
    if (!go_file.empty()) {
      arguments << QString::fromStdString(go_file);
    }
    if (request == LaunchRequest::toggle) {
      arguments << QString::fromUtf8(testing::kToggleFlag.data());
    }
    process_.setProcessChannelMode(QProcess::SeparateChannels);
    process_.start(self_path(), arguments);
  }
  ~ClaimChild() {
    // A test that fails midway leaves its child running; killing it here keeps it from holding the
    // lock after the test.
    if (process_.state() != QProcess::NotRunning) {
      process_.kill();
      process_.waitForFinished();
    }
  }
  bool finished() const { return process_.state() == QProcess::NotRunning; }
  // Its exit code once it ended normally, else -1.
  int exit_code() const {
    // Ask only after finished(): QProcess reports a normal exit with code 0 for a process that is
    // still running.
    return process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1;
  }
  bool printed(const QByteArray& text) {
    // Each read drains the pipe and text may arrive in pieces, so it is gathered before the
    // search.
    output_ += process_.readAllStandardOutput();
    return output_.contains(text);
  }
  QByteArray output() {
    output_ += process_.readAllStandardOutput();
    return output_;
  }

 private:
  QProcess process_;
  QByteArray output_;
};

// A socket file with nobody behind it, as a crashed primary leaves it.
void leave_stale_socket(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // At most size - 1 bytes are copied into the zeroed struct, so the path stays null-terminated.
  path.copy(address.sun_path, sizeof address.sun_path - 1);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(fd, 1), 0);
  ::close(fd);
  // Closing a Unix socket does not remove its file. This confirms that the leftover is there and
  // is a socket, or the test would prove nothing.
  struct stat info {};
  ASSERT_EQ(::lstat(path.c_str(), &info), 0);
  ASSERT_TRUE(S_ISSOCK(info.st_mode));
}

Result<SingleInstance::Claim> claim_in(const TempDir& dir) {
  return SingleInstance::claim(kName, in_dir(dir));
}

TEST(SingleInstanceTest, LaterLaunchHandsOverAndPrimarySeesIt) {
  TempDir dir;
  auto claim = claim_in(dir);
  ASSERT_TRUE(claim.ok()) << claim.error();
  ASSERT_EQ(claim->role, SingleInstance::Role::primary);
  ASSERT_NE(claim->guard, nullptr);
  EXPECT_EQ(claim->guard->socket_path().toStdString(), socket_file(dir));
  int second_launches = 0;
  QObject::connect(claim->guard.get(), &SingleInstance::secondLaunch, [&] { ++second_launches; });

  // Each later launch hands over, is acknowledged and ends with 0.
  for (int launch = 1; launch <= 2; ++launch) {
    ClaimChild child(dir, 0);
    // The child's exit and the signal reach this process separately and in either order, so the
    // wait is for both.
    ASSERT_TRUE(wait_until([&] { return child.finished() && second_launches == launch; }))
        << child.output().toStdString();
    EXPECT_EQ(child.exit_code(), 0) << child.output().toStdString();
    EXPECT_TRUE(child.printed("handed-over")) << child.output().toStdString();
  }
  EXPECT_EQ(second_launches, 2);
}

// `shiye --toggle` asks for a toggle, a plain launch for a show; the primary
// hears which.
TEST(SingleInstanceTest, LaterLaunchSaysWhetherToShowOrToggle) {
  TempDir dir;
  auto claim = claim_in(dir);
  ASSERT_TRUE(claim.ok()) << claim.error();
  std::vector<LaunchRequest> heard;
  QObject::connect(claim->guard.get(), &SingleInstance::secondLaunch,
                   [&](LaunchRequest request) { heard.push_back(request); });
  const LaunchRequest asked[] = {LaunchRequest::toggle, LaunchRequest::show, LaunchRequest::toggle};
  // One child at a time, each waited for before the next starts, so the order heard can be
  // compared with the order asked.
  for (std::size_t i = 0; i < std::size(asked); ++i) {
    ClaimChild child(dir, 0, {}, asked[i]);
    ASSERT_TRUE(wait_until([&] { return child.finished() && heard.size() == i + 1; }))
        << child.output().toStdString();
    EXPECT_EQ(child.exit_code(), 0) << child.output().toStdString();
  }
  EXPECT_EQ(heard, std::vector<LaunchRequest>(std::begin(asked), std::end(asked)));
}

TEST(SingleInstanceTest, LeftoversOfACrashDoNotBlockTheNextStart) {
  // A lock ends with the process that held it, so a lock file left behind says nothing about a
  // running primary. A socket file left behind refuses connections but still occupies the path the
  // new primary has to bind.
  struct Case {
    const char* name;
    bool stale_socket;
    bool stale_lock_file;
  } cases[] = {
      {"socket only", true, false},
      {"socket and lock file", true, true},
      {"lock file only", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    if (c.stale_socket) {
      leave_stale_socket(socket_file(dir));
    }
    if (c.stale_lock_file) {
      std::ofstream(lock_file(dir)) << "";
      ::chmod(lock_file(dir).c_str(), 0600);
    }
    auto claim = claim_in(dir);
    ASSERT_TRUE(claim.ok()) << claim.error();
    ASSERT_EQ(claim->role, SingleInstance::Role::primary);
    // A fresh count for each case: exactly one handover is expected from the one child below.
    int second_launches = 0;
    QObject::connect(claim->guard.get(), &SingleInstance::secondLaunch, [&] { ++second_launches; });
    // The new socket is live: a later launch reaches this primary.
    ClaimChild child(dir, 0);
    ASSERT_TRUE(wait_until([&] { return child.finished() && second_launches == 1; }))
        << child.output().toStdString();
    EXPECT_EQ(child.exit_code(), 0) << child.output().toStdString();
  }
}

TEST(SingleInstanceTest, SimultaneousLaunchesEndWithExactlyOnePrimary) {
  constexpr int kLaunches = 4;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    TempDir dir;
    const std::string go_file = dir.file("go");
    std::vector<std::unique_ptr<ClaimChild>> children;
    for (int i = 0; i < kLaunches; ++i) {
      // Which child will win is not known beforehand, so each is given the same count: with 4
      // launches, 3 handovers.
      children.push_back(std::make_unique<ClaimChild>(dir, kLaunches - 1, go_file));
    }
    // All started and waiting: release them at once.
    ASSERT_TRUE(wait_until([&] {
      for (auto& child : children) {
        if (!child->printed("ready")) {
          return false;
        }
      }
      return true;
    }));
    // The children were given this path at their start; creating the file lets them all go on
    // together, so that their claims really compete.
    std::ofstream(go_file) << "go";
    ASSERT_TRUE(wait_until([&] {
      for (auto& child : children) {
        if (!child->finished()) {
          return false;
        }
      }
      return true;
    }));
    int primaries = 0;
    int handed_over = 0;
    for (auto& child : children) {
      // A crashed child gives -1 and fails the check below by itself, with its output, besides
      // leaving the two counts short of 1 and 3.
      const int code = child->exit_code();
      primaries += code == kPrimaryExitCode ? 1 : 0;
      handed_over += code == 0 ? 1 : 0;
      EXPECT_TRUE(code == 0 || code == kPrimaryExitCode) << child->output().toStdString();
    }
    EXPECT_EQ(primaries, 1);
    EXPECT_EQ(handed_over, kLaunches - 1);
  }
}

TEST(SingleInstanceTest, NextClaimAfterThePrimaryEndedIsPrimary) {
  TempDir dir;
  {
    // The claim owns the guard, so leaving this block destroys it and ends the primary within the
    // same process.
    auto first = claim_in(dir);
    ASSERT_TRUE(first.ok()) << first.error();
    ASSERT_EQ(first->role, SingleInstance::Role::primary);
  }
  // The primary removed its socket on the way out.
  EXPECT_FALSE(std::filesystem::exists(socket_file(dir)));
  auto second = claim_in(dir);
  ASSERT_TRUE(second.ok()) << second.error();
  EXPECT_EQ(second->role, SingleInstance::Role::primary);
  struct stat info {};
  // lstat does not follow links, so a symbolic link at the path would not pass for the socket.
  ASSERT_EQ(::lstat(socket_file(dir).c_str(), &info), 0);
  EXPECT_TRUE(S_ISSOCK(info.st_mode));
  EXPECT_EQ(info.st_uid, ::geteuid());
}

TEST(SingleInstanceTest, PrimaryIgnoresForeignRequests) {
  TempDir dir;
  auto claim = claim_in(dir);
  ASSERT_TRUE(claim.ok()) << claim.error();
  int second_launches = 0;
  QObject::connect(claim->guard.get(), &SingleInstance::secondLaunch, [&] { ++second_launches; });

  // The last request is 200 bytes without a newline: the primary has to give up on it although the
  // line never ends.
  const QByteArray requests[] = {"hello\n", "show please\n", QByteArray(200, 'x')};
  for (const auto& request : requests) {
    QLocalSocket socket;
    socket.connectToServer(claim->guard->socket_path());
    ASSERT_TRUE(socket.waitForConnected(60000));
    socket.write(request);
    // The primary hangs up without an acknowledgement.
    ASSERT_TRUE(wait_until([&] { return socket.state() == QLocalSocket::UnconnectedState; }));
    EXPECT_TRUE(socket.readAll().isEmpty());
  }
  EXPECT_EQ(second_launches, 0);

  // After the refused requests the primary must still serve a proper launch, and the count of 1
  // shows that none of them was counted late.
  ClaimChild child(dir, 0);
  ASSERT_TRUE(wait_until([&] { return child.finished() && second_launches == 1; }));
  EXPECT_EQ(child.exit_code(), 0);
}

// An exclusive lock on the lock file, as a running primary holds it.
class HeldLock {
 public:
  // flock locks belong to the open file description, not to the process. A claim made in this same
  // process opens the file again and so finds it locked, just as if another program held it.
  explicit HeldLock(const std::string& path) : fd_(::open(path.c_str(), O_RDWR | O_CREAT, 0600)) {
    EXPECT_GE(fd_, 0);
    // LOCK_NB makes a lock that is already taken fail the check at once instead of blocking the
    // test.
    EXPECT_EQ(::flock(fd_, LOCK_EX | LOCK_NB), 0);
  }
  // Closing the only descriptor releases the lock. Copies are forbidden because a second
  // destructor would close the same number again.
  ~HeldLock() { ::close(fd_); }
  HeldLock(const HeldLock&) = delete;
  HeldLock& operator=(const HeldLock&) = delete;

 private:
  int fd_;
};

TEST(SingleInstanceTest, LockHeldButPrimaryUnreachableIsAnError) {
  struct Case {
    const char* name;
    // What stands at the socket path while another process holds the lock.
    enum { nothing, regular_file, silent_server } socket;
    std::string error_part;
  } cases[] = {
      {"nothing listens", Case::nothing, "拾页已在运行，但无法连接到它"},
      {"not a socket", Case::regular_file, "不是当前用户的套接字"},
      {"no acknowledgement", Case::silent_server, "拾页已在运行，但它没有回应"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    // Taken before claim() so that it cannot become primary. The folder is declared first and so
    // outlives the lock and the server.
    HeldLock lock(lock_file(dir));
    QLocalServer silent;
    if (c.socket == Case::regular_file) {
      std::ofstream(socket_file(dir)) << "not a socket";
    } else if (c.socket == Case::silent_server) {
      // Listens (the kernel accepts the connection) but never answers: the
      // event loop does not run while claim() waits.
      ASSERT_TRUE(silent.listen(QString::fromStdString(socket_file(dir))));
    }
    auto options = in_dir(dir);
    // Short limits keep the cases that must run into them quick: the connect window when nothing
    // listens, the reply timeout when the server stays silent.
    options.connect_window = std::chrono::milliseconds(200);
    options.reply_timeout = std::chrono::milliseconds(200);
    auto claim = SingleInstance::claim(kName, options);
    ASSERT_FALSE(claim.ok());
    EXPECT_NE(claim.error().find(c.error_part), std::string::npos) << claim.error();
    // The file another process may own is left alone.
    EXPECT_EQ(std::filesystem::exists(socket_file(dir)), c.socket != Case::nothing);
  }
}

TEST(SingleInstanceTest, RefusesAFolderOthersCanEnter) {
  // Any bit for group or others is enough to refuse. 0711 and 0701 do not even allow listing, only
  // entering. The trace prints the mode in decimal, so 0755 shows as 493.
  const mode_t modes[] = {0755, 0711, 0770, 0701};
  for (const mode_t mode : modes) {
    SCOPED_TRACE(mode);
    TempDir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), mode), 0);
    auto claim = claim_in(dir);
    ASSERT_FALSE(claim.ok());
    EXPECT_NE(claim.error().find("允许其他用户访问"), std::string::npos) << claim.error();
    // The folder is judged before anything is written into it, so a refusal leaves neither file
    // behind.
    EXPECT_FALSE(std::filesystem::exists(lock_file(dir)));
    EXPECT_FALSE(std::filesystem::exists(socket_file(dir)));
  }
}

TEST(SingleInstanceTest, RuntimeDirectoryIsPrivateToTheUser) {
  const QString name = "com.shiye.test";
  // Without a private runtime folder: a folder in the user's cache, never a
  // shared /tmp that another user could create first.
  TempDir home;
  const std::string fallback = home.path().string() + "/.cache/com.shiye.test-instance";
  TempDir private_runtime;
  TempDir open_runtime;
  ASSERT_EQ(::chmod(open_runtime.path().c_str(), 0755), 0);

  struct Case {
    const char* name;
    std::optional<std::string> xdg_runtime_dir;
    std::string expected;
  } cases[] = {
      {"private runtime folder", private_runtime.path().string(), private_runtime.path().string()},
      {"no runtime folder", std::nullopt, fallback},
      {"runtime folder open to others", open_runtime.path().string(), fallback},
      {"relative runtime folder", std::string("run/user"), fallback},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removed before each case, so that a case expecting the fallback has it created anew and the
    // mode check below sees what runtime_directory made.
    std::filesystem::remove_all(fallback);
    ScopedEnv env;
    env.set("HOME", home.path().string());
    env.unset("XDG_CACHE_HOME");
    if (c.xdg_runtime_dir) {
      env.set("XDG_RUNTIME_DIR", *c.xdg_runtime_dir);
    } else {
      env.unset("XDG_RUNTIME_DIR");
    }
    auto directory = SingleInstance::runtime_directory(name);
    ASSERT_TRUE(directory.ok()) << directory.error();
    EXPECT_EQ(directory->toStdString(), c.expected);
    struct stat info {};
    ASSERT_EQ(::lstat(c.expected.c_str(), &info), 0);
    // The mask drops the file type bits; exactly 0700 must remain, whether the folder was given or
    // newly made.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_EQ(info.st_uid, ::geteuid());
  }

  // XDG_CACHE_HOME, when absolute, is the user's cache.
  {
    TempDir cache;
    ScopedEnv env;
    env.unset("XDG_RUNTIME_DIR");
    env.set("HOME", home.path().string());
    env.set("XDG_CACHE_HOME", cache.path().string());
    auto directory = SingleInstance::runtime_directory(name);
    ASSERT_TRUE(directory.ok()) << directory.error();
    EXPECT_EQ(directory->toStdString(), cache.path().string() + "/com.shiye.test-instance");
  }

  // A fallback folder that is open to others is not taken over.
  ScopedEnv env;
  env.unset("XDG_RUNTIME_DIR");
  env.unset("XDG_CACHE_HOME");
  env.set("HOME", home.path().string());
  // The folder still stands from the last table case, which had it created again. Once opened to
  // 0777 it must be refused with an error, not quietly narrowed and used.
  ASSERT_EQ(::chmod(fallback.c_str(), 0777), 0);
  auto directory = SingleInstance::runtime_directory(name);
  ASSERT_FALSE(directory.ok());
  EXPECT_NE(directory.error().find("允许其他用户访问"), std::string::npos) << directory.error();
}

TEST(SingleInstanceTest, RejectsNamesThatLeaveTheFolder) {
  TempDir dir;
  // The name becomes part of the socket and lock file names: "../x" would put them beside the
  // folder and "a/b" in a subfolder. An empty name and one with a leading dot are refused as well.
  for (const QString& name : {QString(""), QString("../x"), QString(".hidden"), QString("a/b")}) {
    auto claim = SingleInstance::claim(name, in_dir(dir));
    ASSERT_FALSE(claim.ok()) << name.toStdString();
    EXPECT_NE(claim.error().find("单实例名称无效"), std::string::npos);
  }
}

}  // namespace
}  // namespace shiye::desktop
