#include "tray/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <system_error>
#include <thread>

#include <QByteArray>
#include <QCoreApplication>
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

sockaddr_un socket_address(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  path.copy(address.sun_path, sizeof address.sun_path - 1);
  return address;
}

// Connects without waiting: a local socket either takes the connection at
// once or has nobody listening (or a full backlog), which the caller retries.
bool connect_to(int socket, const std::string& path) {
  const sockaddr_un address = socket_address(path);
  for (;;) {
    if (::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
      return true;
    }
    if (errno != EINTR) {
      return false;
    }
  }
}

// Waits until `socket` is ready for `events` or the deadline passes.
bool wait_for(int socket, short events, Clock::time_point deadline) {
  for (;;) {
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) {
      return false;
    }
    pollfd target{socket, events, 0};
    const int ready = ::poll(&target, 1, static_cast<int>(left));
    if (ready > 0) {
      return true;
    }
    if (ready < 0 && errno != EINTR) {
      return false;
    }
  }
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

  UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (socket.get() < 0) {
    return fail("无法连接单实例套接字 " + path + "：" + errno_text(errno));
  }
  if (!connect_to(socket.get(), path)) {
    return false;
  }
  const auto uid = local_peer_uid(socket.get());
  if (!uid || *uid != ::geteuid()) {
    return fail("单实例套接字 " + path + " 的另一端不是当前用户的进程");
  }

  const auto deadline = Clock::now() + reply_timeout;
  const std::string no_answer =
      "拾页已在运行，但它没有回应（" + std::to_string(reply_timeout.count() / 1000) + " 秒内）";
  QByteArrayView line = request == LaunchRequest::toggle ? kToggleRequest : kShowRequest;
  while (!line.isEmpty()) {
    if (!wait_for(socket.get(), POLLOUT, deadline)) {
      return fail(no_answer);
    }
    const ssize_t n =
        ::send(socket.get(), line.data(), static_cast<size_t>(line.size()), MSG_NOSIGNAL);
    if (n > 0) {
      line = line.sliced(n);
    } else if (n < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) {
      return fail("拾页已在运行，但它没有回应就断开了连接");
    }
  }
  QByteArray reply;
  while (!reply.contains('\n') && reply.size() <= kMaxLine) {
    if (!wait_for(socket.get(), POLLIN, deadline)) {
      return fail(no_answer);
    }
    std::array<char, kMaxLine + 1> chunk{};
    const ssize_t n = ::recv(socket.get(), chunk.data(), chunk.size(), 0);
    if (n > 0) {
      reply.append(chunk.data(), n);
    } else if (n == 0 || (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)) {
      return fail("拾页已在运行，但它没有回应就断开了连接");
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
  accept_notifier_.reset();
  listener_ = UniqueFd();
  // Still holding the lock, so the file can only be ours; no later process
  // has to clean up after us.
  const std::string path = local(socket_path_);
  struct stat info {};
  if (::lstat(path.c_str(), &info) == 0 && check_own_socket(info, path).ok()) {
    ::unlink(path.c_str());
  }
}

Status SingleInstance::listen() {
  const std::string path = local(socket_path_);
  listener_ = UniqueFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  const sockaddr_un address = socket_address(path);
  // The folder is private already; the socket's own mode is a second fence.
  if (listener_.get() < 0 ||
      ::bind(listener_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::chmod(path.c_str(), 0600) != 0 || ::listen(listener_.get(), SOMAXCONN) != 0) {
    return fail("单实例监听失败：" + errno_text(errno));
  }
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) {
    return fail("单实例套接字 " + path + " 在监听后不存在");
  }
  SHIYE_TRY(check_own_socket(info, path));
  accept_notifier_.emplace(listener_.get(), QSocketNotifier::Read, this);
  connect(&*accept_notifier_, &QSocketNotifier::activated, this,
          &SingleInstance::accept_connections);
  return {};
}

void SingleInstance::accept_connections() {
  for (;;) {
    const int descriptor =
        ::accept4(listener_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (descriptor < 0) {
      if (errno == EINTR) {
        continue;
      }
      return;  // none left (or a failed one): the notifier tells of the next
    }
    const auto uid = local_peer_uid(descriptor);
    if (!uid || *uid != ::geteuid()) {
      ::close(descriptor);
      continue;
    }
    // Owned by this guard until it hangs up or is dropped.
    auto* socket = new LocalStream(descriptor, this);
    connect(socket, &LocalStream::disconnected, socket, &QObject::deleteLater);
    connect(socket, &LocalStream::readyRead, this, [this, socket] { read_request(socket); });
    QTimer::singleShot(kClientDeadlineMs, socket, [socket] { socket->close(); });
  }
}

void SingleInstance::read_request(LocalStream* socket) {
  const std::optional<QByteArray> line = socket->take_line();
  if (!line) {
    if (socket->bytes_available() > kMaxLine) {
      socket->close();
    }
    return;
  }
  if (*line != kShowRequest && *line != kToggleRequest) {
    socket->close();
    return;
  }
  const LaunchRequest request =
      *line == kToggleRequest ? LaunchRequest::toggle : LaunchRequest::show;
  // Out now, not on a later turn of the event loop: the slots of
  // secondLaunch may keep the loop busy, or end the program.
  socket->write(kAcknowledgement);
  socket->flush_for(milliseconds(1000));
  socket->close();
  // After the reply: the later process may end while the window comes up.
  Q_EMIT secondLaunch(request);
}

}  // namespace shiye::desktop
