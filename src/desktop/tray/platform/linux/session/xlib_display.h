#pragma once

#include <cstdint>
#include <memory>
#include <string>

// Xlib's own declaration of the type; Xlib.h itself stays out of headers, its
// macros (Status, Bool, None, KeyPress, ...) collide with Qt and with
// shiye::Status.
typedef struct _XDisplay Display;

namespace shiye::desktop {

struct DisplayCloser {
  void operator()(Display* display) const noexcept;
};

// An Xlib connection closed with its owner.
using UniqueDisplay = std::unique_ptr<Display, DisplayCloser>;

// Opens a connection to `name`, or to $DISPLAY when `name` is empty. Null
// when the server cannot be reached.
UniqueDisplay open_display(const std::string& name);

// The root window of the display's default screen.
std::uint32_t default_root_window(Display* display);

}  // namespace shiye::desktop
