#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace shiye {

// Reads a server-sent event stream as it arrives, in pieces cut anywhere:
// lines end in "\n", "\r\n" or "\r"; "data:" lines (one blank after the colon
// dropped) are joined by "\n" into the event's data, which is handed on at
// the blank line that ends the event. Comments (":") and other fields are
// skipped. A line longer than the cap makes the stream unusable: a service
// that never sends a line break must not grow memory without end.
class SseParser {
 public:
  // Returns false to stop reading (the stream's end, or an error event).
  using OnData = std::function<bool(std::string_view data)>;

  explicit SseParser(OnData on_data, std::size_t max_line = kDefaultMaxLine)
      : on_data_(std::move(on_data)), max_line_(max_line) {}

  inline static constexpr std::size_t kDefaultMaxLine = 1024 * 1024;

  // False once reading has stopped: by the handler, or at a line over the
  // cap (then overlong() is true).
  bool feed(std::string_view bytes);
  // The end of the body: an event not closed by a blank line still counts.
  void finish();

  bool overlong() const { return overlong_; }
  bool stopped() const { return stopped_; }

 private:
  bool line(std::string_view text);
  bool dispatch();

  OnData on_data_;
  std::size_t max_line_;
  std::string pending_;  // the start of a line not yet ended
  std::string data_;
  bool has_data_ = false;
  bool after_cr_ = false;
  bool overlong_ = false;
  bool stopped_ = false;
};

}  // namespace shiye
