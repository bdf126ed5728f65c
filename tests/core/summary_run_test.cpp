/*
 * Runs daily and weekly reports from stored entries to finished file against a fake chat server. A
 * run with pending entries makes three requests in order: organise the entries, fetch their
 * digests, write the report. With organised entries it makes two, and with no entries, or without
 * a key for a remote service, it makes none. Replies therefore have to be queued in that order
 * before the run. Results are checked in the returned row, the database, the report file and the
 * recorded events.
 */
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "app_fixture.h"
#include "db/entries.h"
#include "db/summaries.h"
#include "fake_chat_server.h"
#include "loop_support.h"
#include "tasks/summary_run.h"

namespace shiye {
namespace {

using nlohmann::json;
using ojson = nlohmann::ordered_json;
using shiye::testing::at;
namespace fs = std::filesystem;

// The system messages are spelled out here and compared exactly with what the server received, so
// a change of wording has to be made in both places.
constexpr const char* kDailySystem =
    "你是「拾页」的每日汇总助手。严格按用户模板生成 Markdown "
    "汇总，输出中文，不要编造条目中不存在的内容。";
constexpr const char* kWeeklySystem =
    "你是「拾页」的每周汇总助手。严格按用户模板生成 Markdown "
    "周报，输出中文，不要编造条目中不存在的内容。";
// Begins with a space because it follows the heading: "# 2025-03-06" plus this text gives "#
// 2025-03-06 汇总" and the note below it.
constexpr const char* kListingNote = " 汇总\n\n> 未配置 API Key，以下为原始条目列表。\n";

using WindowLog = shiye::testing::RecordingShell;

// With a single character as the piece, n counts characters rather than bytes, which is what the
// length limits in these tests are about.
std::string repeat(const std::string& piece, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) {
    out += piece;
  }
  return out;
}

// A file that cannot be opened gives an empty string, so a missing report shows up as a mismatch
// with the expected content.
std::string file_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Sets up a run that would succeed: key, model, server address and report folder are all in place,
// and tests then take away what they need gone. The members declared at the end are ready when the
// constructor body uses them, and dir_ comes from the base class, so reports_ can be built from
// it.
class SummaryRunTest : public shiye::testing::AppFixture {
 protected:
  SummaryRunTest() {
    services_->window = window_;
    auto& settings = app_.state->settings;
    settings.base_url = server_.base_url();
    settings.api_key = "sk-run";
    settings.model = "m";
    settings.markdown_dir = reports_.string();
    services_->sleeper = std::make_shared<testing::InstantSleeper>();
    clock_->set_local(kRunTime);
  }

  // No key for a service elsewhere: the fake's own address is on this
  // machine, where no key is needed, so the run is pointed away from it (it
  // makes no request then).
  void without_key() {
    // Blanks instead of an empty string, so the tests using this helper also show that a key of
    // white space counts as no key.
    app_.state->settings.api_key = " \t ";
    app_.state->settings.base_url = kRemoteBase;
  }
  static constexpr const char* kRemoteBase = "https://chat.example.invalid/v1";

  // Inserts an entry as if copied at `when`; the clock returns to the run time.
  std::int64_t add_entry(const LocalDateTime& when, const std::string& text) {
    // The entry takes its time from the clock, so the clock is moved for the insert and then put
    // back; otherwise the report itself would be dated to the entry's time.
    clock_->set_local(when);
    auto id = db::insert_entry(conn(), *clock_, text, "manual", true);
    clock_->set_local(kRunTime);
    EXPECT_TRUE(id.ok() && id->has_value()) << text;
    // The result is either an error or an optional id, and both levels are checked. On failure the
    // test is already marked as failed and 0 merely stands in for an id.
    return id.ok() && id->has_value() ? **id : 0;
  }

  // Stores the result of organising directly, so the run finds nothing pending for this entry and
  // skips the organise request. Tags are passed as the text of a JSON array. The ASSERT leaves
  // only this helper, not the test that called it.
  void organise(std::int64_t id, const std::string& clean, const std::string& title,
                const std::string& category, const std::string& tags) {
    ASSERT_TRUE(db::mark_processed(conn(), *clock_, id, clean, title, category, tags).ok());
  }

