// The request log: one row per call of the chat client, whatever called it
// and however it ended, kept for 90 days and listed newest first with the
// totals of each day.

#include <gtest/gtest.h>

#include "app_fixture.h"
#include "db/ai_requests.h"
#include "db/entries.h"
#include "db/reminders.h"
#include "db/schema.h"
#include "db/summaries.h"
#include "fake_chat_server.h"
#include "journal_support.h"
#include "loop_support.h"
#include "tasks/idle_preprocess.h"
#include "tasks/summary_run.h"

namespace shiye {
namespace {

using nlohmann::json;
using shiye::testing::at;
using Encoding = shiye::testing::FakeChatServer::Encoding;

TEST(EndpointHostTest, KeepsOnlyHostAndPort) {
  struct Case {
    const char* name;
    const char* base_url;
    const char* host;
  } cases[] = {
      {"plain", "https://api.openai.com/v1", "api.openai.com"},
      {"port", "http://127.0.0.1:8080/v1", "127.0.0.1:8080"},
      {"user info", "https://user:sk-secret@proxy.example:8443/v1", "proxy.example:8443"},
      {"path and query", "https://example.com/openai/v1?key=sk-secret#frag", "example.com"},
      {"ipv6 literal", "http://[::1]:11434/v1", "[::1]:11434"},
      {"ipv6 without port", "https://[2001:db8::7]/v1", "[2001:db8::7]"},
      {"no scheme", "api.openai.com/v1", ""},
      {"empty", "", ""},
      {"other scheme", "ftp://files.example/v1", "files.example"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(endpoint_host(c.base_url), c.host) << c.name;
  }
}

class AiRequestLogTest : public shiye::testing::AppFixture {
 protected:
  AiRequestLogTest() {
    auto& settings = app_.state->settings;
    settings.base_url = server_.base_url();
    settings.api_key = kKey;
    settings.model = "m-log";
    settings.markdown_dir = (dir_.path() / "reports").string();
    services_->sleeper = std::make_shared<testing::InstantSleeper>();
    services_->idle = idle_;
  }

  static constexpr const char* kKey = "sk-log-4711";

  json rows(const std::string& args = "{}") { return call_json("list_ai_requests", args)["rows"]; }

  // "http://127.0.0.1:PORT/v1" without its scheme and path.
  std::string host() const {
    const std::string url = server_.base_url();
    return url.substr(7, url.size() - 7 - 3);
  }

  std::int64_t add_entry(const std::string& text) {
    auto id = db::insert_entry(conn(), *clock_, text, "manual", true);
    EXPECT_TRUE(id.ok() && id->has_value()) << text;
    return id.ok() && id->has_value() ? **id : 0;
  }

  static json entry_hit(const std::string& doc_type, const std::string& doc_id) {
    return {{"docType", doc_type}, {"docId", doc_id},  {"title", "t"},
            {"content", "c"},      {"category", ""},   {"tags", ""},
            {"source", "manual"},  {"createdAt", "x"}, {"rank", 0.0}};
  }

  std::shared_ptr<testing::FakeIdle> idle_ = std::make_shared<testing::FakeIdle>();
  shiye::testing::FakeChatServer server_;
};

TEST_F(AiRequestLogTest, EveryCallerRecordsItsPurposeAndTheEntriesItSent) {
  const std::int64_t a = add_entry("第一条");
  const std::int64_t b = add_entry("第二条");
  const json both = json::array({a, b});

  idle_->seconds = 3600;
  server_.push_content(R"({"items":[]})");
  idle_preprocess_pass(app_);

  server_.push_content(R"({"items":[]})");
  server_.push_content(R"({"1":"摘要"})");
  server_.push_content("# 日报");
  ASSERT_TRUE(run_daily_summary(app_, "2025-03-07").ok());

  server_.push_content(R"({"items":[]})");
  server_.push_content(R"({"1":"摘要"})");
  server_.push_content("# 周报");
  ASSERT_TRUE(run_weekly_summary(app_, "2025-W10", "2025-03-03", "2025-03-09").ok());

  server_.push_content(R"({"terms":["词"]})");
  EXPECT_EQ(call("ai_search_terms", R"({"query":"q"})"), R"(["词"])");

  // Only entries count: a report hit and an id that is no number are not.
  server_.push_content("答");
  const json hits =
      json::array({entry_hit("summary", "2025-03-07"), entry_hit("entry", std::to_string(b)),
                   entry_hit("entry", "x1"), entry_hit("entry", std::to_string(a))});
  EXPECT_EQ(call("ai_answer", json{{"query", "q"}, {"hits", hits}}.dump()), "\"答\"");

  struct Expected {
    const char* purpose;
    json entry_ids;
  } expected[] = {
      {"organize", both},
      {"organize", both},
      {"daily-report", both},
      {"daily-report", both},
      {"organize", both},
      {"weekly-report", both},
      {"weekly-report", both},
      {"search-terms", json::array()},
      {"answer", json::array({b, a})},
  };
  const json listed = rows();
  const auto requests = server_.requests();
  ASSERT_EQ(listed.size(), std::size(expected));
  ASSERT_EQ(requests.size(), std::size(expected));
  // Newest first: all at the same second, so in the reverse order of the calls.
  for (std::size_t i = 0; i < listed.size(); ++i) {
    const json& row = listed[listed.size() - 1 - i];
    EXPECT_EQ(row["purpose"], expected[i].purpose) << i;
    EXPECT_EQ(row["entryIds"], expected[i].entry_ids) << i;
    EXPECT_EQ(row["host"], host()) << i;
    EXPECT_EQ(row["model"], "m-log") << i;
    EXPECT_EQ(row["status"], "ok") << i;
    EXPECT_EQ(row["error"], "") << i;
    EXPECT_EQ(row["attempts"], 1) << i;
    EXPECT_EQ(row["time"], "2025-03-07 09:05:00") << i;
    EXPECT_EQ(row["bytesSent"], requests[i].body.size()) << i;
    EXPECT_GT(row["bytesReceived"].get<std::int64_t>(), 0) << i;
  }
  // The request text is not stored a second time.
  testing::RawDb raw((dir_.path() / "data" / "shiye.db").string());
  EXPECT_EQ(raw.integer("SELECT COUNT(*) FROM ai_requests WHERE entry_ids LIKE '%第一条%' OR "
                        "error LIKE '%第一条%'"),
            0);
}

TEST_F(AiRequestLogTest, FailuresAreRecordedWithTheirStatusAndTheKeyMasked) {
  const std::string echo = std::string("{\"error\":\"bad key ") + kKey + "\"}";
  struct Case {
    const char* name;
    std::string base_url;
    std::vector<shiye::testing::FakeChatServer::Reply> replies;
    std::string status;
    std::string error_start;
    int attempts;
  } cases[] = {
      {"401 echoing the key",
       "",
       {{401, echo, "application/json", Encoding::kIdentity}},
       "401",
       "HTTP 401 Unauthorized: {\"error\":\"bad key ***\"}",
       1},
      {"503 three times",
       "",
       {{503, "down", "text/plain"}, {503, "down", "text/plain"}, {503, "down", "text/plain"}},
       "503",
       "HTTP 503 Service Unavailable: down",
       3},
      {"2xx that is not JSON",
       "",
       {{200, "<html>", "text/html"}},
       "bad-reply",
       "响应解析失败: ",
       1},
      {"reply content that is not JSON", "", {}, "bad-reply", "JSON 解析失败: ", 1},
      {"connection refused, key in the user info",
       std::string("http://") + kKey + "@127.0.0.1:1/v1",
       {},
       "network",
       "网络错误: ",
       3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    app_.state->settings.base_url = c.base_url.empty() ? server_.base_url() : c.base_url;
    for (const auto& reply : c.replies) {
      server_.push(reply);
    }
    if (c.replies.empty() && c.base_url.empty()) {
      server_.push_content("not json at all");
    }
    const std::size_t sent_before = server_.requests().size();
    const std::string out = call("ai_search_terms", R"({"query":"q"})");
    ASSERT_TRUE(out.starts_with("ERR:")) << out;

    const json row = rows()[0];
    EXPECT_EQ(row["purpose"], "search-terms");
    EXPECT_EQ(row["status"], c.status);
    EXPECT_EQ(row["attempts"], c.attempts);
    // The row holds the error the caller got, masked the same way.
    EXPECT_TRUE(row["error"].get<std::string>().starts_with(c.error_start)) << row["error"];
    EXPECT_EQ(out.find(kKey), std::string::npos);
    EXPECT_EQ(row.dump().find(kKey), std::string::npos) << row.dump();
    std::int64_t body_bytes = 0;
    const auto requests = server_.requests();
    for (std::size_t i = sent_before; i < requests.size(); ++i) {
      body_bytes += static_cast<std::int64_t>(requests[i].body.size());
    }
    EXPECT_EQ(row["bytesSent"], body_bytes);
    if (c.status == "network") {
      EXPECT_EQ(row["host"], "127.0.0.1:1");
      EXPECT_EQ(row["bytesReceived"], 0);
    } else {
      EXPECT_EQ(row["host"], host());
    }
  }
  EXPECT_EQ(rows()[4]["bytesReceived"], echo.size());
}

TEST_F(AiRequestLogTest, ALogThatCannotBeWrittenDoesNotFailTheCall) {
  shiye::testing::LogCapture log(log_lib());
  ASSERT_TRUE(conn().exec("DROP TABLE ai_requests").ok());
  server_.push_content("答");
  EXPECT_EQ(call("ai_answer", R"({"query":"q","hits":[]})"), "\"答\"");
  EXPECT_NE(log.text().find("AI 请求记录写入失败: no such table: ai_requests"), std::string::npos)
      << log.text();
  EXPECT_EQ(log.text().find(kKey), std::string::npos);
}

db::AiRequestInput request(std::int64_t sent, std::int64_t received) {
  db::AiRequestInput r;
  r.purpose = "organize";
  r.host = "h";
  r.model = "m";
  r.bytes_sent = sent;
  r.bytes_received = received;
  r.entry_ids = {sent};
  r.status = "ok";
  r.attempts = 1;
  return r;
}

TEST_F(AiRequestLogTest, RowsOlderThanNinetyDaysAreDroppedOnInsertAndAtStart) {
  const auto insert_at = [&](const LocalDateTime& when, std::int64_t sent) {
    clock_->set_local(when);
    ASSERT_TRUE(db::insert_ai_request(conn(), *clock_, request(sent, 0)).ok());
  };
  const auto sent_values = [&] {
    std::vector<std::int64_t> out;
    for (const json& row : rows()) {
      out.push_back(row["bytesSent"]);
    }
    return out;
  };
  insert_at(at(2025, 1, 1, 8, 0, 0), 1);
  insert_at(at(2025, 1, 2, 8, 0, 0), 2);
  insert_at(at(2025, 4, 1, 8, 0, 0), 3);  // 90 days after the first: it stays
  EXPECT_EQ(sent_values(), (std::vector<std::int64_t>{3, 2, 1}));
  insert_at(at(2025, 4, 1, 8, 0, 1), 4);  // one second later it goes
  EXPECT_EQ(sent_values(), (std::vector<std::int64_t>{4, 3, 2}));

  // Nothing new for months: the next start drops what has grown old.
  clock_->set_local(at(2025, 6, 30, 8, 0, 1));
  auto restarted = start_data(dir_.path() / "data", services_, clock_);
  ASSERT_TRUE(restarted.ok()) << restarted.error();
  EXPECT_EQ(sent_values(), (std::vector<std::int64_t>{4}));
}

TEST_F(AiRequestLogTest, ListsNewestFirstInPagesWithWholeDayTotals) {
  struct Row {
    LocalDateTime when;
    std::int64_t sent;
  } inserted[] =
      {
          {at(2025, 3, 5, 10, 0, 0), 1},  {at(2025, 3, 5, 23, 59, 59), 2},
          {at(2025, 3, 6, 0, 0, 0), 4},   {at(2025, 3, 6, 12, 0, 0), 8},
          {at(2025, 3, 6, 12, 0, 0), 16},  // same second: the later insert is newer
          {at(2025, 3, 7, 9, 0, 0), 32},
      };
  for (const auto& r : inserted) {
    clock_->set_local(r.when);
    ASSERT_TRUE(db::insert_ai_request(conn(), *clock_, request(r.sent, r.sent * 10)).ok());
  }
  const auto page = [&](const std::string& args) {
    const json reply = call_json("list_ai_requests", args);
    std::vector<std::int64_t> sent;
    for (const json& row : reply["rows"]) {
      sent.push_back(row["bytesSent"]);
    }
    return std::make_tuple(sent, reply["days"], reply["total"].get<std::int64_t>());
  };
  const json day7 = {
      {"day", "2025-03-07"}, {"requests", 1}, {"bytesSent", 32}, {"bytesReceived", 320}};
  const json day6 = {
      {"day", "2025-03-06"}, {"requests", 3}, {"bytesSent", 28}, {"bytesReceived", 280}};
  const json day5 = {
      {"day", "2025-03-05"}, {"requests", 2}, {"bytesSent", 3}, {"bytesReceived", 30}};
  struct Case {
    const char* args;
    std::vector<std::int64_t> sent;
    json days;
  } cases[] = {
      {"{}", {32, 16, 8, 4, 2, 1}, json::array({day7, day6, day5})},
      {R"({"limit":2})", {32, 16}, json::array({day7, day6})},
      // A page inside one day still carries the whole day's totals.
      {R"({"limit":1,"offset":2})", {8}, json::array({day6})},
      {R"({"limit":3,"offset":3})", {4, 2, 1}, json::array({day6, day5})},
      {R"({"offset":6})", {}, json::array()},
      {R"({"offset":18446744073709551615})", {}, json::array()},
      {R"({"limit":0})", {}, json::array()},
  };
  for (const auto& c : cases) {
    const auto [sent, days, total] = page(c.args);
    EXPECT_EQ(sent, c.sent) << c.args;
    EXPECT_EQ(days, c.days) << c.args;
    EXPECT_EQ(total, 6) << c.args;
  }
  // Keys in record order, as the page receives them.
  EXPECT_EQ(call("list_ai_requests", R"({"limit":1})"),
            R"({"rows":[{"id":6,"time":"2025-03-07 09:00:00","purpose":"organize","host":"h",)"
            R"("model":"m","bytesSent":32,"bytesReceived":320,"entryIds":[32],"status":"ok",)"
            R"("error":"","attempts":1,"loadMs":null}],"days":[{"day":"2025-03-07","requests":1,)"
            R"("bytesSent":32,"bytesReceived":320}],"total":6})");
}

TEST_F(AiRequestLogTest, PageSizeHasADefaultAndACap) {
  for (int i = 0; i < 201; ++i) {
    ASSERT_TRUE(db::insert_ai_request(conn(), *clock_, request(i, 0)).ok());
  }
  EXPECT_EQ(rows().size(), 50u);
  EXPECT_EQ(rows(R"({"limit":1000})").size(), 200u);
  EXPECT_EQ(rows(R"({"limit":5,"offset":199})").size(), 2u);
}

TEST_F(AiRequestLogTest, RejectsBadArguments) {
  struct Case {
    const char* args;
    const char* key;
  } cases[] = {
      {R"({"limit":"5"})", "limit"},  {R"({"limit":-1})", "limit"},
      {R"({"limit":1.5})", "limit"},  {R"({"offset":"0"})", "offset"},
      {R"({"offset":-3})", "offset"},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(call("list_ai_requests", c.args)
                    .starts_with(std::string("ERR:invalid args `") + c.key +
                                 "` for command `list_ai_requests`: "))
        << c.args;
  }
  EXPECT_EQ(call_json("list_ai_requests", R"({"limit":null,"offset":null})")["total"], 0);
}

// A journal written by the build before the log: everything else already in
// place, the layout marks set, no ai_requests table.
TEST(AiRequestLogUpgradeTest, AnOlderJournalGainsTheTableAndKeepsItsData) {
  testing::TempDir dir;
  const std::string path = (dir.path() / "shiye.db").string();
  ManualClock clock;
  clock.set_local(at(2025, 3, 7, 9, 0, 0));
  {
    auto conn = db::open_journal(path);
    ASSERT_TRUE(conn.ok()) << conn.error();
    ASSERT_TRUE(db::insert_entry(**conn, clock, "旧条目", "manual", true).ok());
    ASSERT_TRUE(db::insert_summary(**conn, clock, "2025-03-06", "# 旧汇总", "/r/a.md").ok());
    ASSERT_TRUE((*conn)->exec("DROP TABLE ai_requests").ok());
  }
  const char* kDump =
      "SELECT 'e', id, raw_content, created_at FROM entries UNION ALL "
      "SELECT 's', date, content, created_at FROM summaries UNION ALL "
      "SELECT 'f', rowid, doc_id, raw_content || summary_text FROM entries_fts UNION ALL "
      "SELECT 'm', type, name, sql FROM sqlite_master WHERE name NOT LIKE '%ai_requests%' "
      "ORDER BY 1, 2, 3";
  std::vector<std::string> before;
  std::int64_t version = 0;
  {
    testing::RawDb raw(path);
    before = raw.rows(kDump);
    version = raw.integer("PRAGMA user_version");
    EXPECT_EQ(raw.integer("SELECT COUNT(*) FROM sqlite_master WHERE name = 'ai_requests'"), 0);
  }
  for (int open = 0; open < 2; ++open) {
    auto conn = db::open_journal(path);
    ASSERT_TRUE(conn.ok()) << conn.error();
    ASSERT_TRUE(db::insert_ai_request(**conn, clock, request(7, 0)).ok());
    auto page = db::list_ai_requests(**conn, 10, 0);
    ASSERT_TRUE(page.ok()) << page.error();
    EXPECT_EQ(page->total, open + 1);
  }
  testing::RawDb raw(path);
  EXPECT_EQ(raw.rows(kDump), before);
  EXPECT_EQ(raw.integer("PRAGMA user_version"), version);
  EXPECT_EQ(raw.integer("SELECT COUNT(*) FROM sqlite_master WHERE name = 'idx_ai_requests_time'"),
            1);
}

}  // namespace
}  // namespace shiye
