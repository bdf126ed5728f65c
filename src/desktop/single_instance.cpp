#include "single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <system_error>
#include <thread>

#include <QByteArray>
#include <QCoreApplication>
#include <QLocalSocket>
#include <QTimer>

namespace shiye::desktop {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The whole protocol: one line each way.
constexpr QByteArrayView kShowRequest = "show\n";
constexpr QByteArrayView kToggleRequest = "toggle\n";
constexpr QByteArrayView kAcknowledgement = "ok\n";
// Longer than any line of the protocol: a client sending more is not ours.
constexpr qint64 kMaxLine = 64;
// A client that has not sent its line by then is dropped, so a stuck or
// hostile one cannot pile up connections.
constexpr int kClientDeadlineMs = 10000;
// Pause between attempts to reach a primary that is still starting.
constexpr milliseconds kRetryPause{50};

std::string errno_text(int error) {
  return std::system_category().message(error);
}

std::string local(const QString& text) {
  return text.toLocal8Bit().toStdString();
}

// A folder only the user can enter. With `create`, a missing one is made
// 0700; an existing one is accepted only if it already is private: it may
// hold what another user planted while it was open.
Status check_private_directory(const std::string& path, bool create) {
  if (create && ::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
    return fail("无法创建单实例目录 " + path + "：" + errno_text(errno));
  }
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) {
    return fail("无法读取单实例目录 " + path + "：" + errno_text(errno));
  }
  if (!S_ISDIR(info.st_mode)) {
    return fail("单实例目录 " + path + " 不是目录");
  }
  if (info.st_uid != ::geteuid()) {
    return fail("单实例目录 " + path + " 不属于当前用户");
  }
  if ((info.st_mode & 077) != 0) {
    return fail("单实例目录 " + path + " 允许其他用户访问");
  }
  return {};
}

// The user id of the process at the other end of a connected local socket.
std::optional<uid_t> peer_uid(qintptr fd) {
  struct ucred credentials {};
  socklen_t size = sizeof credentials;
  if (::getsockopt(static_cast<int>(fd), SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) {
    return std::nullopt;
  }
  return credentials.uid;
}

// Takes the lock without waiting: true when this process now holds it.
Result<bool> try_lock(int fd) {
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      return true;
    }
    if (errno == EWOULDBLOCK) {
      return false;
    }
    if (errno != EINTR) {
      return fail(std::string("无法锁定单实例锁文件：") + errno_text(errno));
    }
  }
}

// The socket at `path` may only be talked to, or removed, when it is a
// socket of the user's own.
Status check_own_socket(const struct stat& info, const std::string& path) {
  if (!S_ISSOCK(info.st_mode) || info.st_uid != ::geteuid()) {
    return fail("单实例套接字 " + path + " 不是当前用户的套接字");
  }
  return {};
}

// Passes the request to the primary. True once it acknowledged; false when
// nobody listens yet (the primary is starting, or a stale socket is left);
// an error when the socket is unsafe or the primary does not answer.
Result<bool> hand_over(const std::string& path, milliseconds reply_timeout, LaunchRequest request) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) {
    if (errno == ENOENT) {
      return false;
    }
    return fail("无法读取单实例套接字 " + path + "：" + errno_text(errno));
  }
  SHIYE_TRY(check_own_socket(info, path));

  QLocalSocket socket;
  socket.connectToServer(QString::fromStdString(path));
  if (!socket.waitForConnected(1000)) {
    return false;
  }
  const auto uid = peer_uid(socket.socketDescriptor());
  if (!uid || *uid != ::geteuid()) {
    return fail("单实例套接字 " + path + " 的另一端不是当前用户的进程");
  }

  const auto deadline = Clock::now() + reply_timeout;
  const auto remaining_ms = [&] {
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
    return static_cast<int>(std::max<milliseconds::rep>(left.count(), 0));
  };
  const std::string no_answer =
      "拾页已在运行，但它没有回应（" + std::to_string(reply_timeout.count() / 1000) + " 秒内）";
  const QByteArrayView line = request == LaunchRequest::toggle ? kToggleRequest : kShowRequest;
  socket.write(line.data(), line.size());
  while (socket.bytesToWrite() > 0) {
    if (!socket.waitForBytesWritten(remaining_ms())) {
      return fail(no_answer);
    }
  }
  QByteArray reply;
  while (!reply.contains('\n')) {
    if (socket.bytesAvailable() == 0 && !socket.waitForReadyRead(remaining_ms())) {
      if (socket.state() != QLocalSocket::ConnectedState) {
        return fail("拾页已在运行，但它没有回应就断开了连接");
      }
      return fail(no_answer);
    }
    reply += socket.read(kMaxLine);
    if (reply.size() > kMaxLine) {
      break;
    }
  }
  if (reply != kAcknowledgement) {
    return fail("拾页已在运行，但它的回应无法识别");
  }
  return true;
}

