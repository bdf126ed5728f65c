#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "util/result.h"

struct xcb_connection_t;

namespace shiye::desktop {

// The CLIPBOARD selection read over an X connection of its own, so that a
// large transfer (a screenshot of several MiB, sent in INCR pieces) runs on
// the thread that calls `read` rather than in Qt's event loop, which waits
// on the GUI thread until Qt's own reads finish.
class X11SelectionReader {
  struct PrivateTag {
    explicit PrivateTag() = default;
  };

 public:
  // What the owner of the selection handed over.
  struct Fetched {
    // The data, or empty when it is over the cap.
    std::string data;
    // The data's size; for one over the cap, what the owner announced (an
    // INCR transfer's announced size is a lower bound) or what had arrived
    // when the reading stopped.
    std::size_t bytes = 0;
    bool over_cap = false;
  };
  // Asked between the pieces of a transfer: true stops it (a newer copy
  // superseded it, or the app is quitting).
  using Cancelled = std::function<bool()>;

  // Connects to the X server named by DISPLAY (`display_name` empty).
  static Result<std::unique_ptr<X11SelectionReader>> connect(const std::string& display_name = {});

  X11SelectionReader(PrivateTag, xcb_connection_t* connection);
  ~X11SelectionReader();
  X11SelectionReader(const X11SelectionReader&) = delete;
  X11SelectionReader& operator=(const X11SelectionReader&) = delete;

  // The selection converted to `target` (an atom name such as "image/png"),
  // read up to `cap` bytes; over it, only the size. Waits at most `timeout`
  // for each step the owner takes. Blocks: never call on the GUI thread.
  Result<Fetched> read(const std::string& target, std::size_t cap,
                       std::chrono::milliseconds timeout, const Cancelled& cancelled = {});

  // The connection broke (the server went): make another.
  bool broken() const;

 private:
  xcb_connection_t* connection_;
  unsigned root_ = 0;
};

}  // namespace shiye::desktop
