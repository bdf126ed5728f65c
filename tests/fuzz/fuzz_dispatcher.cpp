// Fuzzes argument decoding and the command dispatcher over a real journal in a
// temp directory.
//
// An input is a script of up to kMaxCalls calls separated by lines holding
// only "---". In each call the first line is the command name and the rest is
// the JSON text of its arguments; an empty rest means no arguments, a rest
// that is not JSON skips the call, and JSON that is not an object is sent as
// null, which the dispatcher reads as no arguments. The name "@advance" moves
// the clock by the number of seconds in its JSON text.
//
// Commands that may reach the network or start a program (every task command,
// and open_url) are never run: only their arguments are decoded, the way
// their handlers decode them. Every input starts from the same journal: the
// calls of one input run inside a transaction that is rolled back afterwards.

#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/startup.h"
#include "commands/dispatcher.h"
#include "db/entries.h"
#include "db/rows.h"
#include "db/summaries.h"
#include "fuzz_checks.h"
#include "settings/settings.h"
#include "tasks/date_ranges.h"
#include "util/logging.h"
#include "util/text.h"
#include "winstate/window_state.h"

namespace shiye::fuzz {
namespace {

constexpr std::size_t kMaxCalls = 16;
constexpr std::string_view kSeparator = "\n---\n";
// Ten years either way is enough to reach every reminder and date path.
constexpr std::int64_t kMaxAdvanceSeconds = 10LL * 366 * 24 * 3600;

const LocalDateTime kStart{
    Date{std::chrono::year{2025}, std::chrono::month{3}, std::chrono::day{7}}, TimeOfDay{9, 5, 0}};

// Remembers what copy_text puts on the clipboard; never touches the desktop.
class MemoryClipboard final : public Clipboard {
 public:
  Status write_text(const std::string& text) override {
    text_ = text;
    return {};
  }
  Status write_image(const std::string& png) override {
    text_ = png;
    return {};
  }

