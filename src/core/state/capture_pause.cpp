/*
 * Keeps one pause, timed or open-ended, behind one mutex. Each pause call overwrites the other's
 * field, and begin_pass, unlike state, consumes what it reports: an expired end or a handed-over
 * hash comes out once.
 */
#include "state/capture_pause.h"

#include <utility>

namespace shiye {

void CapturePause::pause_until(TimePoint end) {
  std::lock_guard lock(mutex_);
  until_resume_ = false;
  until_ = end;
  // The next resume reads the clipboard afresh.
  handoff_.reset();
}

void CapturePause::pause_until_resume() {
  std::lock_guard lock(mutex_);
  until_resume_ = true;
  until_.reset();
  handoff_.reset();
}

void CapturePause::resume(std::optional<std::string> clipboard_hash) {
  std::lock_guard lock(mutex_);
  until_resume_ = false;
  until_.reset();
  handoff_ = std::move(clipboard_hash);
}

CapturePause::State CapturePause::state(TimePoint now) const {
  std::lock_guard lock(mutex_);
  if (until_resume_) {
    return State{true, std::nullopt, true};
  }
  if (until_ && now < *until_) {
    return State{true, until_, false};
  }
  return State{};
}

CapturePause::Gate CapturePause::begin_pass(TimePoint now) {
  std::lock_guard lock(mutex_);
  Gate gate;
  if (until_resume_ || (until_ && now < *until_)) {
    gate.paused = true;
    return gate;
  }
  // Clearing the end makes `ended` true for a single pass. No handoff can be waiting here, since
  // pause_until drops it.
  if (until_) {
    until_.reset();
    gate.ended = true;
    return gate;
  }
  gate.resumed_hash = std::exchange(handoff_, std::nullopt);
  return gate;
}

}  // namespace shiye