Result<std::string> checked_name_base(const QString& name_base) {
  const std::string name = local(name_base);
  if (name.empty() || name.front() == '.' || name.find('/') != std::string::npos ||
      name.find('\0') != std::string::npos) {
    return fail("单实例名称无效：" + name);
  }
  return name;
}

}  // namespace

SingleInstance::UniqueFd::~UniqueFd() {
  if (fd_ >= 0) {
    ::close(fd_);
  }
}

Result<QString> SingleInstance::runtime_directory(const QString& name_base) {
  SHIYE_ASSIGN(const std::string name, checked_name_base(name_base));
  // The runtime folder the session manager made for the user; anything
  // else there (a path that is not private) is not trusted.
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR");
      runtime != nullptr && runtime[0] == '/' && check_private_directory(runtime, false).ok()) {
    return QString::fromLocal8Bit(runtime);
  }
  // Otherwise a folder in the user's own cache: a shared /tmp would let
  // another local user create the folder first and keep the app from
  // starting. Every launch of the user arrives at the same name.
  std::string cache;
  if (const char* xdg_cache = std::getenv("XDG_CACHE_HOME");
      xdg_cache != nullptr && xdg_cache[0] == '/') {
    cache = xdg_cache;
  } else if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
    cache = std::string(home) + "/.cache";
  } else {
    return fail("无法确定单实例目录：XDG_RUNTIME_DIR 与 HOME 都不可用");
  }
  if (::mkdir(cache.c_str(), 0700) != 0 && errno != EEXIST) {
    return fail("无法创建单实例目录 " + cache + "：" + errno_text(errno));
  }
  const std::string fallback = cache + "/" + name + "-instance";
  SHIYE_TRY(check_private_directory(fallback, true));
  return QString::fromStdString(fallback);
}

