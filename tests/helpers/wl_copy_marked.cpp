// Puts a text on a Wayland compositor's clipboard the way a password manager
// does: offered as text and with the mark "x-kde-passwordManagerHint" =
// "secret" beside it (wl-copy offers one type only). Through the
// clipboard-manager protocol, so it needs no window or keyboard focus. Prints
// "ready" once the selection is set and serves it until another takes it.
//
//   wl_copy_marked TEXT

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include <wayland-client.h>

#include "wlr-data-control-unstable-v1-client-protocol.h"

namespace {

// The one instance lives in main and is passed as user data to both listeners, so it must outlive
// every dispatch on the display.
struct Clipboard {
  wl_seat* seat = nullptr;
  zwlr_data_control_manager_v1* manager = nullptr;
  std::string text;
  // Set by on_cancelled and read by the loop at the end of main, which it stops.
  bool cancelled = false;
};

// Runs for each global the compositor announces. The first seat is kept and later ones are
// ignored; both objects are bound at version 1.
void on_global(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
               std::uint32_t) {
  auto* clipboard = static_cast<Clipboard*>(data);
  if (std::strcmp(interface, wl_seat_interface.name) == 0 && clipboard->seat == nullptr) {
    clipboard->seat =
        static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
  } else if (std::strcmp(interface, zwlr_data_control_manager_v1_interface.name) == 0) {
    clipboard->manager = static_cast<zwlr_data_control_manager_v1*>(
        wl_registry_bind(registry, name, &zwlr_data_control_manager_v1_interface, 1));
  }
}

void on_global_remove(void*, wl_registry*, std::uint32_t) {}

// Runs for each paste. The descriptor belongs to this process, and closing it is what tells the
// reader that the data has ended.
void on_send(void* data, zwlr_data_control_source_v1*, const char* mime_type, std::int32_t fd) {
  const auto* clipboard = static_cast<Clipboard*>(data);
  // All types but the mark get the same bytes, so a new text type needs only an entry in main's
  // list.
  const std::string value =
      std::strcmp(mime_type, "x-kde-passwordManagerHint") == 0 ? "secret" : clipboard->text;
  if (::write(fd, value.data(), value.size()) < 0) {
    std::perror("wl_copy_marked: write");
  }
  ::close(fd);
}

void on_cancelled(void* data, zwlr_data_control_source_v1*) {
  static_cast<Clipboard*>(data)->cancelled = true;
}

// libwayland keeps the pointer to a listener table instead of copying it, so these have static
// storage.
const wl_registry_listener kRegistryListener = {on_global, on_global_remove};
const zwlr_data_control_source_v1_listener kSourceListener = {on_send, on_cancelled};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: wl_copy_marked TEXT\n");
    return 2;
  }
  wl_display* display = wl_display_connect(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "wl_copy_marked: no Wayland display\n");
    return 1;
  }
  Clipboard clipboard;
  clipboard.text = argv[1];
  wl_registry* registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry, &kRegistryListener, &clipboard);
  // Globals arrive as events, so manager and seat stay null until this round trip has run
  // on_global.
  wl_display_roundtrip(display);
  if (clipboard.manager == nullptr || clipboard.seat == nullptr) {
    std::fprintf(stderr, "wl_copy_marked: no clipboard-manager protocol or seat\n");
    return 1;
  }
  zwlr_data_control_source_v1* source =
      zwlr_data_control_manager_v1_create_data_source(clipboard.manager);
  zwlr_data_control_source_v1_add_listener(source, &kSourceListener, &clipboard);
  // The protocol allows offers only before the source is set as the selection.
  for (const char* type :
       {"text/plain;charset=utf-8", "text/plain", "UTF8_STRING", "x-kde-passwordManagerHint"}) {
    zwlr_data_control_source_v1_offer(source, type);
  }
  zwlr_data_control_device_v1* device =
      zwlr_data_control_manager_v1_get_data_device(clipboard.manager, clipboard.seat);
  zwlr_data_control_device_v1_set_selection(device, source);
  // Waits until the compositor has handled the requests, so "ready" isn't printed while they are
  // still queued.
  wl_display_roundtrip(display);
  std::printf("ready\n");
  // Into a pipe, stdout is block-buffered, and a waiting parent would not see the line without
  // this.
  std::fflush(stdout);
  // Dispatch blocks until events come and returns -1 when the connection fails, which also ends
  // the loop.
  while (!clipboard.cancelled && wl_display_dispatch(display) >= 0) {
  }
  wl_display_disconnect(display);
  return 0;
}
