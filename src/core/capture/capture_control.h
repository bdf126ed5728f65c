#pragma once

#include <chrono>
#include <optional>

#include <nlohmann/json.hpp>

#include "app/app.h"
#include "state/capture_pause.h"
#include "util/result.h"

namespace shiye {

// The longest timed pause: a week. Anything longer is a pause until resumed.
inline constexpr std::chrono::minutes kMaxCapturePause{7 * 24 * 60};

// Pausing and resuming the recording of the clipboard, for the commands, the
// tray and the capture loop alike. Each change is announced to the page and
// the tray as the event "capture-status" with capture_status_json as payload.
// Pauses and resumes run on the thread of save_settings (the desktop's GUI
// thread), since a pause until resumed is written to settings.json.

// Pauses for `minutes` (1 up to kMaxCapturePause), or until resumed when
// none: that one is written to settings.json first, and a failed write
// changes nothing.
Result<CapturePause::State> pause_capture(App& app, std::optional<std::chrono::minutes> minutes);

// Ends any pause. The text on the clipboard now is not recorded: only copies
// made after this call are.
Result<CapturePause::State> resume_capture(App& app);

CapturePause::State capture_status(const App& app);

// Follows a pause "until resumed" set or ended by another process on the
// same data folder (shiye-cli writes it to settings.json): `stored_paused` is
// the file's capturePaused. Nothing happens when it agrees with this process.
void follow_stored_pause(App& app, bool stored_paused);

// {"paused": bool, "until": local time text or null, "untilResume": bool}.
nlohmann::ordered_json capture_status_json(const CapturePause::State& state);

// Sends "capture-status" with the state as of now.
void emit_capture_status(const App& app);

}  // namespace shiye
