#include "tray/event_queue.h"

#include "util/logging.h"

namespace shiye::desktop {

namespace {

std::size_t size_of(const std::string& name, const std::string& payload_json) {
  return name.size() + payload_json.size();
}

}  // namespace

void EventQueue::drop_oldest() {
  auto& [name, payload] = held_.front();
  log_lib()->warn("界面尚未就绪，丢弃最早的事件: {}", name);
  held_bytes_ -= size_of(name, payload);
  held_.pop_front();
  ++dropped_;
}

void EventQueue::push(std::string name, std::string payload_json) {
  if (deliver_) {
    deliver_(name, payload_json);
    return;
  }
  const std::size_t bytes = size_of(name, payload_json);
  if (bytes > max_bytes_) {
    // Held, it would push out everything else and still break the bound.
    log_lib()->warn("界面尚未就绪，丢弃过大的事件: {}（{} 字节）", name, bytes);
    ++dropped_;
    return;
  }
  while (!held_.empty() && (held_.size() >= capacity_ || held_bytes_ + bytes > max_bytes_)) {
    drop_oldest();
  }
  held_bytes_ += bytes;
  held_.emplace_back(std::move(name), std::move(payload_json));
}

void EventQueue::push_if_listening(const std::string& name, const std::string& payload_json) {
  if (deliver_) {
    deliver_(name, payload_json);
  }
}

void EventQueue::set_listener(Deliver deliver) {
  deliver_ = std::move(deliver);
  if (!deliver_) {
    return;
  }
  // Taken out first: a delivery may push new events, which then go straight
  // to the listener after these.
  auto held = std::move(held_);
  held_.clear();
  held_bytes_ = 0;
  for (auto& [name, payload] : held) {
    deliver_(name, payload);
  }
}

}  // namespace shiye::desktop
