#include <spdlog/spdlog.h>

#include "commands/registry.h"
#include "platform/apply_hotkey.h"
#include "privacy/secret_detectors.h"
#include "settings/settings.h"
#include "util/logging.h"
#include "util/text.h"

namespace shiye {
namespace {

// Only the length in bytes and the presence of a colon are checked; a time
// that can never match the clock is the user's choice.
bool looks_like_hh_mm(std::string_view text) {
  const std::string_view t = trim(text);
  return t.size() == 5 && t.find(':') != std::string_view::npos;
}

// A day: longer than that is as good as never, which 0 already says.
constexpr std::uint64_t kMaxWindowReleaseMinutes = 1440;

// Below 1024 tokens not even the instructions of a report fit; above ten
// million is a typo.
constexpr std::uint64_t kMinContextTokens = 1024;
constexpr std::uint64_t kMaxContextTokens = 10'000'000;
// An hour: a model that has not started answering by then will not.
constexpr std::uint64_t kMaxFirstByteTimeoutSec = 3600;

Status validate(const Settings& s) {
  if (!looks_like_hh_mm(s.summary_time)) {
    return fail("汇总时间格式应为 HH:MM");
  }
  if (!looks_like_hh_mm(s.weekly_summary_time)) {
    return fail("每周汇总时间格式应为 HH:MM");
  }
  if (s.weekly_summary_day < 1 || s.weekly_summary_day > 7) {
    return fail("每周汇总星期应为 1（周一）至 7（周日）");
  }
  if (s.window_release_minutes > kMaxWindowReleaseMinutes) {
    return fail("窗口释放时间应为 0（从不）至 1440 分钟");
  }
  if (s.context_tokens != 0 &&
      (s.context_tokens < kMinContextTokens || s.context_tokens > kMaxContextTokens)) {
    return fail("上下文长度应为 0（自动）或 1024 至 10000000 个 token");
  }
  if (s.ai_first_byte_timeout_sec > kMaxFirstByteTimeoutSec) {
    return fail("首字节等待时间应为 0（自动）至 3600 秒");
  }
  if (s.theme != "dark" && s.theme != "light" && s.theme != "system") {
    return fail("主题必须是 dark / light / system");
  }
  // Before anything is applied: a pattern that fails here would otherwise be
  // left out of every capture pass without the user hearing of it.
  SHIYE_TRY(check_detector_ids(s.secret_detectors_off));
  SHIYE_TRY(check_secret_patterns(s.secret_patterns));
  return {};
}

// The secret keys, windowReleaseMinutes, the sync keys and the local-model
// keys are newer than the
// sixteen the interface's settings began with. A page or script written
// before them sends its whole object without them; decoding would take the
// defaults and so turn every detector back on, drop the user's patterns, put
// the window's release back to three minutes and switch sync off. A key left
// out keeps what is set instead.
void keep_unsent_newer_keys(const nlohmann::json& sent, const Settings& current,
                            Settings& settings) {
  if (!sent.contains("secretDetectorsOff")) {
    settings.secret_detectors_off = current.secret_detectors_off;
  }
  if (!sent.contains("secretPatterns")) {
    settings.secret_patterns = current.secret_patterns;
  }
  if (!sent.contains("windowReleaseMinutes")) {
    settings.window_release_minutes = current.window_release_minutes;
  }
  if (!sent.contains("syncFolder")) {
    settings.sync_folder = current.sync_folder;
  }
  if (!sent.contains("deviceName")) {
    settings.device_name = current.device_name;
  }
  if (!sent.contains("reportDevice")) {
    settings.report_device = current.report_device;
  }
  if (!sent.contains("apiKeyOptional")) {
    settings.api_key_optional = current.api_key_optional;
  }
  if (!sent.contains("contextTokens")) {
    settings.context_tokens = current.context_tokens;
  }
  if (!sent.contains("aiFirstByteTimeoutSec")) {
    settings.ai_first_byte_timeout_sec = current.ai_first_byte_timeout_sec;
  }
}

// Launch at login follows the setting on every save, without holding up the
// reply; a failure is only logged. The changes run one at a time in the order
// of the saves, so quick saves that flip the switch end as the last one says.
void apply_launch_at_login(App& app, bool enable) {
  auto service = app.services->launch_at_login;
  if (!service) {
    return;
  }
  app.ordered_jobs->post([service, enable] {
    const Status status = enable ? service->enable() : service->disable();
    if (!status.ok()) {
      log_commands()->warn("开机自启设置失败: {}", status.error());
    }
  });
}

Result<ordered_json> get_settings(App& app, const Args&) {
  return settings_to_json(app.state->settings_copy());
}

Result<ordered_json> save_settings(App& app, const Args& args) {
  SHIYE_ASSIGN(const nlohmann::json* value, args.value("settings"));
  auto decoded = settings_from_json(*value);
  if (!decoded.ok()) {
    return args.invalid("settings", decoded.error());
  }
  Settings settings = std::move(decoded).value();
  keep_unsent_newer_keys(*value, app.state->settings_copy(), settings);
  SHIYE_TRY(validate(settings));
  // The pause has its own commands; a page that sends back an older copy of
  // the record must not end or start one.
  settings.capture_paused = app.state->settings_copy().capture_paused;
  SHIYE_TRY(apply_hotkey(*app.services->hotkey, settings.hotkey));
  SHIYE_TRY(save_settings_file(settings, app.state->settings_path));
  apply_launch_at_login(app, settings.autostart);
  {
    std::lock_guard lock(app.state->settings_mutex);
    app.state->settings = std::move(settings);
  }
  // The tray applies one setting itself (the window's release); this is how
  // it hears of a save.
  app.services->events->emit("settings-saved", nullptr);
  return ordered_json(nullptr);
}

// Copied texts kept out as likely secrets since start, per detector id.
Result<ordered_json> skipped_secrets(App& app, const Args&) {
  ordered_json out = ordered_json::object();
  for (const SecretDetector detector : kSecretDetectors) {
    out[std::string(detector_id(detector))] = app.state->skipped_secrets.of(detector);
  }
  return out;
}

}  // namespace

void register_settings_commands(CommandTable& table) {
  table.emplace("get_settings", CommandSpec{RunsOn::kExecutor, get_settings});
  table.emplace("save_settings", CommandSpec{RunsOn::kGuiThread, save_settings});
  table.emplace("skipped_secrets", CommandSpec{RunsOn::kExecutor, skipped_secrets});
}

}  // namespace shiye
