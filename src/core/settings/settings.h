#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "settings/paths.h"
#include "util/result.h"

namespace shiye {

// Request template of the daily report; {date} and {entries} are filled in
// when the report is made.
inline constexpr std::string_view kDefaultPromptTemplate =
    "你是「拾页」的每日汇总助手。请根据下面提供的当日条目，写一份 Markdown 汇总。\n\n要求：\n1. "
    "顶部写一段「今日总览」（2-4 句话概括今天关注的重点）。\n2. "
    "按固定分类分节（灵感、代码、文章、链接、待办、其他），每节下列出条目：每条格式：**标题**"
    "（标签：`#标签`）——一句话摘要；空分类不出现。\n3. 最后写「值得回看」，挑 1-3 "
    "条最值得回看的条目并说明原因。\n4. "
    "使用中文，不要编造条目里没有的内容。\n\n日期：{date}\n当日条目：\n{entries}";

// Request template of the weekly report; {week}, {range} and {entries} are
// filled in when the report is made.
inline constexpr std::string_view kDefaultWeeklyPromptTemplate =
    "你是「拾页」的每周汇总助手。请根据下面提供的本周条目，写一份 Markdown 周报。\n\n要求：\n1. "
    "顶部写一段「本周总览」（3-5 句话概括本周关注的重点与进展）。\n2. "
    "按固定分类分节（灵感、代码、文章、链接、待办、其他），每节下列出条目：每条格式：**标题**"
    "（标签：`#标签`）——一句话摘要；空分类不出现。\n3. 最后写「下周值得关注」，挑 1-3 "
    "条需要跟进或回看的内容并说明原因。\n4. "
    "使用中文，不要编造条目里没有的内容。\n\n周次：{week}（{range}）\n本周条目：\n{entries}";

// The user's preferences. Field order is the order of the keys in
// settings.json; each JSON key is the camelCase form of the field name.
// Values are taken as stored: checking them is the job of the settings
// command that saves what the interface sends.
struct Settings {
  std::string api_key;  // empty (after trimming) means "no AI"
  std::string base_url = "https://api.openai.com/v1";
  std::string model = "gpt-4o-mini";
  std::string summary_time = "00:15";  // "HH:MM" of the daily report
  std::uint64_t idle_threshold_min = 5;
  std::string markdown_dir;  // empty: the default report folders
  std::string prompt_template = std::string(kDefaultPromptTemplate);
  std::string hotkey = "CommandOrControl+Alt+Space";
  bool autostart = false;
  bool ai_answer_enabled = true;
  std::uint64_t poll_interval_ms = 500;
  std::string theme = "light";
  std::uint8_t weekly_summary_day = 1;  // 1 = Monday … 7 = Sunday
  std::string weekly_summary_time = "00:15";
  std::string weekly_prompt_template = std::string(kDefaultWeeklyPromptTemplate);
  std::string dedup_scope = "day";  // "all", or anything else for per day
  // Minutes the window stays hidden before its process (and the web engine's
  // memory) is let go; 0 keeps it for as long as the app runs.
  std::uint64_t window_release_minutes = 3;
  // Sync between machines (docs/sync.md): the folder a file-sync tool
  // carries ("" = off), this device's name in the group ("" = the host
  // name), and the device that writes the scheduled reports ("" = the
  // group's first device).
  std::string sync_folder;
  std::string device_name;
  std::string report_device;
  // A chat service on the person's own network that needs no key: AI stays
  // on with an empty apiKey and no Authorization header is sent. A service
  // on this machine needs no such switch.
  bool api_key_optional = false;
  // The model's context in tokens: 0 asks the service (its models list, or
  // an Ollama server's model details), else 1024 … 10 000 000 as given.
  std::uint64_t context_tokens = 0;
  // Seconds to wait for the first byte of a reply: 0 means 60, or 300 for a
  // service on this machine, where a cold model first has to load.
  std::uint64_t ai_first_byte_timeout_sec = 0;
  // Recording the clipboard paused until the person resumes it. Changed
  // only by the pause commands; saving the settings keeps it as it is.
  bool capture_paused = false;
  // Ids of the secret detectors turned off ("private-key", "jwt", "token",
  // "card", "custom"); every detector is on by default.
  std::vector<std::string> secret_detectors_off;
  // The user's own patterns (RE2 syntax): a copied text that one of them
  // matches anywhere is not stored.
  std::vector<std::string> secret_patterns;

  bool operator==(const Settings&) const = default;
};

// The twenty-six keys in file order: the twenty-three of the interface's settings,
// then the pause and the two of the secret detectors.
nlohmann::ordered_json settings_to_json(const Settings& settings);

// Decodes a settings object: missing keys take their defaults, unknown keys
// are ignored, a value of the wrong type (including any JSON fraction, even
// 5.0), a negative number or a weeklySummaryDay above 255 fails. Error texts
// name the key but never repeat a text value, so the API key cannot leak
// into a log line.
Result<Settings> settings_from_json(const nlohmann::json& value);

// Decodes JSON text as above; also fails on text that is not JSON and on a
// key given twice in the object.
Result<Settings> settings_from_text(std::string_view text);

// The content of settings.json: two-space indentation, characters outside
// ASCII written as UTF-8, no line break after the closing brace.
std::string settings_file_text(const Settings& settings);

// The settings in `file`, and whether this is a first run (the file could not
// be used, so the caller should write the defaults). Never fails. A file
// that cannot be read (missing, no permission, not UTF-8) is silently a first
// run; one that cannot be decoded is logged as a warning first.
std::pair<Settings, bool> load_or_default(const std::filesystem::path& file);

// Replaces `file` atomically (through a temporary next to it), creating
// missing parent folders owner-only. The file gets mode 0600 because it holds
// the API key in plain text. Errors are the system's error text; on a failed
// rename the temporary file stays.
Status save_settings_file(const Settings& settings, const std::filesystem::path& file);

// Folder for daily reports: the trimmed markdownDir when it is not blank,
// otherwise Documents (else home, else ".") + "Shiye/daily".
std::string resolve_markdown_dir(const Settings& settings, const Paths& paths);

// The same for weekly reports, ending in "Shiye/weekly". A non-blank
// markdownDir is shared by both kinds of report.
std::string resolve_weekly_markdown_dir(const Settings& settings, const Paths& paths);

}  // namespace shiye
