#pragma once

#include <optional>

#include "link/link_messages.h"

class QEvent;

namespace shiye::desktop {

// What the window does with its input while it is shown beneath the tray's
// stand-in (a compositor such as sway gives a window the keyboard when it
// maps, whatever it asks): the person is typing into the stand-in, so
// nothing reaches the page, and what was typed goes to the stand-in.
struct BeneathInput {
  // Kept from the page.
  bool swallow = false;
  // For the stand-in: a key press, or text an input method committed (key 0).
  std::optional<link::Key> for_stand_in;
};

// `to_window`: the event is sent to a window (key events), else to the
// focused object (input method events).
BeneathInput input_beneath(const QEvent& event, bool to_window);

}  // namespace shiye::desktop