  // Digests map the entry id, written as a string, to its summary, as in {"1": "摘要一"}. An id that
  // is left out gets an empty summary line.
  void push_digests(const json& digests) { server_.push_content(digests.dump()); }
  // Wraps the list in an "items" object. An empty list is a valid reply that changes no entry, so
  // pending entries stay pending.
  void push_items(const json& items) { server_.push_content(json{{"items", items}}.dump()); }

  // A missing row gives an empty optional. A failed read gives the same value but also marks the
  // test as failed, so the two cannot be confused.
  std::optional<db::SummaryRow> stored(const std::string& key) {
    auto row = db::get_summary(conn(), key);
    EXPECT_TRUE(row.ok());
    return row.ok() ? *row : std::nullopt;
  }

  // Each event as "name payload".
  std::vector<std::string> event_texts() {
    // The event list is guarded by its own mutex, which is held for the whole copy.
    std::lock_guard lock(events_->mutex);
    std::vector<std::string> out;
    for (const auto& [name, payload] : events_->events) {
      out.push_back(name + " " + to_wire(payload));
    }
    return out;
  }

  // Every report file written anywhere under the test folder.
  std::vector<std::string> md_files() {
    // Walks the whole test folder rather than reports_, so a report written to a wrong place
    // beneath it is found too.
    std::vector<std::string> out;
    for (const auto& item : fs::recursive_directory_iterator(dir_.path())) {
      if (item.path().extension() == ".md") {
        out.push_back(fs::relative(item.path(), dir_.path()).string());
      }
    }
    return out;
  }

  // A folder setting whose creation fails: its parent is a regular file.
  void break_folder() {
    std::ofstream(dir_.file("plain-file")) << "x";
    app_.state->settings.markdown_dir = dir_.file("plain-file") + "/reports";
  }