 private:
  std::string text_;
};

// A started journal in a fresh temp directory, removed at exit. Platform
// services are in-memory or absent: no hotkey grab, no launch at login, no
// link opener.
class Harness {
 public:
  Harness() {
    std::string templ = (std::filesystem::temp_directory_path() / "shiye-fuzz-XXXXXX").string();
    if (::mkdtemp(templ.data()) == nullptr) {
      __builtin_trap();
    }
    dir_ = templ;
    services_->clipboard = std::make_shared<MemoryClipboard>();
    services_->paths = Paths{dir_ / "Documents", dir_};
    clock_->set_local(kStart);
    auto started = start_data(dir_ / "data", services_, clock_);
    SHIYE_FUZZ_CHECK(started.ok());
    app_ = started->app;
    dispatcher_ = std::make_unique<Dispatcher>(app_);
    // Durability is not under test; syncing every commit would slow each run
    // down to the disk.
    SHIYE_FUZZ_CHECK(app_.state->db->exec("PRAGMA synchronous = OFF;").ok());
    seed_journal();
    settings_ = app_.state->settings_copy();
  }
  ~Harness() {
    dispatcher_.reset();
    app_ = App{};
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  Harness(const Harness&) = delete;
  Harness& operator=(const Harness&) = delete;

  void run(std::string_view script);

 private:
  void seed_journal();
  void begin_input();
  void end_input();
  void call(std::string_view name, const nlohmann::json& args);
  void check_answer(std::string_view name, const nlohmann::json& args, const ordered_json& answer);
  void decode_only(std::string_view name, const nlohmann::json& args);

  std::filesystem::path dir_;
  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
  std::shared_ptr<Services> services_ = std::make_shared<Services>();
  App app_;
  std::unique_ptr<Dispatcher> dispatcher_;
  Settings settings_;
  // SHIYE_FUZZ_TRACE=1 prints every call and its answer, to read what an
  // input does when reproducing a finding.
  bool trace_ = std::getenv("SHIYE_FUZZ_TRACE") != nullptr;
};

// Rows for reads, searches and edits to find: a clipboard entry, an organised
// manual one, a daily and a weekly report. Reminders come from the inputs.
void Harness::seed_journal() {
  db::Connection& conn = *app_.state->db;
  SHIYE_FUZZ_CHECK(
      db::insert_entry(conn, *clock_, "剪贴板里的一段 C++ 代码", "clipboard", true).ok());
  const auto organised =
      db::insert_entry(conn, *clock_, "读完了一篇文章 about fuzzing", "manual", true);
  SHIYE_FUZZ_CHECK(organised.ok() && organised->has_value());
  SHIYE_FUZZ_CHECK(db::mark_processed(conn, *clock_, **organised, "读完了一篇关于模糊测试的文章",
                                      "模糊测试", "文章", R"(["测试","fuzz"])")
                       .ok());
  SHIYE_FUZZ_CHECK(
      db::insert_summary(conn, *clock_, "2025-03-06", "# 日报\n今天写了代码", "").ok());
  SHIYE_FUZZ_CHECK(db::insert_summary(conn, *clock_, "2025-W10", "# 周报\n本周读了文章", "").ok());
}

void Harness::begin_input() {
  clock_->set_local(kStart);
  {
    std::lock_guard lock(app_.state->settings_mutex);
    app_.state->settings = settings_;
  }
  std::error_code ec;
  std::filesystem::remove(app_.window_state_path(), ec);
  SHIYE_FUZZ_CHECK(app_.state->db->exec("BEGIN;").ok());
}

void Harness::end_input() {
  app_.tasks->wait_idle();
  app_.ordered_jobs->wait_idle();
  // A failing statement may have ended the transaction itself; then its
  // changes are already gone or committed, and the journal must be rebuilt.
  if (sqlite3_get_autocommit(app_.state->db->handle()) == 0) {
    SHIYE_FUZZ_CHECK(app_.state->db->exec("ROLLBACK;").ok());
    return;
  }
  SHIYE_FUZZ_CHECK(app_.state->db
                       ->exec("DELETE FROM entries; DELETE FROM summaries; DELETE FROM reminders; "
                              "DELETE FROM entries_fts; DELETE FROM sqlite_sequence;")
                       .ok());
  seed_journal();
}

// Error texts reach toasts, logs and JSON replies, whatever the name or the
// arguments held.
void check_error(const std::string& error) {
  SHIYE_FUZZ_CHECK(!error.empty());
  SHIYE_FUZZ_CHECK(well_formed_utf8(error));
}

void check_wire(const ordered_json& value) {
  const std::string wire = to_wire(value);
  SHIYE_FUZZ_CHECK(well_formed_utf8(wire));
  SHIYE_FUZZ_CHECK(!nlohmann::json::parse(wire, nullptr, false).is_discarded());
}

void Harness::call(std::string_view name, const nlohmann::json& args) {
  auto result = dispatcher_->run(name, args);
  if (trace_) {
    std::fprintf(stderr, "%.*s %s -> %s\n", static_cast<int>(name.size()), name.data(),
                 args.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str(),
                 result.ok() ? to_wire(*result).c_str() : ("ERR " + result.error()).c_str());
  }
  if (!result.ok()) {
    check_error(result.error());
    return;
  }
  check_wire(*result);
  check_answer(name, args, *result);
}

// An optional count argument of a call that succeeded, so it is absent, null
// or a non-negative integer.
std::optional<std::uint64_t> optional_count(const nlohmann::json& args, const char* key) {
  if (!args.is_object()) {
    return std::nullopt;
  }
  const auto it = args.find(key);
  return it != args.end() && it->is_number_integer() ? std::optional(it->get<std::uint64_t>())
                                                     : std::nullopt;
}

// What each command answers must agree with what the journal then holds.
void Harness::check_answer(std::string_view name, const nlohmann::json& args,
                           const ordered_json& answer) {
  const auto read = [this](std::string_view command, const nlohmann::json& read_args) {
    auto value = dispatcher_->run(command, read_args);
    SHIYE_FUZZ_CHECK(value.ok());
    return std::move(value).value();
  };
  if (name == "add_entry") {
    SHIYE_FUZZ_CHECK(read("get_entry", {{"id", answer["id"]}}) == answer);
  } else if (name == "update_entry") {
    const ordered_json row = read("get_entry", {{"id", args["id"]}});
    SHIYE_FUZZ_CHECK(row["title"] == trimmed(args["title"].get<std::string>()));
    SHIYE_FUZZ_CHECK(row["category"] == trimmed(args["category"].get<std::string>()));
    const auto tags = nlohmann::json::parse(row["tags"].get<std::string>(), nullptr, false);
    SHIYE_FUZZ_CHECK(tags.is_array());
    for (const auto& tag : tags) {
      SHIYE_FUZZ_CHECK(tag.is_string() && !tag.get<std::string>().empty());
    }
  } else if (name == "save_settings") {
    const nlohmann::json& sent = args["settings"];
    auto decoded = settings_from_json(sent);
    SHIYE_FUZZ_CHECK(decoded.ok());
    ordered_json expected = settings_to_json(*decoded);
    const ordered_json now = read("get_settings", nullptr);
    // A secret key left out of the object keeps the value it had before.
    for (const char* key : {"secretDetectorsOff", "secretPatterns"}) {
      if (!sent.contains(key)) {
        expected[key] = now[key];
      }
    }
    SHIYE_FUZZ_CHECK(now == expected);
  } else if (name == "save_window_state") {
    auto decoded = window_state_from_json(args["state"]);
    SHIYE_FUZZ_CHECK(decoded.ok() &&
                     read("get_window_state", nullptr) == window_state_to_json(*decoded));
  } else if (name == "add_reminder") {
    const ordered_json listed = read("list_reminders", nullptr);
    SHIYE_FUZZ_CHECK(std::find(listed.begin(), listed.end(), answer) != listed.end());
  } else if (name == "get_tree_stats") {
    // Every entry has one category (none counts as "") and one source.
    for (const char* key : {"byCategory", "bySource"}) {
      std::int64_t sum = 0;
      for (const auto& row : answer[key]) {
        sum += row["count"].get<std::int64_t>();
      }
      SHIYE_FUZZ_CHECK(sum == answer["totalEntries"].get<std::int64_t>());
    }
  } else if (name == "list_entries_filtered") {
    const std::uint64_t limit = optional_count(args, "limit").value_or(20);
    const std::size_t shown = answer["entries"].size();
    SHIYE_FUZZ_CHECK(shown <= limit && shown <= answer["total"].get<std::uint64_t>());
  } else if (name == "search") {
    // A blank query lists the newest entries, and the newest five reports
    // besides.
    const bool blank = trim(args["query"].get<std::string>()).empty();
    const std::uint64_t limit = optional_count(args, "limit").value_or(50);
    const std::uint64_t reports = blank ? 5 : 0;
    SHIYE_FUZZ_CHECK(answer.size() <= limit || answer.size() - limit <= reports);
    for (const auto& hit : answer) {
      SHIYE_FUZZ_CHECK(hit["docType"] == "entry" || hit["docType"] == "summary");
    }
  }
}

// The argument decoding of the commands that are never run.
void Harness::decode_only(std::string_view name, const nlohmann::json& args) {
  static const nlohmann::json kEmpty = nlohmann::json::object();
  const Args decoded(args.is_null() ? kEmpty : args, name);
  const auto check_status = [](const auto& result) {
    if (!result.ok()) {
      check_error(result.error());
    }
  };
  if (name == "ai_search_terms") {
    check_status(decoded.text("query"));
  } else if (name == "open_url") {
    check_status(decoded.text("url"));
  } else if (name == "rerun_summary") {
    const auto key = decoded.text("date");
    check_status(key);
    if (key.ok()) {
      if (const auto week = week_range_from_key(*key)) {
        SHIYE_FUZZ_CHECK(week->first.size() == 10 && week->second.size() == 10);
        SHIYE_FUZZ_CHECK(week->first < week->second);
      }
    }
  } else if (name == "ai_answer") {
    check_status(decoded.text("query"));
    const auto hits = decoded.value("hits");
    check_status(hits);
    if (!hits.ok() || !(*hits)->is_array()) {
      return;
    }
    for (const auto& element : **hits) {
      auto hit = db::search_hit_from_json(element);
      if (hit.ok()) {
        check_wire(db::to_json(*hit));
      } else {
        check_error(decoded.invalid("hits", hit.error()).text);
      }
    }
  }
}

void Harness::run(std::string_view script) {
  begin_input();
  std::size_t calls = 0;
  while (calls < kMaxCalls) {
    const std::size_t end = script.find(kSeparator);
    const std::string_view record = script.substr(0, end);
    const std::size_t newline = record.find('\n');
    const std::string_view name = record.substr(0, newline);
    const std::string_view text =
        newline == std::string_view::npos ? std::string_view() : record.substr(newline + 1);
    auto args = text.empty() ? nlohmann::json() : nlohmann::json::parse(text, nullptr, false);
    if (!args.is_discarded()) {
      if (!args.is_object()) {
        args = nullptr;
      }
      ++calls;
      const CommandSpec* command = dispatcher_->find(name);
      if (name == "@advance") {
        const auto seconds = nlohmann::json::parse(text, nullptr, false);
        const auto limit = static_cast<std::uint64_t>(kMaxAdvanceSeconds);
        const bool in_range =
            seconds.is_number_unsigned()
                ? seconds.get<std::uint64_t>() <= limit
                : seconds.is_number_integer() && seconds.get<std::int64_t>() >= -kMaxAdvanceSeconds;
        if (in_range) {
          clock_->advance(std::chrono::seconds(seconds.get<std::int64_t>()));
        }
      } else if (command != nullptr && (command->runs_on == RunsOn::kTask || name == "open_url")) {
        decode_only(name, args);
      } else {
        call(name, args);
      }
    }
    if (end == std::string_view::npos) {
      break;
    }
    script.remove_prefix(end + kSeparator.size());
  }
  end_input();
}

Harness* harness = nullptr;

}  // namespace
}  // namespace shiye::fuzz

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Local times are those of the journal's users; the tests use the same zone.
  ::setenv("TZ", "Asia/Shanghai", 1);
  ::tzset();
  for (const auto& logger :
       {shiye::log_lib(), shiye::log_settings(), shiye::log_commands(), shiye::log_tasks()}) {
    logger->set_level(spdlog::level::off);
  }
  static shiye::fuzz::Harness harness;
  shiye::fuzz::harness = &harness;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  shiye::fuzz::harness->run(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
