/*
 * Tests how settings are decoded, written and saved, and how the home, documents and data folders
 * are found. Text goes through settings_from_text, which reports an error naming the key, while
 * files go through load_or_default, which turns failures into default settings and a first-run
 * flag. Saving is checked from the outside: file text, permission bits, and what is left in the
 * folder afterwards. The folder tests steer the lookup only through HOME and XDG_CONFIG_HOME, so
 * those must be set before the call under test.
 */
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include "settings/paths.h"
#include "settings/settings.h"
#include "test_support.h"
#include "util/atomic_file.h"

namespace shiye {
namespace {

namespace fs = std::filesystem;
using shiye::testing::read_text;
using shiye::testing::ScopedEnv;
using shiye::testing::TempDir;

// Collects what is logged on the settings logger during one test.
class LogCapture {
 public:
  // The logger lives in spdlog's global registry, so it is looked up before one is made:
  // registering a second logger under the same name throws.
  LogCapture() {
    sink_ = std::make_shared<spdlog::sinks::ostream_sink_mt>(stream_);
    // The pattern is level and message only, so a captured line reads like "warning settings ..."
    // and can be compared without a time or a logger name.
    sink_->set_pattern("%l %v");
    logger_ = spdlog::get("shiye_lib::settings");
    if (!logger_) {
      logger_ = std::make_shared<spdlog::logger>("shiye_lib::settings");
      spdlog::register_logger(logger_);
      owned_ = true;
    }
    // The old level is kept for the destructor. Setting info makes sure that info lines and
    // warnings reach the sink even if the logger was set to something quieter.
    old_level_ = logger_->level();
    logger_->set_level(spdlog::level::info);
    logger_->sinks().push_back(sink_);
  }
  ~LogCapture() {
    // The sink holds a reference to stream_, so it has to leave the logger before this object
    // goes. A logger that outlives the capture would otherwise write into a destroyed stream.
    auto& sinks = logger_->sinks();
    std::erase(sinks, sink_);
    logger_->set_level(old_level_);
    // Only a logger registered by this object is dropped. One that was already there stays in the
    // registry with its other sinks untouched.
    if (owned_) {
      spdlog::drop("shiye_lib::settings");
    }
  }
  // Returns everything logged since construction. Reading does not clear the stream, so a test
  // that needs a fresh start makes a new LogCapture.
  std::string text() {
    logger_->flush();
    return stream_.str();
  }