  // One day after the day most daily tests report on, and in the middle of week 2025-W10. It fixes
  // the createdAt of a report at 2025-03-07 09:05:00.
  static constexpr LocalDateTime kRunTime = LocalDateTime{
      Date{std::chrono::year{2025}, std::chrono::month{3}, std::chrono::day{7}}, {9, 5, 0}};
  // Only a path at this point. The run has to create the folder.
  fs::path reports_ = dir_.path() / "reports";
  std::shared_ptr<WindowLog> window_ = std::make_shared<WindowLog>();
  shiye::testing::FakeChatServer server_;
};

// Crosses daily and weekly with and without a key. With a key an empty period gets its own short
// text; without one it gets the heading and the note of the plain listing, with no entries below.
TEST_F(SummaryRunTest, EmptyPeriodsNeedNoServiceCall) {
  struct Case {
    bool weekly;
    bool key;
    std::string content;
  } cases[] = {
      {false, true, "# 2025-03-06 汇总\n\n（当天没有记录）\n"},
      {false, false, std::string("# 2025-03-06") + kListingNote},
      {true, true, "# 2025-W10 周汇总\n\n（本周没有记录）\n"},
      {true, false, std::string("# 2025-W10（2025-03-03 ~ 2025-03-09）") + kListingNote},
  };
  // Entries just outside the week (and so the day) must not count.
  add_entry(at(2025, 3, 10, 0, 0, 0), "下周一");
  add_entry(at(2025, 3, 2, 23, 59, 59), "上周日");
  for (const auto& c : cases) {
    app_.state->settings.api_key = c.key ? "sk-run" : "";
    // Key and address change together, because the fake server's local address would work without
    // a key and the plain listing would not be used.
    app_.state->settings.base_url = c.key ? server_.base_url() : kRemoteBase;
    auto row = c.weekly ? run_weekly_summary(app_, "2025-W10", "2025-03-03", "2025-03-09")
                        : run_daily_summary(app_, "2025-03-06");
    ASSERT_TRUE(row.ok()) << row.error();
    const std::string key = c.weekly ? "2025-W10" : "2025-03-06";
    EXPECT_EQ(row->content, c.content) << key << c.key;
    EXPECT_EQ(row->date, key);
    EXPECT_EQ(row->status, "done");
    EXPECT_EQ(row->created_at, "2025-03-07 09:05:00");
    EXPECT_EQ(row->markdown_path, (reports_ / (key + ".md")).string());
    EXPECT_EQ(file_text(row->markdown_path), c.content);
    EXPECT_EQ(stored(key)->content, c.content);
  }
  // Checked after the loop, so it covers all four runs.
  EXPECT_TRUE(server_.requests().empty());
}

// Without a key the report lists raw text, never the cleaned version. The heading is the title if
// there is one, otherwise the first line of the raw text, cut to 30 characters: 31 times 长 becomes
// 30 plus "…", while the body keeps the text in full.
TEST_F(SummaryRunTest, PlainListingKeepsRawTextWholeAndLeavesEntriesAlone) {
  without_key();
  const std::string long_raw = repeat("长", 31) + "\n第二行";
  add_entry(at(2025, 3, 6, 8), "原文一");
  const auto titled = add_entry(at(2025, 3, 6, 9), "原文二");
  organise(titled, "清洗后的文本", "有标题", "代码", "[]");
  const auto untitled = add_entry(at(2025, 3, 6, 10), long_raw);
  organise(untitled, "清洗", "", "灵感", "[]");

  auto row = run_daily_summary(app_, "2025-03-06");
  ASSERT_TRUE(row.ok()) << row.error();
  EXPECT_EQ(row->content, std::string("# 2025-03-06") + kListingNote + "\n## 原文一\n\n原文一\n" +
                              "\n## 有标题\n\n原文二\n" + "\n## " + repeat("长", 30) + "…\n\n" +
                              long_raw + "\n");
  EXPECT_TRUE(server_.requests().empty());
  // Entry 1 is the first one inserted and was not organised by the test. It must still be
  // unprocessed, since a run without a key leaves the organise step out.
  EXPECT_FALSE(db::get_entry(conn(), 1)->value().processed);
}

// A daily template with {date} or {entries} counts as complete, and each occurrence is replaced.
// So "{date}" alone sends just the date and no entries, while a template with neither gets the
// date and entries appended after a blank line, even when it is empty.
TEST_F(SummaryRunTest, DailyTemplateIsFilledOrFollowedByTheDay) {
  const auto id = add_entry(at(2025, 3, 6, 8), "原始一");
  organise(id, "干净内容", "标题一", "代码", R"(["a","b"])");
  const std::string lines =
      "标题：标题一\n分类：代码\n标签：[\"a\",\"b\"]\n摘要：摘要一\n内容：干净内容\n";
  struct Case {
    std::string templ;
    std::string user;
  } cases[] = {
      {"日期 {date}；{date}\n{entries}END", "日期 2025-03-06；2025-03-06\n" + lines + "END"},
      {"{date}", "2025-03-06"},
      {"只写汇总", "只写汇总\n\n日期：2025-03-06\n当日条目：\n" + lines},
      {"", "\n\n日期：2025-03-06\n当日条目：\n" + lines},
  };
  for (const auto& c : cases) {
    app_.state->settings.prompt_template = c.templ;
    push_digests({{std::to_string(id), "摘要一"}});
    server_.push_content("# 日报 " + c.templ);
    // The server keeps the requests of all cases, so the count before the run marks where this one
    // starts: first is the digest request and first + 1 the report.
    const std::size_t first = server_.requests().size();
    auto row = run_daily_summary(app_, "2025-03-06");
    ASSERT_TRUE(row.ok()) << row.error();
    ASSERT_EQ(server_.requests().size(), first + 2) << c.templ;
    EXPECT_EQ(server_.user_message(first + 1), c.user) << c.templ;
    EXPECT_EQ(server_.system_message(first + 1), kDailySystem);
    EXPECT_EQ(row->content, "# 日报 " + c.templ);
    EXPECT_EQ(file_text(row->markdown_path), row->content);
  }
  EXPECT_EQ(server_.requests()[0].authorization, "Bearer sk-run");
}

// Unlike {date} in the daily template, {range} alone does not make the weekly template complete.
// It is then sent as it stands, with week, range and entries appended. Only {week} or {entries}
// turns on the replacement.
TEST_F(SummaryRunTest, WeeklyTemplateNeedsWeekOrEntriesToBeFilled) {
  const auto id = add_entry(at(2025, 3, 6, 8), "原始一");
  organise(id, "干净内容", "标题一", "代码", "[]");
  const std::string lines =
      "日期：2025-03-06\n标题：标题一\n分类：代码\n标签：[]\n摘要：周摘要\n内容：干净内容\n";
  const std::string appended =
      "\n\n周次：2025-W10（2025-03-03 ~ 2025-03-09）\n本周条目：\n" + lines;
  struct Case {
    std::string templ;
    std::string user;
  } cases[] = {
      {"{week}|{range}|{entries}|{week}",
       "2025-W10|2025-03-03 ~ 2025-03-09|" + lines + "|2025-W10"},
      {"范围 {range}", "范围 {range}" + appended},
      {"", appended},
  };
  for (const auto& c : cases) {
    app_.state->settings.weekly_prompt_template = c.templ;
    push_digests({{std::to_string(id), "周摘要"}});
    server_.push_content("# 周报");
    const std::size_t first = server_.requests().size();
    auto row = run_weekly_summary(app_, "2025-W10", "2025-03-03", "2025-03-09");
    ASSERT_TRUE(row.ok()) << row.error();
    EXPECT_EQ(server_.user_message(first + 1), c.user) << c.templ;
    EXPECT_EQ(server_.system_message(first + 1), kWeeklySystem);
    EXPECT_EQ(row->markdown_path, (reports_ / "2025-W10.md").string());
  }
}

// The three entries are one fully organised, one untouched and one whose title and category were
// set to empty text. An empty title falls back to the raw text, but an empty category stays empty;
// only a category that was never set becomes 其他.
TEST_F(SummaryRunTest, EntryLinesFallBackFieldByField) {
  app_.state->settings.prompt_template = "{entries}";
  const auto full = add_entry(at(2025, 3, 6, 8), "原始一");
  organise(full, "干净内容", "标题一", "代码", R"(["a","b"])");
  const auto bare = add_entry(at(2025, 3, 6, 9), "短文本");
  const std::string long_raw = repeat("字", 450);
  const auto blank = add_entry(at(2025, 3, 6, 10), long_raw);
  ASSERT_TRUE(db::update_entry_meta(conn(), blank, "", "", R"(["x"])").ok());
  // The last second of the day before and the first of the day after must both stay out of the
  // report.
  add_entry(at(2025, 3, 5, 23, 59, 59), "前日");
  add_entry(at(2025, 3, 7, 0), "次日");

  push_items(json::array());  // organising leaves the pending entries as they are
  push_digests({{std::to_string(full), "摘要一"}});
  server_.push_content("ok");
  ASSERT_TRUE(run_daily_summary(app_, "2025-03-06").ok());

  // The first request carries the pending entries as a JSON array. The organised entry is missing
  // from it, and editing the title and tags of the third has not taken it off the pending list.
  const json pending = json::parse(server_.user_message(0));
  EXPECT_EQ(pending[0]["id"], bare);
  EXPECT_EQ(pending[1]["id"], blank);
  EXPECT_EQ(pending.size(), 2u);
  // Limits count characters: the title is cut at 30 and the content at 400, each followed by "…",
  // so 450 characters lose 50. Entries are separated by one blank line.
  EXPECT_EQ(server_.user_message(2),
            "标题：标题一\n分类：代码\n标签：[\"a\",\"b\"]\n摘要：摘要一\n内容：干净内容\n"
            "\n"
            "标题：短文本\n分类：其他\n标签：[]\n摘要：\n内容：短文本\n"
            "\n"
            "标题：" +
                repeat("字", 30) + "…\n分类：\n标签：[\"x\"]\n摘要：\n内容：" + repeat("字", 400) +
                "…\n");
}

// Both ends of the week are included to the second. Sunday's entry lies after the run time on the
// clock, which shows that the period alone decides and not the current time.
TEST_F(SummaryRunTest, WeeklyLinesCoverMondayToSundayWithDates) {
  app_.state->settings.weekly_prompt_template = "{entries}";
  add_entry(at(2025, 3, 2, 23, 59, 59), "上周日");
  const auto monday = add_entry(at(2025, 3, 3, 0, 0, 0), "周一");
  const auto sunday = add_entry(at(2025, 3, 9, 23, 59, 59), "周日");
  add_entry(at(2025, 3, 10, 0, 0, 0), "下周一");

  push_items(json::array());
  push_digests(json::object());
  server_.push_content("ok");
  ASSERT_TRUE(run_weekly_summary(app_, "2025-W10", "2025-03-03", "2025-03-09").ok());

  const json pending = json::parse(server_.user_message(0));
  ASSERT_EQ(pending.size(), 2u);
  EXPECT_EQ(pending[0]["id"], monday);
  EXPECT_EQ(pending[1]["id"], sunday);
  EXPECT_EQ(server_.user_message(2),
            "日期：2025-03-03\n标题：周一\n分类：其他\n标签：[]\n摘要：\n内容：周一\n\n"
            "日期：2025-03-09\n标题：周日\n分类：其他\n标签：[]\n摘要：\n内容：周日\n");
}

// The date line is the first ten bytes of the stored time. It stays whole when the text is
// shorter, as with "2025-3-6", or when the cut would split a character: 字 fills bytes 8 to 10
// after "2025-03-". Daily lines carry no date.
TEST_F(SummaryRunTest, WeeklyDateLineKeepsAnUncuttableTimeWhole) {
  struct Case {
    std::string created_at;
    std::string date_line;
  } cases[] = {
      {"2025-03-06 10:00:00", "日期：2025-03-06\n"},
      {"2025-03-06", "日期：2025-03-06\n"},
      {"2025-3-6", "日期：2025-3-6\n"},
      {"2025-03-字 10:00", "日期：2025-03-字 10:00\n"},  // byte 10 is inside 字
  };
  for (const auto& c : cases) {
    db::EntryRow entry;
    entry.raw_content = "x";
    entry.created_at = c.created_at;
    EXPECT_TRUE(entry_line(ReportKind::kWeekly, entry, {}).starts_with(c.date_line))
        << c.created_at;
    EXPECT_TRUE(entry_line(ReportKind::kDaily, entry, {}).starts_with("标题：x\n"));
  }
}

// Organising is a best effort. A refused request or an unusable reply leaves the entry as it was
// and the report goes on with its fallback values, while a good reply is used in the same run.
TEST_F(SummaryRunTest, PendingEntriesAreOrganisedFirstAndFailuresAreIgnored) {
  app_.state->settings.prompt_template = "{entries}";
  using Reply = shiye::testing::FakeChatServer::Reply;
  // Builds the body of a chat completion with a single choice, so a test can decide what text the
  // service answers with.
  const auto completion = [](const std::string& content) {
    return Reply{200, json{{"choices", {{{"message", {{"content", content}}}}}}}.dump()};
  };
  // One day per case keeps each case's pending entry apart from the others.
  struct Case {
    unsigned day;
    std::function<Reply(std::int64_t id)> organise_reply;
    std::string first_line;
  } cases[] = {
      {4,
       [](std::int64_t) {
         return Reply{400, "bad request", "text/plain"};
       },
       "标题：待整理\n分类：其他\n标签：[]\n"},
      {5, [&](std::int64_t) { return completion("不是 JSON"); }, "标题：待整理\n分类：其他\n"},
      {6,
       [&](std::int64_t id) {
         const json item = {{"id", id},
                            {"clean", "整理文本"},
                            {"title", "整理后"},
                            {"category", "待办"},
                            {"tags", {"t"}}};
         return completion(json{{"items", {item}}}.dump());
       },
       "标题：整理后\n分类：待办\n标签：[\"t\"]\n摘要：\n内容：整理文本\n"},
  };
  for (const auto& c : cases) {
    const auto id = add_entry(at(2025, 3, c.day, 8), "待整理");
    const std::string date = format_date(at(2025, 3, c.day).date);
    const std::size_t first = server_.requests().size();
    // The reply is built only now because it has to name the id that the insert above has just
    // returned.
    server_.push(c.organise_reply(id));
    push_digests(json::object());
    server_.push_content("报告 " + date);
    auto row = run_daily_summary(app_, date);
    ASSERT_TRUE(row.ok()) << date << ": " << row.error();
    EXPECT_EQ(row->content, "报告 " + date);
    // Three requests in each case: a refused organise call is not repeated, and the digest and
    // report calls still follow.
    ASSERT_EQ(server_.requests().size(), first + 3) << date;
    EXPECT_TRUE(server_.user_message(first + 2).starts_with(c.first_line))
        << server_.user_message(first + 2);
    // Only the good reply, on day 6, marks the entry as processed. The others remain pending.
    EXPECT_EQ(db::get_entry(conn(), id)->value().processed, c.day == 6) << date;
  }
}

// The alert comes before summary-done, whose payload is the same row that the call returns. An
// empty period without a key is enough to get there.
TEST_F(SummaryRunTest, SuccessAlertsThenAnnouncesTheRow) {
  without_key();
  struct Case {
    bool weekly;
    std::string key;
    std::string alert;
  } cases[] = {
      {false, "2025-03-06",
       R"({"heading":"每日汇总完成","title":"2025-03-06 的汇总已生成","note":""})"},
      {true, "2025-W10", R"({"heading":"每周汇总完成","title":"2025-W10 的周报已生成","note":""})"},
  };
  for (const auto& c : cases) {
    events_->events.clear();
    auto row = c.weekly ? run_weekly_summary(app_, c.key, "2025-03-03", "2025-03-09")
                        : run_daily_summary(app_, c.key);
    ASSERT_TRUE(row.ok());
    EXPECT_EQ(event_texts(),
              (std::vector<std::string>{"summary-started \"" + c.key + "\"", "app-alert " + c.alert,
                                        "summary-done " + to_wire(db::to_json(*row))}));
  }
  // The calls of both passes add up here: each successful run restores, shows and focuses the main
  // window once.
  EXPECT_EQ(window_->calls(),
            (std::vector<std::string>{"unminimize main", "show main", "set_focus main",
                                      "unminimize main", "show main", "set_focus main"}));
  // The inner run is silent: its caller announces it.
  events_->events.clear();
  ASSERT_TRUE(run_daily_summary_inner(app_, "2025-03-06").ok());
  ASSERT_TRUE(run_weekly_summary_inner(app_, "2025-W10", "2025-03-03", "2025-03-09").ok());
  EXPECT_TRUE(event_texts().empty());
}

// Breaks the run at its later stages: the digests, the report text and the report folder. Each
// failure must give the same three events, carry its cause in the alert and leave neither a row
// nor a file.
TEST_F(SummaryRunTest, FailureAlertsWithTheCauseAndStoresNothing) {
  add_entry(at(2025, 3, 6, 8), "一条");
  add_entry(at(2025, 3, 4, 8), "周内一条");
  // The order of the cases matters. The "folder" case removes the key for good, and the "weekly
  // folder" case relies on that, as it queues no replies.
  struct Case {
    std::string name;
    std::function<void()> arrange;
    bool weekly;
    std::string error;
  } cases[] = {
      {"digests",
       [&] {
         // The empty organise reply keeps the entry pending, so the next case needs an organise
         // reply of its own.
         push_items(json::array());
         server_.push({400, "digest down", "text/plain"});
       },
       false, "HTTP 400 Bad Request: digest down"},
      {"chat",
       [&] {
         push_items(json::array());
         push_digests(json::object());
         server_.push({401, "no entry", "text/plain"});
       },
       false, "HTTP 401 Unauthorized: no entry"},
      {"folder",
       [&] {
         without_key();
         break_folder();
       },
       false, "Not a directory"},
      {"weekly folder", [&] { break_folder(); }, true, "Not a directory"},
  };
  for (const auto& c : cases) {
    events_->events.clear();
    c.arrange();
    const std::string key = c.weekly ? "2025-W10" : "2025-03-06";
    auto row = c.weekly ? run_weekly_summary(app_, key, "2025-03-03", "2025-03-09")
                        : run_daily_summary(app_, key);
    ASSERT_FALSE(row.ok()) << c.name;
    EXPECT_EQ(row.error(), c.error) << c.name;
    // An ordered object, because the alert is compared as text and its keys must come out as
    // heading, title, note.
    const ojson alert = {{"heading", c.weekly ? "每周汇总生成失败" : "每日汇总生成失败"},
                         {"title", key},
                         {"note", c.error}};
    EXPECT_EQ(event_texts(), (std::vector<std::string>{"summary-started \"" + key + "\"",
                                                       "app-alert " + to_wire(alert),
                                                       "summary-failed \"" + key + "\""}))
        << c.name;
    EXPECT_FALSE(stored(key).has_value()) << c.name;
  }
  EXPECT_TRUE(md_files().empty());
}

// An empty setting gives daily and weekly reports separate folders under the documents folder. A
// set one is trimmed and used for both, and missing levels such as a/b/c are created.
TEST_F(SummaryRunTest, FoldersFollowTheSettingAndAreCreated) {
  without_key();
  const fs::path docs = dir_.path() / "Documents" / "Shiye";
  const fs::path nested = dir_.path() / "a" / "b" / "c";
  struct Case {
    std::string markdown_dir;
    fs::path daily;
    fs::path weekly;
  } cases[] = {
      {"", docs / "daily", docs / "weekly"},
      {"  " + nested.string() + " ", nested, nested},
  };
  for (const auto& c : cases) {
    app_.state->settings.markdown_dir = c.markdown_dir;
    auto daily = run_daily_summary(app_, "2025-03-06");
    auto weekly = run_weekly_summary(app_, "2025-W10", "2025-03-03", "2025-03-09");
    ASSERT_TRUE(daily.ok() && weekly.ok()) << c.markdown_dir;
    EXPECT_EQ(daily->markdown_path, (c.daily / "2025-03-06.md").string());
    EXPECT_EQ(weekly->markdown_path, (c.weekly / "2025-W10.md").string());
    EXPECT_TRUE(fs::is_regular_file(c.daily / "2025-03-06.md"));
    EXPECT_TRUE(fs::is_regular_file(c.weekly / "2025-W10.md"));
  }
}

// Goes through the command interface, where a failure comes back as text starting with "ERR:". A
// second run keeps the path but takes in the new entry and the new time.
TEST_F(SummaryRunTest, RerunReplacesFileAndRowAndAFailedOneKeepsThem) {
  without_key();
  add_entry(at(2025, 3, 6, 8), "第一条");
  const json first = call_json("rerun_summary", R"({"date":"2025-03-06"})");
  EXPECT_EQ(first["content"],
            std::string("# 2025-03-06") + kListingNote + "\n## 第一条\n\n第一条\n");

  add_entry(at(2025, 3, 6, 9), "第二条");
  // Moves the clock on by an hour so that the second row can be told from the first by its
  // createdAt.
  clock_->set_local(at(2025, 3, 7, 10, 0, 0));
  // Kept as text: the row's key order is part of what the interface receives.
  const std::string second_text = call("rerun_summary", R"({"date":"2025-03-06"})");
  const json second = json::parse(second_text);
  EXPECT_EQ(second["content"], first["content"].get<std::string>() + "\n## 第二条\n\n第二条\n");
  EXPECT_EQ(second["createdAt"], "2025-03-07 10:00:00");
  EXPECT_EQ(second["markdownPath"], first["markdownPath"]);
  EXPECT_EQ(file_text(second["markdownPath"].get<std::string>()), second["content"]);
  // The list holds exactly one row, so the rerun replaced the earlier one instead of adding to it.
  EXPECT_EQ(call("list_summaries"), "[" + second_text + "]");

  break_folder();
  EXPECT_EQ(call("rerun_summary", R"({"date":"2025-03-06"})"), "ERR:Not a directory");
  // The stored row must be the same text as before the failed run, down to its key order.
  EXPECT_EQ(call("get_summary", R"({"date":"2025-03-06"})"), second_text);
}

// The report replaces its file as a whole: a link planted in the folder is
// replaced rather than written through, no temporary is left, and the file
// is the owner's only whatever the umask (a report without a key holds every
// entry's raw text).
TEST_F(SummaryRunTest, ReportFileIsReplacedWholeNeverWrittenThrough) {
  without_key();
  add_entry(at(2025, 3, 6, 8), "第一条");
  fs::create_directories(reports_);
  const fs::path outside = dir_.path() / "outside.txt";
  std::ofstream(outside) << "keep me";
  fs::create_symlink(outside, reports_ / "2025-03-06.md");
  // With this mask a file created in the ordinary way would be 0644, so the 0600 expected below
  // has to be set on purpose. The mask belongs to the whole process and is put back before the
  // first ASSERT can leave the test.
  const mode_t old_mask = ::umask(022);
  auto row = run_daily_summary(app_, "2025-03-06");
  ::umask(old_mask);
  ASSERT_TRUE(row.ok()) << row.error();
  EXPECT_EQ(file_text(outside), "keep me");
  const fs::path report = reports_ / "2025-03-06.md";
  EXPECT_FALSE(fs::is_symlink(report));
  EXPECT_EQ(file_text(report), row->content);
  EXPECT_EQ(fs::status(report).permissions() & fs::perms::mask,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(shiye::testing::file_names(reports_), std::vector<std::string>{"2025-03-06.md"});
}

// Folders the report run makes are private; a folder that was there keeps
// the mode its owner gave it.
TEST_F(SummaryRunTest, ReportFoldersMadeHereArePrivateExistingOnesKeepTheirMode) {
  without_key();
  add_entry(at(2025, 3, 6, 8), "第一条");
  const mode_t old_mask = ::umask(022);
  auto made = run_daily_summary(app_, "2025-03-06");
  ASSERT_TRUE(made.ok()) << made.error();
  // Climbs from the report folder up to the test folder, which is left out because the run did not
  // make it.
  for (fs::path folder = reports_; folder != dir_.path(); folder = folder.parent_path()) {
    EXPECT_EQ(fs::status(folder).permissions() & fs::perms::mask, fs::perms::owner_all) << folder;
  }

  // Mode 0750 differs from the 0700 that the run gives to new folders, so any attempt to reset it
  // would show. The file inside must still be 0600.
  fs::permissions(reports_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  auto again = run_daily_summary(app_, "2025-03-06");
  ::umask(old_mask);
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(fs::status(reports_).permissions() & fs::perms::mask,
            fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  EXPECT_EQ(fs::status(reports_ / "2025-03-06.md").permissions() & fs::perms::mask,
            fs::perms::owner_read | fs::perms::owner_write);
}

// Week 54 does not exist and the lower-case w does not match, so both keys take the daily path,
// which shows as a heading without a date range. They are still stored and filed under the key as
// given.
TEST_F(SummaryRunTest, RerunPicksWeeklyOnlyForRealWeekKeys) {
  without_key();
  struct Case {
    std::string key;
    std::string heading;
  } cases[] = {
      {"2025-W10", "# 2025-W10（2025-03-03 ~ 2025-03-09）"},
      {"2025-W54", "# 2025-W54"},
      {"2025-w10", "# 2025-w10"},
  };
  for (const auto& c : cases) {
    const json row = call_json("rerun_summary", json{{"date", c.key}}.dump());
    EXPECT_EQ(row["date"], c.key);
    EXPECT_EQ(row["content"], c.heading + kListingNote);
    EXPECT_EQ(row["markdownPath"], (reports_ / (c.key + ".md")).string());
  }
}

TEST_F(SummaryRunTest, KeysThatWouldLeaveTheReportFolderAreRefused) {
  // The last key contains a zero byte and is built with an explicit length, since a plain literal
  // would end at that byte. The rest try separators of both kinds, the parent folder and an empty
  // name.
  const std::string keys[] = {"../../x", "a/b", "/tmp/x", "..", "", "a\\b", std::string("a\0b", 3)};
  for (const auto& key : keys) {
    events_->events.clear();
    const std::string expected = "无效的日期：" + key;
    EXPECT_EQ(call("rerun_summary", json{{"date", key}}.dump()), "ERR:" + expected);
    const ojson alert = {{"heading", "每日汇总生成失败"}, {"title", key}, {"note", expected}};
    // The key is encoded with to_wire rather than put between quotes by hand, because the
    // backslash and the zero byte need escaping. The start event goes out even for a refused key.
    EXPECT_EQ(event_texts(), (std::vector<std::string>{"summary-started " + to_wire(ojson(key)),
                                                       "app-alert " + to_wire(alert),
                                                       "summary-failed " + to_wire(ojson(key))}));
  }
  // The weekly run checks its key as well and words the error for a week. It is called directly
  // because rerun_summary would treat this key as a daily one.
  auto weekly = run_weekly_summary(app_, "../W10", "2025-03-03", "2025-03-09");
  ASSERT_FALSE(weekly.ok());
  EXPECT_EQ(weekly.error(), "无效的周次：../W10");
  // A refused key must leave no trace: no report file, no stored row and no request to the
  // service.
  EXPECT_TRUE(md_files().empty());
  EXPECT_TRUE(db::all_summaries(conn())->empty());
  EXPECT_TRUE(server_.requests().empty());
}

}  // namespace
}  // namespace shiye
