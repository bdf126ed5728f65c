/*
 * Starts and ends recording pauses across three places: settings.json, the settings in memory and
 * the live pause state that the capture loop asks on each pass. Pausing and resuming change the
 * file first, then memory, then the live state, and announce the result last, so a failed write
 * ends the sequence before recording is affected. Following another process skips the write, since
 * the file already holds the value. A timed pause exists in the live state alone.
 */
#include "capture/capture_control.h"

#include <mutex>
#include <string>

#include "capture/content_hash.h"
#include "settings/settings.h"

namespace shiye {
namespace {

// Keeps settings.json's capturePaused equal to "paused until resumed": the
// file first, then the copy in memory, so a failed write changes nothing.
Status store_until_resume(App& app, bool until_resume) {
  AppState& state = *app.state;
  Settings settings = state.settings_copy();
  if (settings.capture_paused == until_resume) {
    return {};
  }
  settings.capture_paused = until_resume;
  SHIYE_TRY(save_settings_file(settings, state.settings_path));
  std::lock_guard lock(state.settings_mutex);
  state.settings.capture_paused = until_resume;
  return {};
}

}  // namespace

Result<CapturePause::State> pause_capture(App& app, std::optional<std::chrono::minutes> minutes) {
  // 10080 minutes passes and 10081 is refused; with no value given the check is skipped.
  if (minutes && (*minutes <= std::chrono::minutes::zero() || *minutes > kMaxCapturePause)) {
    return fail("暂停时长应为 1 至 " + std::to_string(kMaxCapturePause.count()) + " 分钟");
  }
  AppState& state = *app.state;
  // A timed pause stores false here, which replaces an earlier pause until resumed.
  SHIYE_TRY(store_until_resume(app, !minutes.has_value()));
  if (minutes) {
    state.capture_pause.pause_until(state.clock->now() + *minutes);
  } else {
    state.capture_pause.pause_until_resume();
  }
  emit_capture_status(app);
  return capture_status(app);
}

namespace {

void resume_from_now(App& app) {
  // The key of what is on the clipboard now travels with the resume, so the loop's next pass marks
  // it as seen instead of recording it.
  std::optional<std::string> current;
  if (const auto& snapshot = app.services->clipboard_snapshot) {
    current = clipboard_content_hash(snapshot->current());
  }
  app.state->capture_pause.resume(std::move(current));
  emit_capture_status(app);
}

}  // namespace

Result<CapturePause::State> resume_capture(App& app) {
  SHIYE_TRY(store_until_resume(app, false));
  resume_from_now(app);
  return capture_status(app);
}

void follow_stored_pause(App& app, bool stored_paused) {
  AppState& state = *app.state;
  {
    std::lock_guard lock(state.settings_mutex);
    // A timed pause leaves this field false, so a stored false agrees here and does not cut that
    // pause short.
    if (state.settings.capture_paused == stored_paused) {
      return;
    }
    state.settings.capture_paused = stored_paused;
  }
  if (stored_paused) {
    state.capture_pause.pause_until_resume();
    emit_capture_status(app);
  } else {
    resume_from_now(app);
  }
}

CapturePause::State capture_status(const App& app) {
  return app.state->capture_pause.state(app.state->clock->now());
}

nlohmann::ordered_json capture_status_json(const CapturePause::State& state) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["paused"] = state.paused;
  out["until"] = state.until ? nlohmann::ordered_json(format_datetime(to_local(*state.until)))
                             : nlohmann::ordered_json(nullptr);
  out["untilResume"] = state.until_resume;
  return out;
}

void emit_capture_status(const App& app) {
  app.services->events->emit("capture-status", capture_status_json(capture_status(app)));
}

}  // namespace shiye
