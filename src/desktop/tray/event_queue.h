#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <string>
#include <utility>

namespace shiye::desktop {

// Core events on their way to the page. The page loads only when the window
// is first shown, and that show is often caused by an event (a reminder's
// alert, "focus-search"): events that arrive before the page listens are
// held and delivered in order once it does. Used on the GUI thread only.
//
// What is held is bounded in count and in bytes (name plus payload): a
// session that never opens the window must not grow without end, however
// many or however large the events are.
class EventQueue {
 public:
  using Deliver = std::function<void(const std::string& name, const std::string& payload_json)>;

  static constexpr std::size_t kDefaultCapacity = 1000;
  static constexpr std::size_t kDefaultMaxBytes = 8 * 1024 * 1024;

  explicit EventQueue(std::size_t capacity = kDefaultCapacity,
                      std::size_t max_bytes = kDefaultMaxBytes)
      : capacity_(capacity), max_bytes_(max_bytes) {}

  // Delivers at once when the page listens; otherwise holds the event,
  // dropping the oldest ones past either bound. An event larger than the
  // byte bound by itself is dropped instead, and the held ones kept.
  void push(std::string name, std::string payload_json);
  // For events that mean something only to the page listening now (the
  // pieces of an answer it asked for): delivered when it listens, else
  // dropped, never held where they would push out the events that wait for
  // the next page.
  void push_if_listening(const std::string& name, const std::string& payload_json);
  // The page listens from now on: held events go first, in order.
  void set_listener(Deliver deliver);

  std::size_t held() const { return held_.size(); }
  std::size_t held_bytes() const { return held_bytes_; }
  std::size_t dropped() const { return dropped_; }

 private:
  void drop_oldest();

  std::size_t capacity_;
  std::size_t max_bytes_;
  std::deque<std::pair<std::string, std::string>> held_;
  std::size_t held_bytes_ = 0;
  std::size_t dropped_ = 0;
  Deliver deliver_;
};

}  // namespace shiye::desktop
