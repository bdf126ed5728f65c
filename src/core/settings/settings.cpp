/*
 * Moves the user's settings between the `Settings` struct, JSON and a file on disk, and works out
 * where reports are written. Loading goes from file bytes through a UTF-8 check and a parse that
 * refuses repeated keys to a field-by-field decode; saving runs the other way and ends in an
 * atomic write. The functions share no state. The encoder and the decoder list the same keys by
 * hand, so a new field must be added to both under one spelling, or its value is lost between a
 * save and the next load.
 */
#include "settings/settings.h"

#include <memory>
#include <optional>
#include <set>

#include <spdlog/spdlog.h>

#include "util/logging.h"

#include "util/atomic_file.h"
#include "util/json_decode.h"
#include "util/json_error.h"
#include "util/text.h"

namespace shiye {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Parses JSON text, refusing a key that appears twice in the outer object:
// the plain parser would silently keep the last one.
Result<json> parse_without_duplicates(std::string_view text) {
  std::set<std::string> seen;
  std::optional<std::string> duplicate;
  const json::parser_callback_t check = [&](int depth, json::parse_event_t event, json& parsed) {
    // The parser reports the outer object's keys at depth 1 and nested ones deeper, so
    // {"a":1,"a":2} is caught while {"x":{"a":1},"y":{"a":2}} passes. Once a duplicate is noted
    // the check stops looking, so the error names the first one.
    if (event == json::parse_event_t::key && depth == 1 && !duplicate) {
      auto key = parsed.get<std::string>();
      if (!seen.insert(key).second) {
        duplicate = std::move(key);
      }
    }
    // False would make the parser drop the element. The callback only observes, so parsing runs to
    // the end, and a syntax error after a duplicate is the one reported.
    return true;
  };
  try {
    json value = json::parse(text.begin(), text.end(), check);
    if (duplicate) {
      return fail("duplicate field `" + *duplicate + "`");
    }
    return value;
  } catch (const json::exception& e) {
    return fail(describe_json_error(e));
  }
}

// `leaf` matters only when markdownDir is blank: with Documents at /home/u/Documents, "weekly"
// gives /home/u/Documents/Shiye/weekly, while a custom folder is returned without it.
std::string resolve_report_dir(const Settings& settings, const Paths& paths, const char* leaf) {
  const std::string_view custom = trim(settings.markdown_dir);
  if (!custom.empty()) {
    return std::string(custom);
  }
  // The last fallback, ".", is relative, so the folder then depends on the process's working
  // directory.
  const fs::path base = paths.documents ? *paths.documents : paths.home ? *paths.home : ".";
  return (base / "Shiye" / leaf).string();
}

}  // namespace

// An ordered_json keeps insertion order, so the sequence of assignments is the layout of the file;
// the plain json type would sort the keys by name.
nlohmann::ordered_json settings_to_json(const Settings& s) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["apiKey"] = s.api_key;
  out["baseUrl"] = s.base_url;
  out["model"] = s.model;
  out["summaryTime"] = s.summary_time;
  out["idleThresholdMin"] = s.idle_threshold_min;
  out["markdownDir"] = s.markdown_dir;
  out["promptTemplate"] = s.prompt_template;
  out["hotkey"] = s.hotkey;
  out["autostart"] = s.autostart;
  out["aiAnswerEnabled"] = s.ai_answer_enabled;
  out["pollIntervalMs"] = s.poll_interval_ms;
  out["theme"] = s.theme;
  out["weeklySummaryDay"] = s.weekly_summary_day;
  out["weeklySummaryTime"] = s.weekly_summary_time;
  out["weeklyPromptTemplate"] = s.weekly_prompt_template;
  out["dedupScope"] = s.dedup_scope;
  out["windowReleaseMinutes"] = s.window_release_minutes;
  out["syncFolder"] = s.sync_folder;
  out["deviceName"] = s.device_name;
  out["reportDevice"] = s.report_device;
  out["apiKeyOptional"] = s.api_key_optional;
  out["contextTokens"] = s.context_tokens;
  out["aiFirstByteTimeoutSec"] = s.ai_first_byte_timeout_sec;
  out["capturePaused"] = s.capture_paused;
  out["secretDetectorsOff"] = s.secret_detectors_off;
  out["secretPatterns"] = s.secret_patterns;
  return out;
}

