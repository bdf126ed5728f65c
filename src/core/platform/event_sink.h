#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

namespace shiye {

// Where the core's events to the interface go. Delivery is fire-and-forget:
// a failure is not reported back. Called from any thread (event-loop
// commands, task commands, the background loops); implementations hand the
// event to their GUI thread without waiting for it.
class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void emit(std::string_view name, const nlohmann::ordered_json& payload) = 0;
};

// Drops every event; for processes without an interface.
class NullEventSink final : public EventSink {
 public:
  void emit(std::string_view, const nlohmann::ordered_json&) override {}
};

}  // namespace shiye