 private:
  // Declared before sink_, which refers to it, so that it is built first and destroyed last.
  std::ostringstream stream_;
  std::shared_ptr<spdlog::sinks::ostream_sink_mt> sink_;
  std::shared_ptr<spdlog::logger> logger_;
  spdlog::level::level_enum old_level_ = spdlog::level::info;
  bool owned_ = false;
};

// Replaces any earlier content of the file. The stream closes on return, so the code under test
// can read the file straight after the call.
void write_text(const fs::path& file, const std::string& text) {
  std::ofstream out(file, std::ios::binary);
  out << text;
}

// Masks off the file type and keeps the permission bits with set-user, set-group and sticky. A
// regular file with st_mode 0100600 gives 0600.
unsigned mode_of(const fs::path& p) {
  struct stat info {};
  EXPECT_EQ(::stat(p.c_str(), &info), 0) << p;
  return info.st_mode & 07777;
}

// The prompt templates are long, so each is checked by its opening, one passage from the middle
// and its ending, where the placeholders stand. The other values are compared whole.
TEST(SettingsTest, DefaultsAreThoseOfAFreshInstall) {
  const Settings s;
  EXPECT_EQ(s.api_key, "");
  EXPECT_EQ(s.base_url, "https://api.openai.com/v1");
  EXPECT_EQ(s.model, "gpt-4o-mini");
  EXPECT_EQ(s.summary_time, "00:15");
  EXPECT_EQ(s.idle_threshold_min, 5u);
  EXPECT_EQ(s.markdown_dir, "");
  EXPECT_EQ(s.hotkey, "CommandOrControl+Alt+Space");
  EXPECT_FALSE(s.autostart);
  EXPECT_TRUE(s.ai_answer_enabled);
  EXPECT_EQ(s.poll_interval_ms, 500u);
  EXPECT_EQ(s.theme, "light");
  EXPECT_EQ(s.weekly_summary_day, 1);
  EXPECT_EQ(s.weekly_summary_time, "00:15");
  EXPECT_EQ(s.dedup_scope, "day");
  EXPECT_EQ(s.window_release_minutes, 3u);
  EXPECT_FALSE(s.capture_paused);
  EXPECT_TRUE(s.secret_detectors_off.empty());
  EXPECT_TRUE(s.secret_patterns.empty());
  EXPECT_TRUE(s.prompt_template.starts_with("你是「拾页」的每日汇总助手。"));
  EXPECT_TRUE(s.prompt_template.ends_with("\n\n日期：{date}\n当日条目：\n{entries}"));
  EXPECT_NE(s.prompt_template.find(
                "（标签：`#标签`）——一句话摘要；空分类不出现。\n3. 最后写「值得回看」"),
            std::string::npos);
  EXPECT_TRUE(s.weekly_prompt_template.starts_with("你是「拾页」的每周汇总助手。"));
  EXPECT_TRUE(
      s.weekly_prompt_template.ends_with("\n\n周次：{week}（{range}）\n本周条目：\n{entries}"));
  EXPECT_NE(s.weekly_prompt_template.find("3. 最后写「下周值得关注」，挑 1-3 条"),
            std::string::npos);
}

TEST(SettingsTest, FileTextIsPrettyUtf8WithKeysInFixedOrderAndNoFinalLineBreak) {
  Settings s;
  s.api_key = "sk-拾页";
  const std::string text = settings_file_text(s);
  EXPECT_TRUE(text.starts_with("{\n  \"apiKey\": \"sk-拾页\",\n  \"baseUrl\": "));
  // Matching up to the closing brace also shows that no line break follows it. Empty lists stay on
  // one line as [].
  EXPECT_TRUE(
      text.ends_with("  \"dedupScope\": \"day\",\n  \"windowReleaseMinutes\": 3,\n"
                     "  \"syncFolder\": \"\",\n  \"deviceName\": \"\",\n  \"reportDevice\": \"\",\n"
                     "  \"apiKeyOptional\": false,\n  \"contextTokens\": 0,\n"
                     "  \"aiFirstByteTimeoutSec\": 0,\n"
                     "  \"capturePaused\": false,\n"
                     "  \"secretDetectorsOff\": [],\n  \"secretPatterns\": []\n}"));
  EXPECT_NE(text.find("你是「拾页」"), std::string::npos);
  // Line breaks inside a template have to be written as a backslash and an n, because JSON allows
  // no raw line break within a string.
  EXPECT_NE(text.find("\\n\\n要求："), std::string::npos);

  // ordered_json keeps the keys in file order. The plain json type sorts them by name, which would
  // hide a change of order.
  const auto parsed = nlohmann::ordered_json::parse(text);
  std::vector<std::string> keys;
  for (const auto& item : parsed.items()) {
    keys.push_back(item.key());
  }
  const std::vector<std::string> expected = {"apiKey",
                                             "baseUrl",
                                             "model",
                                             "summaryTime",
                                             "idleThresholdMin",
                                             "markdownDir",
                                             "promptTemplate",
                                             "hotkey",
                                             "autostart",
                                             "aiAnswerEnabled",
                                             "pollIntervalMs",
                                             "theme",
                                             "weeklySummaryDay",
                                             "weeklySummaryTime",
                                             "weeklyPromptTemplate",
                                             "dedupScope",
                                             "windowReleaseMinutes",
                                             "syncFolder",
                                             "deviceName",
                                             "reportDevice",
                                             "apiKeyOptional",
                                             "contextTokens",
                                             "aiFirstByteTimeoutSec",
                                             "capturePaused",
                                             "secretDetectorsOff",
                                             "secretPatterns"};
  EXPECT_EQ(keys, expected);
  // The parser classes a non-negative whole number as unsigned, so this holds for 1 but would fail
  // for 1.0 or "1".
  EXPECT_TRUE(parsed["weeklySummaryDay"].is_number_unsigned());
}

// Each field gets a value that differs from its default. A field forgotten by the writer or by the
// reader then comes back as the default and breaks the comparison at the end.
TEST(SettingsTest, EveryFieldSurvivesTheFile) {
  Settings s;
  s.api_key = "sk-test";
  s.base_url = "http://127.0.0.1:9/v1";
  s.model = "m";
  s.summary_time = "23:59";
  // This is 2^64 - 1, the largest unsigned 64-bit value. It would lose digits if it passed through
  // a double on the way.
  s.idle_threshold_min = 18446744073709551615u;
  s.markdown_dir = "/tmp/报告";
  s.prompt_template = "日 {date}";
  s.hotkey = "Ctrl+K";
  s.autostart = true;
  s.ai_answer_enabled = false;
  s.poll_interval_ms = 0;
  s.theme = "system";
  // The largest day the reader accepts; 256 is refused in the table of undecodable values.
  // Decoding checks that the number fits, not that it names a weekday.
  s.weekly_summary_day = 255;
  s.weekly_summary_time = "1:05";
  s.weekly_prompt_template = "";
  s.dedup_scope = "all";
  s.window_release_minutes = 0;
  s.sync_folder = "/media/同步";
  s.device_name = "书房";
  s.report_device = "0123456789abcdef0123456789abcdef";
  s.api_key_optional = true;
  s.context_tokens = 10'000'000;
  s.ai_first_byte_timeout_sec = 3600;
  s.capture_paused = true;
  s.secret_detectors_off = {"card", "jwt"};
  // These entries need escaping for backslashes and quotes, and the empty one shows that blank
  // list items are kept rather than dropped.
  s.secret_patterns = {"(?i)密码[:：]\\s*\\S+", "", "\"quoted\""};
  const auto back = settings_from_text(settings_file_text(s));
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(back.value(), s);
}

// A misspelt key such as "themme" is not matched to a near name, and a nested unknown value is
// skipped whatever its type. Comparing with a default Settings that has only the theme changed
// covers the remaining fields at once.
TEST(SettingsTest, MissingKeysTakeDefaultsAndUnknownKeysAreIgnored) {
  const auto s = settings_from_text(R"({"theme":"dark","themme":"x","extra":{"a":[1.5]}})");
  ASSERT_TRUE(s.ok()) << s.error();
  Settings expected;
  expected.theme = "dark";
  EXPECT_EQ(s.value(), expected);
  EXPECT_EQ(settings_from_text("{}").value(), Settings{});
}

// Decoding is strict. 5.0 and 1e3 are refused although they are whole, because JSON parsing types
// them as floating point, and 18446744073709551616 is one more than 64 bits hold. Null does not
// count as a missing key, numbers do not stand in for booleans, and a key given twice is an error
// even when both values would be valid.
TEST(SettingsTest, UndecodableValuesNameTheKey) {
  struct Case {
    const char* text;
    const char* key;
  } cases[] = {
      {R"({"idleThresholdMin": -1})", "idleThresholdMin"},
      {R"({"idleThresholdMin": 5.0})", "idleThresholdMin"},
      {R"({"idleThresholdMin": "5"})", "idleThresholdMin"},
      {R"({"pollIntervalMs": 1e3})", "pollIntervalMs"},
      {R"({"pollIntervalMs": 18446744073709551616})", "pollIntervalMs"},
      {R"({"weeklySummaryDay": 300})", "weeklySummaryDay"},
      {R"({"weeklySummaryDay": 256})", "weeklySummaryDay"},
      {R"({"windowReleaseMinutes": -1})", "windowReleaseMinutes"},
      {R"({"windowReleaseMinutes": 3.0})", "windowReleaseMinutes"},
      {R"({"windowReleaseMinutes": "3"})", "windowReleaseMinutes"},
      {R"({"windowReleaseMinutes": null})", "windowReleaseMinutes"},
      {R"({"syncFolder": null})", "syncFolder"},
      {R"({"deviceName": 7})", "deviceName"},
      {R"({"reportDevice": []})", "reportDevice"},
      {R"({"apiKeyOptional": "yes"})", "apiKeyOptional"},
      {R"({"contextTokens": -1})", "contextTokens"},
      {R"({"contextTokens": 8192.5})", "contextTokens"},
      {R"({"aiFirstByteTimeoutSec": null})", "aiFirstByteTimeoutSec"},
      {R"({"autostart": 1})", "autostart"},
      {R"({"aiAnswerEnabled": "true"})", "aiAnswerEnabled"},
      {R"({"capturePaused": 0})", "capturePaused"},
      {R"({"capturePaused": null})", "capturePaused"},
      {R"({"model": null})", "model"},
      {R"({"theme": ["dark"]})", "theme"},
      {R"({"apiKey": 12})", "apiKey"},
      {R"({"theme": "dark", "theme": "light"})", "theme"},
      {R"({"secretDetectorsOff": "card"})", "secretDetectorsOff"},
      {R"({"secretDetectorsOff": [1]})", "secretDetectorsOff"},
      {R"({"secretDetectorsOff": null})", "secretDetectorsOff"},
      {R"({"secretPatterns": {"a": "b"}})", "secretPatterns"},
      {R"({"secretPatterns": ["ok", null]})", "secretPatterns"},
  };
  for (const auto& c : cases) {
    const auto s = settings_from_text(c.text);
    ASSERT_FALSE(s.ok()) << c.text;
    // The backquotes around the key make sure that the whole name is reported, not just a longer
    // word that happens to contain it.
    EXPECT_NE(s.error().find(std::string("`") + c.key + "`"), std::string::npos)
        << c.text << " -> " << s.error();
  }
}

// A settings.json written before windowReleaseMinutes existed keeps every
// value it holds and lets the window go after the default three minutes.
TEST(SettingsTest, FileFromBeforeTheReleaseSettingLoadsWithTheDefault) {
  TempDir dir;
  const fs::path file = dir.path() / "settings.json";
  Settings older;
  older.theme = "dark";
  older.poll_interval_ms = 800;
  // The old file is made from today's output with one key taken away, so it keeps up when other
  // keys are added. older still has the default release time, which is why the loaded settings
  // must equal it.
  auto text = settings_to_json(older);
  text.erase("windowReleaseMinutes");
  write_text(file, text.dump(2));
  const auto [s, first_run] = load_or_default(file);
  EXPECT_FALSE(first_run);
  EXPECT_EQ(s, older);
  EXPECT_EQ(s.window_release_minutes, 3u);
}

// Covers empty text, valid JSON that is not an object, an unclosed object, a key without a value
// and a second value after the first. The last check passes a parsed array directly, so the
// refusal cannot come from the parser alone.
TEST(SettingsTest, NonObjectsAndBrokenJsonAreUndecodable) {
  for (const char* text : {"", "[]", "null", "\"x\"", "{", "{\"theme\":}", "not json", "{} {}"}) {
    EXPECT_FALSE(settings_from_text(text).ok()) << text;
  }
  EXPECT_FALSE(settings_from_json(nlohmann::json::array()).ok());
}

TEST(SettingsTest, BoundaryNumbersDecode) {
  EXPECT_EQ(settings_from_text(R"({"weeklySummaryDay": 0})")->weekly_summary_day, 0);
  EXPECT_EQ(settings_from_text(R"({"weeklySummaryDay": 255})")->weekly_summary_day, 255);
  EXPECT_EQ(settings_from_text(R"({"idleThresholdMin": 0})")->idle_threshold_min, 0u);
  // Negative zero is accepted because its value is zero; it is negative values, not the minus
  // sign, that are refused.
  EXPECT_EQ(settings_from_text(R"({"idleThresholdMin": -0})")->idle_threshold_min, 0u);
}

// Each text fails at a different point: another field is bad, the string is cut off, the key is
// not quoted, the string holds a raw line break, or the key appears twice. JSON parser messages
// usually quote the text read last, so passing such a message on unchanged would put the key into
// the error.
TEST(SettingsTest, ErrorsNeverRepeatTheApiKey) {
  const std::string secret = "sk-VERYSECRET";
  const std::string texts[] = {
      R"({"apiKey": ")" + secret + R"(", "idleThresholdMin": -1})",
      R"({"apiKey": ")" + secret,  // cut off inside the string
      R"({"apiKey": )" + secret + "}",
      R"({"apiKey": ")" + secret + "\n\"}",  // raw line break inside the string
      R"({"apiKey": ")" + secret + R"(", "apiKey": "x"})",
  };
  for (const auto& text : texts) {
    const auto s = settings_from_text(text);
    ASSERT_FALSE(s.ok()) << text;
    // Both the middle and the prefix of the key are searched for, since a message might quote only
    // a fragment of it.
    EXPECT_EQ(s.error().find("VERYSECRET"), std::string::npos) << s.error();
    EXPECT_EQ(s.error().find("sk-"), std::string::npos) << s.error();
  }
}

