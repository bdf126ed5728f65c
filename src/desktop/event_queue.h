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
class EventQueue {
 public:
  using Deliver = std::function<void(const std::string& name, const std::string& payload_json)>;

  explicit EventQueue(std::size_t capacity = 1000) : capacity_(capacity) {}

  // Delivers at once when the page listens; otherwise holds the event,
  // dropping the oldest one past the capacity.
  void push(std::string name, std::string payload_json);
  // The page listens from now on: held events go first, in order.
  void set_listener(Deliver deliver);

  std::size_t held() const { return held_.size(); }
  std::size_t dropped() const { return dropped_; }

 private:
  std::size_t capacity_;
  std::deque<std::pair<std::string, std::string>> held_;
  std::size_t dropped_ = 0;
  Deliver deliver_;
};

}  // namespace shiye::desktop
