/*
 * Carries bytes both ways over a non-blocking Unix stream socket, driven by Qt's socket notifiers.
 * Incoming chunks gather in received_ until the owner takes them as whole lines or all at once.
 * Outgoing bytes join pending_ and are sent at once as far as the socket takes them; the write
 * notifier is enabled only while a rest remains. Every way of ending goes through
 * close_descriptor, which makes is_open false, so disconnected is told once.
 */
#include "link/local_stream.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QMetaObject>
#include <QPointer>

#include <array>
#include <cerrno>
#include <limits>

namespace shiye::desktop {
namespace {

// Read in pieces of this size; a long message takes several turns of the loop.
constexpr qsizetype kReadChunk = 64 * 1024;
// Chunks read in one turn at most, so a peer that writes without pause
// cannot hold the loop.
constexpr int kRoundsPerTurn = 16;

bool try_again(int error) {
  return error == EAGAIN || error == EWOULDBLOCK;
}

}  // namespace

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) {
    ::close(fd_);
  }
}

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  // Without this test a self-move would close the descriptor it is meant to keep.
  if (this != &other) {
    if (fd_ >= 0) {
      ::close(fd_);
    }
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

LocalStream::LocalStream(int descriptor, QObject* parent) : QObject(parent) {
  if (descriptor < 0) {
    return;
  }
  const int flags = ::fcntl(descriptor, F_GETFL);
  if (flags < 0 || ::fcntl(descriptor, F_SETFL, flags | O_NONBLOCK) != 0) {
    ::close(descriptor);
    return;
  }
  descriptor_ = descriptor;
  read_notifier_.emplace(descriptor_, QSocketNotifier::Read, this);
  connect(&*read_notifier_, &QSocketNotifier::activated, this, &LocalStream::read_ready);
  write_notifier_.emplace(descriptor_, QSocketNotifier::Write, this);
  // A socket with room is nearly always writable, so an enabled notifier with an empty queue would
  // wake the loop without end.
  write_notifier_->setEnabled(false);
  connect(&*write_notifier_, &QSocketNotifier::activated, this, &LocalStream::write_ready);
}

LocalStream::~LocalStream() {
  close_descriptor();
}

QByteArray LocalStream::take_all() {
  return std::exchange(received_, QByteArray());
}

std::optional<QByteArray> LocalStream::take_line() {
  // With "ab\ncd" received, end is 2: "ab\n" is returned and "cd" stays for the next call.
  const qsizetype end = received_.indexOf('\n');
  if (end < 0) {
    return std::nullopt;
  }
  QByteArray line = received_.left(end + 1);
  received_.remove(0, end + 1);
  return line;
}

bool LocalStream::write(QByteArrayView bytes) {
  if (!is_open()) {
    return false;
  }
  pending_.append(bytes);
  if (write_notifier_->isEnabled()) {
    return true;  // the socket is full; the notifier carries on
  }
  if (!write_pending()) {
    fail_later();
    return false;
  }
  write_notifier_->setEnabled(!pending_.isEmpty());
  return true;
}

bool LocalStream::flush_for(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (is_open() && !pending_.isEmpty()) {
    if (!write_pending()) {
      fail_later();
      return false;
    }
    if (pending_.isEmpty()) {
      break;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      return false;
    }
    pollfd target{descriptor_, POLLOUT, 0};
    // An interrupted or timed-out poll goes round again: one more write is tried before the
    // deadline ends the wait.
    if (::poll(&target, 1, static_cast<int>(left.count())) < 0 && errno != EINTR) {
      return false;
    }
  }
  if (is_open()) {
    write_notifier_->setEnabled(false);
  }
  return is_open();
}

void LocalStream::close() {
  if (!is_open()) {
    return;
  }
  close_descriptor();
  Q_EMIT disconnected();
}

void LocalStream::read_now() {
  if (is_open()) {
    read_rounds(std::numeric_limits<int>::max());
  }
}

void LocalStream::read_ready() {
  read_rounds(kRoundsPerTurn);
}

void LocalStream::read_rounds(int rounds) {
  bool ended = false;
  const qsizetype before = received_.size();
  std::array<char, kReadChunk> chunk{};
  // At 16 rounds a turn reads at most 1 MiB; the notifier fires again while the socket still holds
  // data.
  for (int round = 0; round < rounds; ++round) {
    const ssize_t n = ::recv(descriptor_, chunk.data(), chunk.size(), 0);
    if (n > 0) {
      received_.append(chunk.data(), n);
      continue;
    }
    if (n < 0 && errno == EINTR) {
      continue;
    }
    // Zero is the peer's end of stream; errno counts only for a negative result, where "try again"
    // means the socket is drained.
    ended = n == 0 || !try_again(errno);
    break;
  }
  // A slot of readyRead may delete this stream or close it, so both are checked before any member
  // is used for the end.
  QPointer<LocalStream> alive(this);
  if (received_.size() > before) {
    Q_EMIT readyRead();
  }
  if (alive && ended && is_open()) {
    close();
  }
}

void LocalStream::write_ready() {
  if (!write_pending()) {
    close();
    return;
  }
  write_notifier_->setEnabled(!pending_.isEmpty());
}

bool LocalStream::write_pending() {
  while (written_ < pending_.size()) {
    const ssize_t n = ::send(descriptor_, pending_.constData() + written_,
                             static_cast<size_t>(pending_.size() - written_), MSG_NOSIGNAL);
    if (n > 0) {
      written_ += n;
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && try_again(errno)) {
      break;
    } else {
      pending_.clear();
      written_ = 0;
      return false;
    }
  }
  if (written_ == pending_.size()) {
    pending_.clear();
    written_ = 0;
  } else if (written_ > pending_.size() / 2) {
    pending_.remove(0, written_);
    written_ = 0;
  }
  return true;
}

void LocalStream::fail_later() {
  close_descriptor();
  // Told on the next turn of the loop, not from inside the caller's write.
  QMetaObject::invokeMethod(this, &LocalStream::disconnected, Qt::QueuedConnection);
}

void LocalStream::close_descriptor() {
  if (descriptor_ < 0) {
    return;
  }
  // The notifiers go before the descriptor they watch is closed, as its number may be reused.
  // received_ is kept, so what arrived can still be taken.
  read_notifier_.reset();
  write_notifier_.reset();
  ::close(descriptor_);
  descriptor_ = -1;
  pending_.clear();
  written_ = 0;
}

std::optional<uid_t> local_peer_uid(int descriptor) {
  struct ucred credentials {};
  socklen_t size = sizeof credentials;
  if (::getsockopt(descriptor, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) {
    return std::nullopt;
  }
  return credentials.uid;
}

}  // namespace shiye::desktop