TEST(SettingsTest, PartialFileLoadsWithoutFirstRunOrWarning) {
  TempDir dir;
  const fs::path file = dir.path() / "settings.json";
  write_text(file, R"({"theme":"dark"})");
  LogCapture log;
  const auto [s, first_run] = load_or_default(file);
  EXPECT_FALSE(first_run);
  Settings expected;
  expected.theme = "dark";
  EXPECT_EQ(s, expected);
  EXPECT_EQ(log.text(), "");
  // Loading must not write the file back, even though many keys are missing from it.
  EXPECT_EQ(read_text(file), R"({"theme":"dark"})");
}

TEST(SettingsTest, UndecodableFileGivesDefaultsAndOneWarning) {
  const std::string bad[] = {
      R"({"idleThresholdMin": -1})",           R"({"weeklySummaryDay": 300})",
      R"({"theme": "dark", "theme": "dark"})", "not json at all",
      R"({"pollIntervalMs": 500.0})",
  };
  for (const auto& text : bad) {
    TempDir dir;
    const fs::path file = dir.path() / "settings.json";
    // Puts a key in front of each bad text. The text's own opening brace is dropped, so
    // {"idleThresholdMin": -1} becomes {"apiKey":"sk-hidden","idleThresholdMin": -1}; the text
    // without a brace is appended whole and breaks the JSON after the key.
    write_text(file, R"({"apiKey":"sk-hidden",)" + text.substr(text.starts_with("{") ? 1 : 0));
    LogCapture log;
    const auto [s, first_run] = load_or_default(file);
    EXPECT_TRUE(first_run) << text;
    // One bad value discards the whole file: the valid apiKey in front of it is not kept either.
    EXPECT_EQ(s, Settings{}) << text;
    const std::string logged = log.text();
    EXPECT_TRUE(logged.starts_with("warning settings 解析失败: ")) << logged;
    EXPECT_NE(logged.find("，使用默认值\n"), std::string::npos) << logged;
    // The first line break must be the last character, which proves that exactly one line was
    // logged.
    EXPECT_EQ(logged.find('\n'), logged.size() - 1) << logged;
    EXPECT_EQ(logged.find("sk-hidden"), std::string::npos) << logged;
  }
}

