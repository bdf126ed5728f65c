#pragma once

#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/clipboard.h"
#include "util/result.h"

struct wl_display;
struct wl_registry;
struct wl_seat;
struct zwlr_data_control_manager_v1;
struct zwlr_data_control_device_v1;
struct zwlr_data_control_offer_v1;

namespace shiye::desktop {

// The clipboard as a Wayland compositor's clipboard-manager protocol shows it
// (zwlr_data_control_manager_v1: sway and other wlroots compositors, KWin).
// A Wayland client, or an X client under XWayland, hears of a copy made in a
// Wayland window only while its own window has the focus; this protocol tells
// a client of every change whatever has the focus, which a tray app needs.
//
// A thread of this object's own reads the compositor's events on a connection
// of its own; each new selection's text (and the password manager's mark) is
// read there and published to the snapshot, as the shell's X11 clipboard does.
class DataControlClipboard {
  struct PrivateTag {
    explicit PrivateTag() = default;
  };

 public:
  struct Globals {
    wl_seat* seat = nullptr;
    zwlr_data_control_manager_v1* manager = nullptr;
  };

  // Connects to the compositor named by WAYLAND_DISPLAY (`display_name`
  // empty); an error says what is missing.
  static Result<std::unique_ptr<DataControlClipboard>> connect(
      std::shared_ptr<ClipboardSnapshot> snapshot, const std::string& display_name = {});

  DataControlClipboard(PrivateTag, wl_display* display, wl_registry* registry, Globals globals,
                       std::shared_ptr<ClipboardSnapshot> snapshot);
  ~DataControlClipboard();
  DataControlClipboard(const DataControlClipboard&) = delete;
  DataControlClipboard& operator=(const DataControlClipboard&) = delete;

  // From the compositor's events, on the reader thread.
  void on_data_offer(zwlr_data_control_offer_v1* offer);
  void on_offer_type(zwlr_data_control_offer_v1* offer, const char* mime_type);
  void on_selection(zwlr_data_control_offer_v1* offer);
  void on_finished();

 private:
  void read_events(std::stop_token stop);
  // The offer's data in `mime_type`, read through a pipe; empty on failure.
  std::optional<std::string> receive(zwlr_data_control_offer_v1* offer, const char* mime_type);
  void forget_offers();

  wl_display* display_;
  wl_registry* registry_;
  Globals globals_;
  zwlr_data_control_device_v1* device_ = nullptr;
  std::shared_ptr<ClipboardSnapshot> snapshot_;
  // The offers announced and not yet destroyed, with their MIME types.
  std::map<zwlr_data_control_offer_v1*, std::vector<std::string>> offers_;
  std::jthread reader_;
};

}  // namespace shiye::desktop
