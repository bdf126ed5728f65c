#include "capture/capture_control.h"
#include "commands/registry.h"

namespace shiye {
namespace {

// {"minutes": N} or {"untilResume": true}, exactly one of the two.
Result<ordered_json> pause_capture_command(App& app, const Args& args) {
  SHIYE_ASSIGN(const std::optional<std::int64_t> minutes, args.optional_i64("minutes"));
  SHIYE_ASSIGN(const std::optional<bool> until_resume, args.optional_boolean("untilResume"));
  const bool forever = until_resume.value_or(false);
  if (minutes && forever) {
    return fail("minutes 与 untilResume 只能给出一个");
  }
  if (!minutes && !forever) {
    return fail("请给出暂停的分钟数 minutes，或 untilResume: true");
  }
  if (minutes) {
    if (*minutes <= 0 || *minutes > kMaxCapturePause.count()) {
      return fail("暂停时长应为 1 至 " + std::to_string(kMaxCapturePause.count()) + " 分钟");
    }
    // A process that does not read the clipboard (the command-line tool)
    // would forget a timed pause the moment it ends; one until resumed is
    // kept in settings.json, where a running app takes it up.
    if (!app.services->clipboard_snapshot) {
      return fail("定时暂停只能在运行中的拾页里设置；这里可用 untilResume: true");
    }
  }
  SHIYE_ASSIGN(
      const CapturePause::State state,
      pause_capture(app, minutes ? std::optional(std::chrono::minutes(*minutes)) : std::nullopt));
  return capture_status_json(state);
}

Result<ordered_json> resume_capture_command(App& app, const Args&) {
  SHIYE_ASSIGN(const CapturePause::State state, resume_capture(app));
  return capture_status_json(state);
}

Result<ordered_json> capture_status_command(App& app, const Args&) {
  return capture_status_json(capture_status(app));
}

}  // namespace

void register_capture_commands(CommandTable& table) {
  // On the thread of save_settings: both write settings.json, and the tray
  // pauses and resumes from there too.
  table.emplace("pause_capture", CommandSpec{RunsOn::kGuiThread, pause_capture_command});
  table.emplace("resume_capture", CommandSpec{RunsOn::kGuiThread, resume_capture_command});
  table.emplace("capture_status", CommandSpec{RunsOn::kExecutor, capture_status_command});
}

}  // namespace shiye