// A file that cannot be read as text counts as a first run without a warning, unlike one that is
// read but does not decode. The three cases are a missing file, bytes that are not UTF-8 and a
// folder in place of the file.
TEST(SettingsTest, UnreadableFileIsAQuietFirstRun) {
  TempDir dir;
  const fs::path not_utf8 = dir.path() / "latin1.json";
  // Byte 0xe9 is é in Latin-1. In UTF-8 it opens a three-byte sequence, which the quote after it
  // cannot continue.
  write_text(not_utf8, "{\"theme\":\"caf\xe9\"}");
  const fs::path paths[] = {dir.path() / "missing.json", not_utf8, dir.path()};
  for (const auto& file : paths) {
    LogCapture log;
    const auto [s, first_run] = load_or_default(file);
    EXPECT_TRUE(first_run) << file;
    EXPECT_EQ(s, Settings{}) << file;
    EXPECT_EQ(log.text(), "") << file;
  }
}

// Both missing folder levels must come out as 0700, not just the innermost one. The folder listing
// then shows that settings.json is the only thing left behind.
TEST(SettingsTest, SaveWritesOwnerOnlyFileThroughTemporaryAndCreatesPrivateFolders) {
  TempDir dir;
  const fs::path folder = dir.path() / "a" / "b";
  const fs::path file = folder / "settings.json";
  Settings s;
  s.api_key = "sk-x";
  ASSERT_TRUE(save_settings_file(s, file).ok());
  EXPECT_EQ(read_text(file), settings_file_text(s));
  EXPECT_EQ(mode_of(file), 0600u);
  EXPECT_EQ(mode_of(dir.path() / "a"), 0700u);
  EXPECT_EQ(mode_of(folder), 0700u);
  EXPECT_EQ(shiye::testing::file_names(folder), std::vector<std::string>{"settings.json"});

  // An existing world-readable file is replaced by an owner-only one.
  fs::permissions(file, fs::perms::all);
  ASSERT_TRUE(save_settings_file(Settings{}, file).ok());
  EXPECT_EQ(mode_of(file), 0600u);
  EXPECT_EQ(load_or_default(file).first, Settings{});
}

