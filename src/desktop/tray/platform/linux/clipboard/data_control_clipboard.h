#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/clipboard.h"
#include "tray/platform/linux/session/wayland_client.h"
#include "util/result.h"

struct zwlr_data_control_device_v1;
struct zwlr_data_control_offer_v1;

namespace shiye::desktop {

// The clipboard as a Wayland compositor's clipboard-manager protocol shows it
// (zwlr_data_control_manager_v1: sway and other wlroots compositors, KWin).
// A Wayland client, or an X client under XWayland, hears of a copy made in a
// Wayland window only while its own window has the focus; this protocol tells
// a client of every change whatever has the focus, which a tray app needs.
//
// The connection's own thread reads the compositor's events; each new
// selection's text, or its image when it offers no text (at most
// kMaxImageEncodedBytes kept; a larger one only counted), and the password
// manager's mark are read there and published to the snapshot, as the
// shell's X11 clipboard does.
class DataControlClipboard {
  struct PrivateTag {
    explicit PrivateTag() = default;
  };

 public:
  // Connects to the compositor named by WAYLAND_DISPLAY (`display_name`
  // empty); an error says what is missing.
  static Result<std::unique_ptr<DataControlClipboard>> connect(
      std::shared_ptr<ClipboardSnapshot> snapshot, const std::string& display_name = {});

  DataControlClipboard(PrivateTag, std::unique_ptr<WaylandClient> client,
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
  // What an offer's data in one type came to: its first `keep` bytes (and
  // the rest of the piece that reached them), and its whole size.
  struct Received {
    std::string data;
    std::size_t bytes = 0;
  };
  // The offer's data in `mime_type`, read through a pipe until its end or
  // `count_to` bytes; nothing on failure.
  std::optional<Received> receive(zwlr_data_control_offer_v1* offer, const char* mime_type,
                                  std::size_t keep, std::size_t count_to);
  // The selection's text, else its image, else nothing, to the snapshot.
  void publish_offer(zwlr_data_control_offer_v1* offer, const std::vector<std::string>& types);
  void forget_offers();

  std::unique_ptr<WaylandClient> client_;
  zwlr_data_control_device_v1* device_ = nullptr;
  std::shared_ptr<ClipboardSnapshot> snapshot_;
  // The offers announced and not yet destroyed, with their MIME types.
  std::map<zwlr_data_control_offer_v1*, std::vector<std::string>> offers_;
};

}  // namespace shiye::desktop
