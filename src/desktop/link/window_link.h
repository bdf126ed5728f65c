#pragma once

#include <QByteArray>
#include <QObject>

#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "link/local_stream.h"
#include "util/result.h"

// The channel between the tray process and its window process: JSON
// messages (link_messages.h), each preceded by its length (4 bytes,
// big-endian), over one end of a socket pair the tray process made before
// starting the other. No name on the file system: only the two processes
// hold it.

namespace shiye::desktop {

class WindowLink : public QObject {
  Q_OBJECT

 public:
  using OnMessage = std::function<void(const nlohmann::ordered_json& message)>;
  using OnClosed = std::function<void()>;

  // Larger than any reply the page gets (a page of entries at 1 MiB each);
  // a longer length is a broken peer, and the link is closed.
  static constexpr std::uint32_t kMaxMessageBytes = 256u * 1024 * 1024;

  // Takes over `descriptor`, a connected stream socket. `on_closed` runs
  // once, when the peer goes or the link is closed for a fault. Both ends
  // use the same `max_message_bytes`; only tests pass a smaller one, so that
  // a message past it need not take hundreds of megabytes.
  WindowLink(int descriptor, OnMessage on_message, OnClosed on_closed,
             std::uint32_t max_message_bytes = kMaxMessageBytes, QObject* parent = nullptr);
  ~WindowLink() override;

  // Queues a message; false once the link is closed or when the message is
  // longer than the limit. Text that is not valid UTF-8 is sent with U+FFFD
  // in its place.
  bool send(const nlohmann::ordered_json& message) { return try_send(message).ok(); }
  // As `send`, with why it failed. A message past the limit is not sent and
  // leaves the link open: the sender can answer with something shorter.
  Status try_send(const nlohmann::ordered_json& message);
  std::uint32_t max_message_bytes() const { return max_message_bytes_; }
  // Writes what is queued, waiting at most `timeout_ms` (before a process
  // ends).
  void flush(int timeout_ms);
  bool is_open() const;
  void close();
  // Reads and handles every complete message the peer has sent, now: once
  // its process has ended, what it wrote last must not wait for a turn of
  // the loop that the link may not see.
  void drain();

 private:
  void read_available();
  void closed();

  LocalStream socket_;
  QByteArray buffer_;
  OnMessage on_message_;
  OnClosed on_closed_;
  std::uint32_t max_message_bytes_;
  bool closed_ = false;
};

// "256 MiB", or "4096 字节" for a size that is no whole number of MiB.
std::string describe_bytes(std::uint64_t bytes);

// Two connected sockets, both closed on exec: the first for this process,
// the second to hand to a child (see `inherit_descriptor`).
Result<std::pair<int, int>> make_socket_pair();

// In a child between fork and exec: makes `descriptor` the child's
// `target` descriptor, kept open across exec. Async-signal-safe.
void inherit_descriptor(int descriptor, int target);

}  // namespace shiye::desktop