// Unknown keys are ignored on loading and have no place in Settings, so the next save loses them
// while known values stay.
TEST(SettingsTest, SaveDropsUnknownKeys) {
  TempDir dir;
  const fs::path file = dir.path() / "settings.json";
  write_text(file, R"({"modle":"typo","model":"m"})");
  auto [s, first_run] = load_or_default(file);
  ASSERT_FALSE(first_run);
  ASSERT_TRUE(save_settings_file(s, file).ok());
  const std::string text = read_text(file);
  EXPECT_EQ(text.find("modle"), std::string::npos);
  // The space after the colon shows that the file was written anew, since the original text had
  // none.
  EXPECT_NE(text.find("\"model\": \"m\""), std::string::npos);
}

TEST(SettingsTest, FailedRenameKeepsTargetAndRemovesTemporaryFile) {
  TempDir dir;
  // A non-empty folder in place of the file cannot be renamed over.
  const fs::path file = dir.path() / "settings.json";
  fs::create_directories(file / "inside");
  const auto status = save_settings_file(Settings{}, file);
  ASSERT_FALSE(status.ok());
  EXPECT_FALSE(status.error().empty());
  EXPECT_TRUE(fs::is_directory(file / "inside"));
  // The blocking folder is the only entry left, so the failed save has cleaned up after itself.
  EXPECT_EQ(shiye::testing::file_names(dir.path()), std::vector<std::string>{"settings.json"});
}