Result<Settings> settings_from_json(const json& value) {
  // Text such as [] or 5 is valid JSON and gets through the parser; it is turned away here, before
  // any lookup by key.
  if (!value.is_object()) {
    return fail(type_mismatch(value, "struct Settings"));
  }
  // Starts with every default in place, and each decode replaces one. The first failure returns
  // its error instead of `s`, so a half-decoded struct never reaches the caller.
  Settings s;
  SHIYE_TRY(decode_field(value, "apiKey", s.api_key));
  SHIYE_TRY(decode_field(value, "baseUrl", s.base_url));
  SHIYE_TRY(decode_field(value, "model", s.model));
  SHIYE_TRY(decode_field(value, "summaryTime", s.summary_time));
  SHIYE_TRY(decode_field(value, "idleThresholdMin", s.idle_threshold_min));
  SHIYE_TRY(decode_field(value, "markdownDir", s.markdown_dir));
  SHIYE_TRY(decode_field(value, "promptTemplate", s.prompt_template));
  SHIYE_TRY(decode_field(value, "hotkey", s.hotkey));
  SHIYE_TRY(decode_field(value, "autostart", s.autostart));
  SHIYE_TRY(decode_field(value, "aiAnswerEnabled", s.ai_answer_enabled));
  SHIYE_TRY(decode_field(value, "pollIntervalMs", s.poll_interval_ms));
  SHIYE_TRY(decode_field(value, "theme", s.theme));
  SHIYE_TRY(decode_field(value, "weeklySummaryDay", s.weekly_summary_day));
  SHIYE_TRY(decode_field(value, "weeklySummaryTime", s.weekly_summary_time));
  SHIYE_TRY(decode_field(value, "weeklyPromptTemplate", s.weekly_prompt_template));
  SHIYE_TRY(decode_field(value, "dedupScope", s.dedup_scope));
  SHIYE_TRY(decode_field(value, "windowReleaseMinutes", s.window_release_minutes));
  SHIYE_TRY(decode_field(value, "syncFolder", s.sync_folder));
  SHIYE_TRY(decode_field(value, "deviceName", s.device_name));
  SHIYE_TRY(decode_field(value, "reportDevice", s.report_device));
  SHIYE_TRY(decode_field(value, "apiKeyOptional", s.api_key_optional));
  SHIYE_TRY(decode_field(value, "contextTokens", s.context_tokens));
  SHIYE_TRY(decode_field(value, "aiFirstByteTimeoutSec", s.ai_first_byte_timeout_sec));
  SHIYE_TRY(decode_field(value, "capturePaused", s.capture_paused));
  SHIYE_TRY(decode_field(value, "secretDetectorsOff", s.secret_detectors_off));
  SHIYE_TRY(decode_field(value, "secretPatterns", s.secret_patterns));
  return s;
}

// Duplicates have to be caught while parsing: a finished json object holds one value per key, so
// the decoder could no longer see them.
Result<Settings> settings_from_text(std::string_view text) {
  SHIYE_ASSIGN(const json value, parse_without_duplicates(text));
  return settings_from_json(value);
}

// With the default strict handler, dump would throw on a malformed byte. Replacement writes U+FFFD
// instead, which also lets the saved file pass the UTF-8 check on loading.
std::string settings_file_text(const Settings& settings) {
  // Text fields may hold bytes that are not UTF-8 (they come from the
  // interface); replacing them beats failing to save.
  return settings_to_json(settings).dump(2, ' ', false, json::error_handler_t::replace);
}

std::pair<Settings, bool> load_or_default(const fs::path& file) {
  const auto text = read_file(file);
  if (!text.ok() || !is_valid_utf8(text.value())) {
    return {Settings{}, true};
  }
  // Decoding is all or nothing: one negative pollIntervalMs makes the whole result the defaults,
  // valid keys included.
  auto decoded = settings_from_text(text.value());
  if (!decoded.ok()) {
    log_settings()->warn("settings 解析失败: {}，使用默认值", decoded.error());
    return {Settings{}, true};
  }
  return {std::move(decoded).value(), false};
}

Status save_settings_file(const Settings& settings, const fs::path& file) {
  // A bare name such as "settings.json" has an empty parent path, which leaves no folder to
  // create.
  if (file.has_parent_path()) {
    SHIYE_TRY(create_owner_only_directories(file.parent_path()));
  }
  return write_file_atomically(file, settings_file_text(settings),
                               fs::perms::owner_read | fs::perms::owner_write);
}

std::string resolve_markdown_dir(const Settings& settings, const Paths& paths) {
  return resolve_report_dir(settings, paths, "daily");
}

std::string resolve_weekly_markdown_dir(const Settings& settings, const Paths& paths) {
  return resolve_report_dir(settings, paths, "weekly");
}

}  // namespace shiye