Result<SingleInstance::Claim> SingleInstance::claim(const QString& name_base,
                                                    const SingleInstanceOptions& options) {
  if (QCoreApplication::instance() == nullptr) {
    return fail("单实例检查须在创建 Qt 应用对象之后进行");
  }
  SHIYE_ASSIGN(const std::string name, checked_name_base(name_base));
  QString directory = options.directory;
  if (directory.isEmpty()) {
    SHIYE_ASSIGN(directory, runtime_directory(name_base));
  } else {
    SHIYE_TRY(check_private_directory(local(directory), true));
  }
  const std::string base = local(directory) + "/" + name;
  const std::string socket_path = base + ".sock";
  const std::string lock_path = base + ".lock";
  if (socket_path.size() >= sizeof(sockaddr_un::sun_path)) {
    return fail("单实例套接字路径过长：" + socket_path);
  }

  UniqueFd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (lock.get() < 0) {
    return fail("无法打开单实例锁文件 " + lock_path + "：" + errno_text(errno));
  }
  struct stat lock_info {};
  if (::fstat(lock.get(), &lock_info) != 0 || !S_ISREG(lock_info.st_mode) ||
      lock_info.st_uid != ::geteuid()) {
    return fail("单实例锁文件 " + lock_path + " 不是当前用户的普通文件");
  }

  const auto deadline = Clock::now() + options.connect_window;
  for (;;) {
    SHIYE_ASSIGN(const bool locked, try_lock(lock.get()));
    if (locked) {
      // The lock holder alone may remove a socket file: whatever is there
      // now was left by a process that died.
      struct stat info {};
      if (::lstat(socket_path.c_str(), &info) == 0) {
        SHIYE_TRY(check_own_socket(info, socket_path));
        if (::unlink(socket_path.c_str()) != 0 && errno != ENOENT) {
          return fail("无法删除残留的单实例套接字 " + socket_path + "：" + errno_text(errno));
        }
      }
      auto guard = std::make_unique<SingleInstance>(PrivateTag{}, std::move(lock),
                                                    QString::fromStdString(socket_path));
      SHIYE_TRY(guard->listen());
      return Claim{Role::primary, std::move(guard)};
    }
    // Another process holds the lock: the primary, running or still on its
    // way to listening. If it dies meanwhile, the lock is ours next round.
    SHIYE_ASSIGN(const bool delivered,
                 hand_over(socket_path, options.reply_timeout, options.request));
    if (delivered) {
      return Claim{Role::handed_over, nullptr};
    }
    if (Clock::now() >= deadline) {
      return fail("拾页已在运行，但无法连接到它");
    }
    std::this_thread::sleep_for(kRetryPause);
  }
}

SingleInstance::SingleInstance(PrivateTag, UniqueFd lock, QString socket_path)
    : lock_(std::move(lock)), socket_path_(std::move(socket_path)) {}

SingleInstance::~SingleInstance() {
  server_.close();
  // Still holding the lock, so the file can only be ours; no later process
  // has to clean up after us.
  const std::string path = local(socket_path_);
  struct stat info {};
  if (::lstat(path.c_str(), &info) == 0 && check_own_socket(info, path).ok()) {
    ::unlink(path.c_str());
  }
}

Status SingleInstance::listen() {
  // The folder is private already; the socket's own mode is a second fence.
  server_.setSocketOptions(QLocalServer::UserAccessOption);
  if (!server_.listen(socket_path_)) {
    return fail("单实例监听失败：" + local(server_.errorString()));
  }
  const std::string path = local(socket_path_);
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) {
    return fail("单实例套接字 " + path + " 在监听后不存在");
  }
  SHIYE_TRY(check_own_socket(info, path));
  connect(&server_, &QLocalServer::newConnection, this, &SingleInstance::accept_connections);
  return {};
}

void SingleInstance::accept_connections() {
  while (QLocalSocket* socket = server_.nextPendingConnection()) {
    // Sockets are children of the server; deleteLater frees them early.
    const auto uid = peer_uid(socket->socketDescriptor());
    if (!uid || *uid != ::geteuid()) {
      socket->abort();
      socket->deleteLater();
      continue;
    }
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] { read_request(socket); });
    QTimer::singleShot(kClientDeadlineMs, socket, [socket] { socket->abort(); });
    read_request(socket);
  }
}

void SingleInstance::read_request(QLocalSocket* socket) {
  if (!socket->canReadLine()) {
    if (socket->bytesAvailable() > kMaxLine) {
      socket->abort();
    }
    return;
  }
  const QByteArray line = socket->readLine(kMaxLine + 1);
  if (line != kShowRequest && line != kToggleRequest) {
    socket->abort();
    return;
  }
  const LaunchRequest request =
      line == kToggleRequest ? LaunchRequest::toggle : LaunchRequest::show;
  socket->write(kAcknowledgement.data(), kAcknowledgement.size());
  // Out now, not on a later turn of the event loop: the slots of
  // secondLaunch may keep the loop busy, or end the program.
  socket->flush();
  socket->disconnectFromServer();
  // After the reply: the later process may end while the window comes up.
  Q_EMIT secondLaunch(request);
}

}  // namespace shiye::desktop