// A regular file stands where the parent folder should be, so the system reports ENOTDIR. The
// error is expected to be the bare system text, with no path or prefix.
TEST(SettingsTest, FailedTemporaryWriteReportsSystemText) {
  TempDir dir;
  const fs::path blocker = dir.path() / "file";
  write_text(blocker, "x");
  const auto status = save_settings_file(Settings{}, blocker / "settings.json");
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error(), "Not a directory");
}

// A set markdown_dir serves daily and weekly reports alike. Otherwise Shiye/daily and Shiye/weekly
// are placed under the documents folder, then under home, then under the current folder. Trimming
// covers the wide space U+3000 but keeps inner spaces, so "rel dir" survives, and a value of
// blanks only counts as empty.
TEST(SettingsTest, ReportFoldersFollowMarkdownDirThenDocumentsThenHome) {
  struct Case {
    std::string markdown_dir;
    Paths paths;
    std::string daily;
    std::string weekly;
  } cases[] = {
      {"  /data/笔记 \t", {"/home/u/Documents", "/home/u"}, "/data/笔记", "/data/笔记"},
      {"\u3000rel dir\u3000", {}, "rel dir", "rel dir"},
      {"", {"/home/u/文档", "/home/u"}, "/home/u/文档/Shiye/daily", "/home/u/文档/Shiye/weekly"},
      {" \n ", {std::nullopt, "/home/u"}, "/home/u/Shiye/daily", "/home/u/Shiye/weekly"},
      {"", {}, "./Shiye/daily", "./Shiye/weekly"},
  };
  for (const auto& c : cases) {
    Settings s;
    s.markdown_dir = c.markdown_dir;
    EXPECT_EQ(resolve_markdown_dir(s, c.paths), c.daily) << c.markdown_dir;
    EXPECT_EQ(resolve_weekly_markdown_dir(s, c.paths), c.weekly) << c.markdown_dir;
  }
}

