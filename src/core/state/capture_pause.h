#pragma once

#include <chrono>
#include <mutex>
#include <optional>
#include <string>

namespace shiye {

// Whether recording the clipboard is paused: until a point in time, or until
// the person resumes it. Times are read from the caller's Clock, so tests
// step them. Safe to use from any thread; the capture loop asks once a pass.
class CapturePause {
 public:
  using TimePoint = std::chrono::system_clock::time_point;

  struct State {
    bool paused = false;
    // The end of a timed pause.
    std::optional<TimePoint> until;
    bool until_resume = false;
    bool operator==(const State&) const = default;
  };

  // What the capture loop does on one pass.
  struct Gate {
    // Read nothing from the clipboard.
    bool paused = false;
    // A timed pause reached its end with this pass: the loop takes the text
    // then on the clipboard as seen, without storing it, and says so.
    bool ended = false;
    // Recording was resumed by hand while the clipboard held a text with this
    // hash: from now on the loop's last hash, so that text is not stored.
    std::optional<std::string> resumed_hash;
  };

  // A later pause replaces an earlier one, whichever kind either is.
  void pause_until(TimePoint end);
  void pause_until_resume();

  // Ends any pause. `clipboard_hash` is the hash of the text on the clipboard
  // now, read by the caller: handed to the loop's next pass (see Gate), so a
  // copy made after this call is still taken.
  void resume(std::optional<std::string> clipboard_hash);

  // The pause as of `now`: a timed pause whose end has come reads as over
  // even before the loop has noticed.
  State state(TimePoint now) const;

  // Called by the capture loop at the start of each pass.
  Gate begin_pass(TimePoint now);

 private:
  mutable std::mutex mutex_;
  bool until_resume_ = false;
  std::optional<TimePoint> until_;
  std::optional<std::string> handoff_;
};

}  // namespace shiye
