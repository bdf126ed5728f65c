#pragma once

#include <memory>
#include <string>

#include "platform/clipboard.h"
#include "tray/platform/linux/clipboard/data_control_clipboard.h"

namespace shiye::desktop {

// Where the capture loop's copies come from.
struct CaptureSource {
  // The compositor's clipboard-manager protocol, or null: Qt's clipboard.
  std::unique_ptr<DataControlClipboard> data_control;
  // For the log: which source, and why.
  std::string description;
};

// Chosen once at start-up, after QApplication. On a Wayland session whose
// compositor offers the clipboard-manager protocol (sway, KWin), from it:
// there neither a Wayland client nor an X client under XWayland hears of a
// copy made in a Wayland window while its own window is hidden. Elsewhere
// from Qt's clipboard (X11; XWayland under GNOME, which hands every selection
// to X).
CaptureSource choose_capture_source(const std::shared_ptr<ClipboardSnapshot>& snapshot);

}  // namespace shiye::desktop
