#include "event_queue.h"

#include "app/logging.h"

namespace shiye::desktop {

void EventQueue::push(std::string name, std::string payload_json) {
  if (deliver_) {
    deliver_(name, payload_json);
    return;
  }
  if (held_.size() >= capacity_) {
    log_lib()->warn("界面尚未就绪，丢弃最早的事件: {}", held_.front().first);
    held_.pop_front();
    ++dropped_;
  }
  held_.emplace_back(std::move(name), std::move(payload_json));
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
  for (auto& [name, payload] : held) {
    deliver_(name, payload);
  }
}

}  // namespace shiye::desktop
