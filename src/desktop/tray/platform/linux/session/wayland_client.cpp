/*
 * Opens a compositor connection, binds the wanted globals during one roundtrip and then leaves
 * event reading to a thread. Registry events first arrive on the thread that calls connect();
 * after start() they are dispatched on reader_, until stop() or a broken connection. wanted_ and
 * globals_ run in parallel: index i means the same interface in both.
 */
#include "tray/platform/linux/session/wayland_client.h"

#include <cstring>

#include <wayland-client.h>

#include "tray/platform/linux/session/wayland_events.h"

namespace shiye::desktop {
namespace {

void on_global(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
               std::uint32_t /*version*/) {
  static_cast<WaylandClient*>(data)->on_global(registry, name, interface);
}

// A withdrawn global keeps its proxy, so pointers handed out by global() stay valid until the
// destructor.
void on_global_remove(void*, wl_registry*, std::uint32_t) {}

const wl_registry_listener kRegistryListener = {on_global, on_global_remove};

}  // namespace

Result<std::unique_ptr<WaylandClient>> WaylandClient::connect(
    std::vector<const wl_interface*> wanted, const std::string& display_name) {
  wl_display* display = wl_display_connect(display_name.empty() ? nullptr : display_name.c_str());
  if (display == nullptr) {
    return fail("无法连接 Wayland 合成器");
  }
  auto client = std::make_unique<WaylandClient>(PrivateTag{}, display, std::move(wanted));
  // The registry listener runs inside this call, so afterwards seat and globals are either bound
  // or not offered. On failure the client's destructor closes the display.
  if (wl_display_roundtrip(display) < 0) {
    return fail("Wayland 合成器没有回应");
  }
  return client;
}

// Takes over the display. globals_ is sized from the member wanted_, initialised before it; the
// parameter has been moved from by then.
WaylandClient::WaylandClient(PrivateTag, wl_display* display,
                             std::vector<const wl_interface*> wanted)
    : display_(display), wanted_(std::move(wanted)), globals_(wanted_.size(), nullptr) {
  registry_ = wl_display_get_registry(display_);
  wl_registry_add_listener(registry_, &kRegistryListener, this);
}

WaylandClient::~WaylandClient() {
  // The thread must end before the proxies go, and the proxies before the display they belong to.
  stop();
  for (void* global : globals_) {
    if (global != nullptr) {
      wl_proxy_destroy(static_cast<wl_proxy*>(global));
    }
  }
  if (seat_ != nullptr) {
    wl_seat_destroy(seat_);
  }
  wl_registry_destroy(registry_);
  wl_display_disconnect(display_);
}

void WaylandClient::on_global(wl_registry* registry, std::uint32_t name, const char* interface) {
  if (std::strcmp(interface, wl_seat_interface.name) == 0) {
    if (seat_ == nullptr) {
      seat_ = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
    }
    return;
  }
  for (std::size_t i = 0; i < wanted_.size(); ++i) {
    // The null test keeps the first binding when an interface is announced twice; overwriting it
    // would leak the proxy.
    if (globals_[i] == nullptr && std::strcmp(interface, wanted_[i]->name) == 0) {
      globals_[i] = wl_registry_bind(registry, name, wanted_[i], 1);
    }
  }
}

void* WaylandClient::bound(const wl_interface& interface) const {
  for (std::size_t i = 0; i < wanted_.size(); ++i) {
    // Compared by address, so callers must pass the same interface object they gave to connect().
    if (wanted_[i] == &interface) {
      return globals_[i];
    }
  }
  return nullptr;
}

void WaylandClient::start(std::function<void()> on_lost) {
  reader_ = std::jthread([this, lost = std::move(on_lost)](std::stop_token stop) {
    // A requested stop returns true, so an ordinary shutdown does not run the callback.
    if (!dispatch_wayland_events(display_, stop) && lost) {
      lost();
    }
  });
}

// Can be repeated, and called without start(): joinable() is then false. Never call it from a
// listener, as the reader would join itself.
void WaylandClient::stop() {
  reader_.request_stop();
  if (reader_.joinable()) {
    reader_.join();
  }
}

}  // namespace shiye::desktop
