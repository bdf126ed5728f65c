#include "link/window_link.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>

namespace shiye::desktop {
namespace {

constexpr int kHeaderBytes = 4;

std::uint32_t read_length(const QByteArray& bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData());
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
         std::uint32_t{p[3]};
}

QByteArray length_header(std::uint32_t length) {
  QByteArray header(kHeaderBytes, '\0');
  for (int i = 0; i < kHeaderBytes; ++i) {
    header[i] = static_cast<char>((length >> (8 * (kHeaderBytes - 1 - i))) & 0xff);
  }
  return header;
}

}  // namespace

WindowLink::WindowLink(int descriptor, OnMessage on_message, OnClosed on_closed,
                       std::uint32_t max_message_bytes, QObject* parent)
    : QObject(parent),
      socket_(descriptor),
      on_message_(std::move(on_message)),
      on_closed_(std::move(on_closed)),
      max_message_bytes_(max_message_bytes) {
  connect(&socket_, &LocalStream::readyRead, this, &WindowLink::read_available);
  connect(&socket_, &LocalStream::disconnected, this, &WindowLink::closed);
  closed_ = !socket_.is_open();
}

WindowLink::~WindowLink() {
  on_closed_ = nullptr;
  socket_.close();
}

Status WindowLink::try_send(const nlohmann::ordered_json& message) {
  if (!is_open()) {
    return fail("窗口连接已断开");
  }
  const std::string text =
      message.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  if (text.size() > max_message_bytes_) {
    return fail("消息有 " + std::to_string(text.size()) + " 字节，超过窗口连接单条消息的上限 " +
                describe_bytes(max_message_bytes_));
  }
  if (!socket_.write(length_header(static_cast<std::uint32_t>(text.size()))) ||
      !socket_.write(QByteArrayView(text.data(), static_cast<qsizetype>(text.size())))) {
    return fail("窗口连接已断开");
  }
  return {};
}

void WindowLink::flush(int timeout_ms) {
  if (is_open()) {
    socket_.flush_for(std::chrono::milliseconds(timeout_ms));
  }
}

bool WindowLink::is_open() const {
  return !closed_ && socket_.is_open();
}

void WindowLink::close() {
  socket_.close();
  closed();
}

void WindowLink::drain() {
  if (is_open()) {
    socket_.read_now();  // handled through readyRead, as any read
  }
}

void WindowLink::read_available() {
  buffer_.append(socket_.take_all());
  while (!closed_ && buffer_.size() >= kHeaderBytes) {
    const std::uint32_t length = read_length(buffer_);
    if (length > max_message_bytes_) {
      close();
      return;
    }
    if (static_cast<std::uint64_t>(buffer_.size()) < kHeaderBytes + std::uint64_t{length}) {
      return;
    }
    const auto* start = buffer_.constData() + kHeaderBytes;
    nlohmann::ordered_json message =
        nlohmann::ordered_json::parse(start, start + length, nullptr, false);
    buffer_.remove(0, kHeaderBytes + static_cast<qsizetype>(length));
    if (message.is_discarded() || !message.is_object()) {
      close();
      return;
    }
    if (on_message_) {
      on_message_(message);
    }
  }
}

void WindowLink::closed() {
  if (closed_ && !on_closed_) {
    return;
  }
  closed_ = true;
  buffer_.clear();
  if (auto done = std::exchange(on_closed_, nullptr)) {
    done();
  }
}

std::string describe_bytes(std::uint64_t bytes) {
  constexpr std::uint64_t kMiB = 1024 * 1024;
  if (bytes >= kMiB && bytes % kMiB == 0) {
    return std::to_string(bytes / kMiB) + " MiB";
  }
  return std::to_string(bytes) + " 字节";
}

Result<std::pair<int, int>> make_socket_pair() {
  std::array<int, 2> fds{};
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds.data()) != 0) {
    return fail(std::string("无法建立窗口进程的连接: ") + std::strerror(errno));
  }
  return std::pair(fds[0], fds[1]);
}

void inherit_descriptor(int descriptor, int target) {
  if (descriptor == target) {
    ::fcntl(target, F_SETFD, 0);
  } else {
    ::dup2(descriptor, target);  // the copy does not close on exec
  }
}

}  // namespace shiye::desktop
