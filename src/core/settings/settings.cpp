#include "settings/settings.h"

#include <limits>
#include <memory>
#include <optional>
#include <set>

#include <spdlog/spdlog.h>

#include "app/logging.h"

#include "util/atomic_file.h"
#include "util/json_error.h"
#include "util/text.h"

namespace shiye {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The JSON kind of a value, in the words a reader of a decode error expects.
std::string kind_of(const json& value) {
  switch (value.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return "boolean";
    case json::value_t::string:
      return "string";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
      return "integer";
    case json::value_t::number_float:
      return "floating point";
    case json::value_t::array:
      return "sequence";
    case json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

Error at_key(const std::string& problem, const char* key) {
  return fail(problem + " at key `" + key + "`");
}

// Text values are never repeated in an error: one of them is the API key.
Status decode(const json& object, const char* key, std::string& out) {
  const auto it = object.find(key);
  if (it == object.end()) {
    return {};
  }
  if (!it->is_string()) {
    return at_key("invalid type: " + kind_of(*it) + ", expected a string", key);
  }
  out = it->get<std::string>();
  return {};
}

Status decode(const json& object, const char* key, bool& out) {
  const auto it = object.find(key);
  if (it == object.end()) {
    return {};
  }
  if (!it->is_boolean()) {
    return at_key("invalid type: " + kind_of(*it) + ", expected a boolean", key);
  }
  out = it->get<bool>();
  return {};
}

// A whole non-negative number up to `max`. Numbers are safe to repeat in an
// error and help to find the mistake. Any JSON fraction is refused, even
// 5.0, so that a value is exactly what was written.
Result<std::uint64_t> decode_unsigned(const json& value, const char* key, std::uint64_t max,
                                      const char* expected) {
  const std::string want = std::string(", expected ") + expected;
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    if (number > max) {
      return at_key("invalid value: integer `" + std::to_string(number) + "`" + want, key);
    }
    return number;
  }
  if (value.is_number_integer()) {
    // Only negative numbers and "-0" are stored signed.
    const auto number = value.get<std::int64_t>();
    if (number < 0) {
      return at_key("invalid value: integer `" + std::to_string(number) + "`" + want, key);
    }
    return static_cast<std::uint64_t>(number);
  }
  if (value.is_number_float()) {
    return at_key("invalid type: floating point `" + value.dump() + "`" + want, key);
  }
  return at_key("invalid type: " + kind_of(value) + want, key);
}

Status decode(const json& object, const char* key, std::uint64_t& out) {
  const auto it = object.find(key);
  if (it == object.end()) {
    return {};
  }
  SHIYE_ASSIGN(out, decode_unsigned(*it, key, std::numeric_limits<std::uint64_t>::max(), "u64"));
  return {};
}

Status decode(const json& object, const char* key, std::uint8_t& out) {
  const auto it = object.find(key);
  if (it == object.end()) {
    return {};
  }
  SHIYE_ASSIGN(const std::uint64_t number,
               decode_unsigned(*it, key, std::numeric_limits<std::uint8_t>::max(), "u8"));
  out = static_cast<std::uint8_t>(number);
  return {};
}

// Parses JSON text, refusing a key that appears twice in the outer object:
// the plain parser would silently keep the last one.
Result<json> parse_without_duplicates(std::string_view text) {
  std::set<std::string> seen;
  std::optional<std::string> duplicate;
  const json::parser_callback_t check = [&](int depth, json::parse_event_t event, json& parsed) {
    if (event == json::parse_event_t::key && depth == 1 && !duplicate) {
      auto key = parsed.get<std::string>();
      if (!seen.insert(key).second) {
        duplicate = std::move(key);
      }
    }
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

std::string resolve_report_dir(const Settings& settings, const Paths& paths, const char* leaf) {
  const std::string_view custom = trim(settings.markdown_dir);
  if (!custom.empty()) {
    return std::string(custom);
  }
  const fs::path base = paths.documents ? *paths.documents : paths.home ? *paths.home : ".";
  return (base / "Shiye" / leaf).string();
}

}  // namespace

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
  return out;
}

Result<Settings> settings_from_json(const json& value) {
  if (!value.is_object()) {
    return fail("invalid type: " + kind_of(value) + ", expected struct Settings");
  }
  Settings s;
  SHIYE_TRY(decode(value, "apiKey", s.api_key));
  SHIYE_TRY(decode(value, "baseUrl", s.base_url));
  SHIYE_TRY(decode(value, "model", s.model));
  SHIYE_TRY(decode(value, "summaryTime", s.summary_time));
  SHIYE_TRY(decode(value, "idleThresholdMin", s.idle_threshold_min));
  SHIYE_TRY(decode(value, "markdownDir", s.markdown_dir));
  SHIYE_TRY(decode(value, "promptTemplate", s.prompt_template));
  SHIYE_TRY(decode(value, "hotkey", s.hotkey));
  SHIYE_TRY(decode(value, "autostart", s.autostart));
  SHIYE_TRY(decode(value, "aiAnswerEnabled", s.ai_answer_enabled));
  SHIYE_TRY(decode(value, "pollIntervalMs", s.poll_interval_ms));
  SHIYE_TRY(decode(value, "theme", s.theme));
  SHIYE_TRY(decode(value, "weeklySummaryDay", s.weekly_summary_day));
  SHIYE_TRY(decode(value, "weeklySummaryTime", s.weekly_summary_time));
  SHIYE_TRY(decode(value, "weeklyPromptTemplate", s.weekly_prompt_template));
  SHIYE_TRY(decode(value, "dedupScope", s.dedup_scope));
  return s;
}

Result<Settings> settings_from_text(std::string_view text) {
  SHIYE_ASSIGN(const json value, parse_without_duplicates(text));
  return settings_from_json(value);
}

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
  auto decoded = settings_from_text(text.value());
  if (!decoded.ok()) {
    log_settings()->warn("settings 解析失败: {}，使用默认值", decoded.error());
    return {Settings{}, true};
  }
  return {std::move(decoded).value(), false};
}

Status save_settings_file(const Settings& settings, const fs::path& file) {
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