TEST(PathsTest, DocumentsComeFromXdgUserDirs) {
  TempDir dir;
  // This folder is never created, so the expected paths must come from the variables and the file
  // text alone, without checking that they exist.
  const fs::path home = dir.path() / "home";
  const fs::path config = dir.path() / "config";
  fs::create_directories(config);
  ScopedEnv env;
  env.set("HOME", home.string());
  env.set("XDG_CONFIG_HOME", config.string());

  // The last assignment wins when the key is repeated, an escaped quote is unescaped, and "$HOME/"
  // gives home without the trailing slash. A relative value is ignored, so it ends in the same
  // Documents fallback as a file that lacks the key.
  struct Case {
    std::string file;
    fs::path documents;
  } cases[] = {
      {"# comment\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOCUMENTS_DIR=\"$HOME/文档\"\n",
       home / "文档"},
      {"XDG_DOCUMENTS_DIR=\"/srv/docs\"\n", "/srv/docs"},
      {"XDG_DOCUMENTS_DIR=\"$HOME/a\"\nXDG_DOCUMENTS_DIR=\"$HOME/b\"\n", home / "b"},
      {"XDG_DOCUMENTS_DIR=\"$HOME/my\\\"docs\"\n", home / "my\"docs"},
      {"XDG_DOCUMENTS_DIR=\"$HOME/\"\n", home},
      {"XDG_DOCUMENTS_DIR=\"relative\"\n", home / "Documents"},
      {"XDG_MUSIC_DIR=\"$HOME/Music\"\n", home / "Documents"},
  };
  for (const auto& c : cases) {
    write_text(config / "user-dirs.dirs", c.file);
    const Paths paths = platform_paths();
    EXPECT_EQ(paths.documents, std::optional<fs::path>(c.documents)) << c.file;
    EXPECT_EQ(paths.home, std::optional<fs::path>(home));
  }
  fs::remove(config / "user-dirs.dirs");
  EXPECT_EQ(platform_paths().documents, std::optional<fs::path>(home / "Documents"));
}

// Without XDG_CONFIG_HOME the file is looked for in .config under HOME. Once HOME is gone too,
// both paths are empty rather than guessed.
TEST(PathsTest, UserDirsFileDefaultsToHomeConfig) {
  TempDir dir;
  fs::create_directories(dir.path() / ".config");
  write_text(dir.path() / ".config" / "user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/D\"\n");
  ScopedEnv env;
  env.set("HOME", dir.path().string());
  env.unset("XDG_CONFIG_HOME");
  EXPECT_EQ(platform_paths().documents, std::optional<fs::path>(dir.path() / "D"));
  env.unset("HOME");
  const Paths none = platform_paths();
  EXPECT_FALSE(none.home);
  EXPECT_FALSE(none.documents);
}

// An empty or relative XDG_CONFIG_HOME is treated as if it were not set, so the result falls back
// to .config under HOME. Only when HOME is missing as well does the lookup fail.
TEST(PathsTest, DataDirFollowsXdgConfigHome) {
  ScopedEnv env;
  env.set("HOME", "/home/u");
  env.set("XDG_CONFIG_HOME", "/cfg");
  EXPECT_EQ(data_dir().value(), fs::path("/cfg/com.shiye.desktop"));
  env.set("XDG_CONFIG_HOME", "");
  EXPECT_EQ(data_dir().value(), fs::path("/home/u/.config/com.shiye.desktop"));
  env.set("XDG_CONFIG_HOME", "relative");
  EXPECT_EQ(data_dir().value(), fs::path("/home/u/.config/com.shiye.desktop"));
  env.unset("XDG_CONFIG_HOME");
  EXPECT_EQ(data_dir().value(), fs::path("/home/u/.config/com.shiye.desktop"));
  env.unset("HOME");
  ASSERT_FALSE(data_dir().ok());
  EXPECT_EQ(data_dir().error(), "无法获取数据目录");
}

TEST(PathsTest, DataDirIsCreatedOwnerOnly) {
  TempDir dir;
  const fs::path data = dir.path() / "cfg" / "com.shiye.desktop";
  ASSERT_TRUE(create_data_dir(data).ok());
  EXPECT_EQ(mode_of(data), 0700u);
  // Opens the folder to 0755 so that the second call has something to tighten. An existing data
  // folder is brought back to 0700, whereas report folders keep the mode they have.
  fs::permissions(data, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read |
                            fs::perms::group_exec | fs::perms::others_exec);
  ASSERT_TRUE(create_data_dir(data).ok());
  EXPECT_EQ(mode_of(data), 0700u);

  const fs::path file = dir.path() / "plain";
  write_text(file, "");
  EXPECT_FALSE(create_data_dir(file).ok());
}

}  // namespace
}  // namespace shiye
