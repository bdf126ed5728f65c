#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "util/result.h"

struct wl_display;
struct wl_interface;
struct wl_registry;
struct wl_seat;

namespace shiye::desktop {

// A platform service's own connection to the Wayland compositor: the first
// seat and the protocol globals the service asked for, bound once, and a
// thread of its own that reads and dispatches the compositor's events as they
// come (the service's listeners run there). Never the GUI thread's connection.
class WaylandClient {
  struct PrivateTag {
    explicit PrivateTag() = default;
  };

 public:
  // Connects to the compositor named by WAYLAND_DISPLAY (`display_name`
  // empty) and binds the seat and whichever of `wanted` it offers, at
  // version 1.
  static Result<std::unique_ptr<WaylandClient>> connect(std::vector<const wl_interface*> wanted,
                                                        const std::string& display_name = {});

  WaylandClient(PrivateTag, wl_display* display, std::vector<const wl_interface*> wanted);
  ~WaylandClient();
  WaylandClient(const WaylandClient&) = delete;
  WaylandClient& operator=(const WaylandClient&) = delete;

  wl_display* display() const { return display_; }
  wl_seat* seat() const { return seat_; }
  // The global bound for `interface`, or null when the compositor has none.
  template <class Proxy>
  Proxy* global(const wl_interface& interface) const {
    return static_cast<Proxy*>(bound(interface));
  }

  // Starts reading events; `on_lost` runs on the reader thread if the
  // connection breaks.
  void start(std::function<void()> on_lost);
  // Stops reading (joins the thread). The owner calls it before destroying
  // the objects its listeners serve.
  void stop();

  // Registry events, from the roundtrip in connect() on.
  void on_global(wl_registry* registry, std::uint32_t name, const char* interface);

 private:
  void* bound(const wl_interface& interface) const;

  wl_display* display_;
  wl_registry* registry_ = nullptr;
  wl_seat* seat_ = nullptr;
  std::vector<const wl_interface*> wanted_;
  std::vector<void*> globals_;  // one per `wanted_`, null when not offered
  std::jthread reader_;
};

}  // namespace shiye::desktop
