#pragma once

#include <QByteArray>
#include <QObject>
#include <QSocketNotifier>

#include <chrono>
#include <optional>
#include <utility>

#include <sys/types.h>

// A connected local (Unix) stream socket served by the event loop. The tray
// process talks to later launches and to its window process through these;
// Qt Network's local socket would do the same, but it maps Qt Network and
// the Kerberos and proxy libraries it brings into a process that lives for
// weeks.

namespace shiye::desktop {

// Owns a file descriptor.
class UniqueFd {
 public:
  explicit UniqueFd(int fd = -1) : fd_(fd) {}
  ~UniqueFd();
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

class LocalStream final : public QObject {
  Q_OBJECT

 public:
  // Takes over `descriptor`, a connected stream socket, and makes it
  // non-blocking. A negative descriptor makes a stream that is closed.
  explicit LocalStream(int descriptor, QObject* parent = nullptr);
  ~LocalStream() override;
  LocalStream(const LocalStream&) = delete;
  LocalStream& operator=(const LocalStream&) = delete;

  bool is_open() const { return descriptor_ >= 0; }
  int descriptor() const { return descriptor_; }

  // What has arrived and not been taken yet.
  qsizetype bytes_available() const { return received_.size(); }
  QByteArray take_all();
  // Takes one line with its '\n', if a whole one has arrived.
  std::optional<QByteArray> take_line();
  // Reads everything the socket holds now, without waiting for the loop
  // (whose next turn may never come for this stream), then emits
  // `readyRead` and, at the end of the stream, `disconnected` as a turn of
  // the loop would.
  void read_now();

  // Queues the bytes and writes what the socket takes now; the rest goes
  // when it can. False once the stream is closed.
  bool write(QByteArrayView bytes);
  qsizetype bytes_to_write() const { return pending_.size() - written_; }
  // Waits until everything queued is written, at most `timeout`; false when
  // something is left or the stream closed.
  bool flush_for(std::chrono::milliseconds timeout);

  // Closes at once; what is queued is dropped. Emits `disconnected` (once,
  // directly) if the stream was open.
  void close();

 Q_SIGNALS:
  // New bytes arrived (see bytes_available).
  void readyRead();
  // The peer went or the socket failed; emitted once, after the last
  // readyRead. The stream may be deleted from a slot of either signal.
  void disconnected();

 private:
  void read_ready();
  // Reads at most `rounds` chunks, then tells what came and whether the
  // stream ended.
  void read_rounds(int rounds);
  void write_ready();
  // Writes from the queue until the socket takes no more; false on a
  // failed socket.
  bool write_pending();
  // The socket failed during a write: closed now, `disconnected` queued.
  void fail_later();
  void close_descriptor();

  int descriptor_ = -1;
  QByteArray received_;
  QByteArray pending_;
  // How much of pending_ is written: the front is dropped now and then, not
  // after every write, so a long message costs no more than its length.
  qsizetype written_ = 0;
  std::optional<QSocketNotifier> read_notifier_;
  std::optional<QSocketNotifier> write_notifier_;
};

// The user id of the process at the other end of a connected local socket.
std::optional<uid_t> local_peer_uid(int descriptor);

}  // namespace shiye::desktop
