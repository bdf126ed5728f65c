// The full-text layout step of open_journal: journals whose index rows are
// not keyed by rowid (written by an earlier build or another program) are
// rebuilt once and marked; keyed ones are only marked.

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <csignal>

#include "app/startup.h"
#include "commands/dispatcher.h"
#include "db/entries.h"
#include "db/images.h"
#include "db/index_layout.h"
#include "db/lookups.h"
#include "db/schema.h"
#include "db/search.h"
#include "db/summaries.h"
#include "journal_support.h"
#include "test_support.h"

namespace shiye::db {
namespace {

using shiye::testing::at;
using shiye::testing::expect_index_agrees;
using shiye::testing::hit_documents;
using shiye::testing::LegacyWriter;
using shiye::testing::LibLogCapture;
using shiye::testing::RawDb;
using Docs = std::multiset<std::pair<std::string, std::string>>;

constexpr std::string_view kRebuildStarted = "全文索引重建开始";

// The journal the legacy tests start from. Its summary was written first, so
// every entry's row sits one rowid above the entry id: the next entry's id
// is taken by the row of the entry before it. Entry 3 also has a second,
// stale row.
void write_legacy_journal(const std::string& path) {
  LegacyWriter w(path);
  w.summary("2025-03-05", "old daily alpha report");
  const auto one = w.entry("legacy entry one", "2025-03-05 10:00:00");
  const auto two = w.entry("legacy entry two", "2025-03-05 10:00:01");
  const auto three = w.entry("legacy entry three", "2025-03-05 10:00:02");
  w.process(two, "legacy entry two", "legacy cleaned two", "legacy title two", "代码",
            R"(["old"])");
  w.summary("2025-W10", "old weekly alpha report");
  w.extra_row("entry", std::to_string(three), "legacy entry three stale");
  EXPECT_EQ(one, 1);
  EXPECT_EQ(w.db().integer("SELECT rowid FROM entries_fts WHERE doc_type = 'summary' AND doc_id "
                           "= '2025-03-05'"),
            1);
}

Result<std::unique_ptr<Connection>> open_logged(const std::string& path, std::string& log) {
  LibLogCapture capture;
  auto conn = open_journal(path);
  log = capture.text();
  return conn;
}

TEST(LegacyJournalTest, StoreWritesAfterOpeningKeepOneRowPerDocument) {
  shiye::testing::TempDir dir;
  const std::string path = dir.file("shiye.db");
  write_legacy_journal(path);
  {
    RawDb before(path);
    EXPECT_EQ(before.integer("PRAGMA user_version"), 0);
  }

  std::string log;
  auto opened = open_logged(path, log);
  ASSERT_TRUE(opened.ok()) << opened.error();
  auto conn = std::move(opened).value();
  EXPECT_NE(log.find("info 全文索引重建开始: 3 条记录, 2 篇汇总"), std::string::npos) << log;
  EXPECT_NE(log.find("info 全文索引重建完成: 3 条记录, 2 篇汇总"), std::string::npos) << log;
  expect_index_agrees(path);

  ManualClock clock;
  clock.set_local(at(2025, 3, 7, 9, 5, 0));
  const auto added = insert_entry(*conn, clock, "legacy entry four", "manual", true);
  ASSERT_TRUE(added.ok()) << added.error();
  ASSERT_EQ(added->value_or(0), 4);
  ASSERT_TRUE(update_entry_meta(*conn, 1, "legacy retitled one", "链接", "[]").ok());
  ASSERT_TRUE(mark_processed(*conn, clock, 3, "legacy cleaned three", "t3", "其他", "[]").ok());
  ASSERT_TRUE(insert_summary(*conn, clock, "2025-03-05", "new daily bravo report", "/n.md").ok());
  ASSERT_TRUE(insert_summary(*conn, clock, "2025-W10", "new weekly bravo report", "/w.md").ok());
  expect_index_agrees(path);

  EXPECT_EQ(hit_documents(*conn, "legacy"),
            (Docs{{"entry", "1"}, {"entry", "2"}, {"entry", "3"}, {"entry", "4"}}));
  EXPECT_EQ(hit_documents(*conn, "stale"), Docs{});
  EXPECT_EQ(hit_documents(*conn, "alpha"), Docs{});
  EXPECT_EQ(hit_documents(*conn, "bravo"),
            (Docs{{"summary", "2025-03-05"}, {"summary", "2025-W10"}}));
  EXPECT_EQ(hit_documents(*conn, "retitled"), (Docs{{"entry", "1"}}));
  conn.reset();

  RawDb after(path);
  EXPECT_EQ(after.integer("PRAGMA user_version"), kLookupLayoutVersion);
  after.exec("PRAGMA user_version = 7");  // a later layout number counts as marked too

  auto again = open_logged(path, log);
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(log, "");
  auto step = ensure_keyed_layout(**again);
  ASSERT_TRUE(step.ok()) << step.error();
  EXPECT_EQ(*step, LayoutStep::kAlreadyMarked);
  EXPECT_EQ(after.integer("PRAGMA user_version"), 7);
}

TEST(LegacyJournalTest, MarkedJournalIsNotCheckedAgain) {
  shiye::testing::TempDir dir;
  const std::string path = dir.file("shiye.db");
  write_legacy_journal(path);
  RawDb raw(path);
  raw.exec("PRAGMA user_version = 1");
  // Marked, although not keyed: the mark alone decides, so the stale row
  // stays where it is.
  const auto before = raw.rows(shiye::testing::kActualIndex);
  std::string log;
  auto conn = open_logged(path, log);
  ASSERT_TRUE(conn.ok()) << conn.error();
  // The lookup structures are built (the mark predates them); the index is
  // neither checked nor rebuilt.
  EXPECT_EQ(log.find("全文索引"), std::string::npos) << log;
  EXPECT_EQ(raw.rows(shiye::testing::kActualIndex), before);
  auto keyed = index_is_keyed(**conn);
  ASSERT_TRUE(keyed.ok());
  EXPECT_FALSE(*keyed);
}

// The user-visible failure of an unconverted journal was a first add_entry
// failing with "constraint failed" after storing the entry, and every retry
// answering that the text was already recorded.
TEST(LegacyJournalTest, CommandsOnAConvertedJournal) {
  shiye::testing::TempDir dir;
  const auto data = dir.path() / "data";
  std::filesystem::create_directories(data);
  write_legacy_journal((data / "shiye.db").string());

  auto clock = std::make_shared<ManualClock>();
  clock->set_local(at(2025, 3, 5, 22, 0, 0));
  auto services = std::make_shared<Services>();
  services->paths = Paths{dir.path() / "Documents", dir.path()};
  auto started = start_data(data, services, clock);
  ASSERT_TRUE(started.ok()) << started.error();
  App app = started->app;
  Dispatcher dispatcher(app);
  auto call = [&](std::string_view command, const nlohmann::json& args) {
    auto result = dispatcher.run(command, args);
    return result.ok() ? to_wire(*result) : "ERR:" + result.error();
  };

  const std::string added = call("add_entry", {{"content", "legacy entry four"}});
  ASSERT_FALSE(added.starts_with("ERR:")) << added;
  EXPECT_EQ(nlohmann::json::parse(added)["id"], 4);
  EXPECT_EQ(call("add_entry", {{"content", "legacy entry four"}}), "ERR:重复内容，今天已记录过");
  EXPECT_EQ(call("update_entry",
                 {{"id", 3}, {"title", "legacy third"}, {"category", "其他"}, {"tags", "a, b"}}),
            "null");
  const std::string report = call("rerun_summary", {{"date", "2025-03-05"}});
  ASSERT_FALSE(report.starts_with("ERR:")) << report;
  app.tasks->wait_idle();

  auto& conn = *app.state->db;
  EXPECT_EQ(hit_documents(conn, "legacy"), (Docs{{"entry", "1"},
                                                 {"entry", "2"},
                                                 {"entry", "3"},
                                                 {"entry", "4"},
                                                 {"summary", "2025-03-05"}}));
  EXPECT_EQ(hit_documents(conn, "alpha"), (Docs{{"summary", "2025-W10"}}));
  // The command's hits: the retitled entry and the new report that lists
  // it, each once.
  const auto hits = nlohmann::json::parse(call("search", {{"query", "legacy third"}}));
  std::multiset<std::string> found;
  for (const auto& hit : hits) {
    found.insert(hit["docType"].get<std::string>() + " " + hit["docId"].get<std::string>());
    if (hit["docType"] == "summary") {
      EXPECT_EQ(hit["content"], nlohmann::json::parse(report)["content"]);
    }
  }
  EXPECT_EQ(found, (std::multiset<std::string>{"entry 3", "summary 2025-03-05"})) << hits.dump();
  expect_index_agrees((data / "shiye.db").string());
}

// Rows a keyed index may not have, each made by one statement on a journal
// written by the store. The check must see each of them in one scan; the
// layout step then rebuilds the index into what the writers would have left.
TEST(IndexLayoutTest, CheckFindsEveryKindOfUnkeyedRowAndTheRebuildMendsIt) {
  struct Case {
    const char* what;
    const char* sql;
    bool keyed;
  } cases[] = {
      {"as the store wrote it", "", true},
      {"no documents at all", "DELETE FROM entries; DELETE FROM summaries; DELETE FROM entries_fts",
       true},
      {"summary at a positive rowid",
       "UPDATE entries_fts SET rowid = 100 WHERE doc_type = 'summary' AND doc_id = '2025-03-06'",
       false},
      {"entry at another rowid", "UPDATE entries_fts SET rowid = 50 WHERE rowid = 2", false},
      {"entry at a negative rowid", "UPDATE entries_fts SET rowid = -50 WHERE rowid = 2", false},
      {"doc_id stored as a number", "UPDATE entries_fts SET doc_id = 2 WHERE rowid = 2", false},
      {"doc_id with a leading zero", "UPDATE entries_fts SET doc_id = '02' WHERE rowid = 2", false},
      {"summary at a negative rowid with a numeric key",
       "UPDATE entries_fts SET doc_id = 20250306 WHERE doc_id = '2025-03-06'", false},
      {"two rows for one summary",
       "INSERT INTO entries_fts (rowid, doc_type, doc_id, summary_text) VALUES (-40, 'summary', "
       "'2025-03-06', 'second row')",
       false},
      {"entry without a row", "DELETE FROM entries_fts WHERE rowid = 3", false},
      {"summary without a row", "DELETE FROM entries_fts WHERE doc_id = '2025-W10'", false},
      {"row of a missing entry",
       "INSERT INTO entries_fts (rowid, doc_type, doc_id, raw_content) VALUES (9, 'entry', '9', "
       "'orphan words')",
       false},
      {"row of another doc type",
       "INSERT INTO entries_fts (rowid, doc_type, doc_id, raw_content) VALUES (-77, 'note', 'x', "
       "'odd words')",
       false},
      {"an entry id no index row can have, in an unkeyed index",
       "INSERT INTO entries (id, raw_content, content_hash, created_at) VALUES (-1, 'odd words', "
       "'odd', 'x'); UPDATE entries_fts SET rowid = 100 WHERE doc_id = '2025-03-06'",
       false},
      {"a summary without a key",
       "INSERT INTO summaries (date, content, status, created_at) VALUES (NULL, 'keyless', 'done', "
       "'x')",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    shiye::testing::TempDir dir;
    const std::string path = dir.file("shiye.db");
    {
      auto conn = std::move(open_journal(path)).value();
      ManualClock clock;
      clock.set_local(at(2025, 3, 7, 9, 0, 0));
      for (const char* text : {"entry words one", "entry words two", "entry words three"}) {
        ASSERT_TRUE(insert_entry(*conn, clock, text, "clipboard", true).ok());
      }
      ASSERT_TRUE(mark_processed(*conn, clock, 2, "clean words", "title", "代码", "[]").ok());
      ASSERT_TRUE(insert_summary(*conn, clock, "2025-03-06", "daily words", "/d.md").ok());
      ASSERT_TRUE(insert_summary(*conn, clock, "2025-W10", "weekly words", "/w.md").ok());
      ASSERT_TRUE(conn->exec(c.sql).ok());
      auto keyed = index_is_keyed(*conn);
      ASSERT_TRUE(keyed.ok()) << keyed.error();
      EXPECT_EQ(*keyed, c.keyed);
      ASSERT_TRUE(conn->exec("PRAGMA user_version = 0").ok());
      auto step = ensure_keyed_layout(*conn);
      ASSERT_TRUE(step.ok()) << step.error();
      EXPECT_EQ(*step, c.keyed ? LayoutStep::kMarkedKeyed : LayoutStep::kRebuilt);
      EXPECT_TRUE(*index_is_keyed(*conn));
      // Documents no row can be found for are left out of the index.
      ASSERT_TRUE(
          conn->exec("DELETE FROM summaries WHERE date IS NULL; DELETE FROM entries WHERE id < 1")
              .ok());
      // Every document is found once, and nothing else (every text of the
      // journal holds "words").
      Docs found = hit_documents(*conn, "words");
      std::vector<std::string> found_rows;
      for (const auto& [type, id] : found) {
        found_rows.push_back("t:" + type + "|t:" + id);
      }
      EXPECT_EQ(found_rows, RawDb(path).rows("SELECT 'entry', CAST(id AS TEXT) FROM entries UNION "
                                             "ALL SELECT 'summary', date FROM summaries ORDER BY "
                                             "1, 2"));
    }
    expect_index_agrees(path);
    RawDb raw(path);
    EXPECT_EQ(raw.integer("PRAGMA user_version"), kKeyedLayoutVersion);
  }
}

// The check skips the texts because the writers and the rebuild write the
// same ones; this holds them to it. A rebuild of an index the writers left
// must change nothing but the order of summary rowids.
TEST(IndexLayoutTest, RebuildWritesWhatTheWritersWrite) {
  shiye::testing::TempDir dir;
  const std::string path = dir.file("shiye.db");
  const char* kRows =
      "SELECT CASE WHEN rowid < 0 THEN 'negative' ELSE rowid END, doc_type, doc_id, raw_content, "
      "clean_content, title, category, tags, summary_text FROM entries_fts ORDER BY 2, 3";
  std::vector<std::string> written;
  {
    auto conn = std::move(open_journal(path)).value();
    ManualClock clock;
    clock.set_local(at(2025, 3, 7, 9, 0, 0));
    ASSERT_TRUE(insert_entry(*conn, clock, "  plain entry  ", "clipboard", true).ok());
    ASSERT_TRUE(insert_entry(*conn, clock, "processed entry", "manual", true).ok());
    ASSERT_TRUE(insert_entry(*conn, clock, "edited entry", "clipboard", true).ok());
    ASSERT_TRUE(insert_entry(*conn, clock, "both entry", "clipboard", true).ok());
    ASSERT_TRUE(mark_processed(*conn, clock, 2, "clean two", "标题", "代码", R"(["a"])").ok());
    ASSERT_TRUE(update_entry_meta(*conn, 3, "edited", "", "[]").ok());
    ASSERT_TRUE(mark_processed(*conn, clock, 4, "", "", "", "").ok());
    ASSERT_TRUE(update_entry_meta(*conn, 4, "then edited", "链接", R"(["b","c"])").ok());
    ASSERT_TRUE(insert_summary(*conn, clock, "2025-W10", "weekly", "/w.md").ok());
    ASSERT_TRUE(insert_summary(*conn, clock, "2025-03-06", "daily", "/d.md").ok());
    ASSERT_TRUE(insert_summary(*conn, clock, "2025-W10", "weekly again", "/w.md").ok());
    RawDb raw(path);
    written = raw.rows(kRows);
    ASSERT_EQ(written.size(), 6u);
    // Make it look like an old journal so that the next open rebuilds.
    raw.exec(
        "UPDATE entries_fts SET rowid = 1000 WHERE doc_id = '2025-03-06'; "
        "PRAGMA user_version = 0");
  }
  std::string log;
  auto reopened = open_logged(path, log);
  ASSERT_TRUE(reopened.ok()) << reopened.error();
  EXPECT_NE(log.find(kRebuildStarted), std::string::npos) << log;
  RawDb raw(path);
  EXPECT_EQ(raw.rows(kRows), written);
  EXPECT_EQ(raw.rows("SELECT rowid FROM entries_fts WHERE rowid < 0 ORDER BY rowid"),
            (std::vector<std::string>{"i:-2", "i:-1"}));
}

// Chunks are id ranges of a fixed number of entries; ids with gaps (entries
// deleted by hand or by another program) must neither be skipped nor
// written twice.
TEST(IndexLayoutTest, RebuildInChunksWritesEveryEntryOnce) {
  shiye::testing::TempDir dir;
  const std::string path = dir.file("shiye.db");
  {
    LegacyWriter w(path);
    for (int i = 1; i <= 7; ++i) {
      w.entry("chunked entry " + std::to_string(i), "2025-03-05 10:00:00");
    }
    w.db().exec("DELETE FROM entries WHERE id IN (2, 5)");
  }
  auto conn = std::move(Connection::open(path)).value();
  LibLogCapture capture;
  auto step = ensure_keyed_layout(*conn, 2);
  ASSERT_TRUE(step.ok()) << step.error();
  EXPECT_EQ(*step, LayoutStep::kRebuilt);
  const std::string log = capture.text();
  for (const char* line :
       {"info 全文索引重建开始: 5 条记录, 0 篇汇总", "info 全文索引重建进度: 2/5 条记录",
        "info 全文索引重建进度: 4/5 条记录", "info 全文索引重建进度: 5/5 条记录",
        "info 全文索引重建完成: 5 条记录, 0 篇汇总"}) {
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  }
  expect_index_agrees(path);
  ASSERT_TRUE(register_lookup_functions(*conn).ok());
  ASSERT_TRUE(ensure_entry_images(*conn).ok());
  ASSERT_TRUE(ensure_lookups(*conn).ok());
  EXPECT_EQ(hit_documents(*conn, "chunked"),
            (Docs{{"entry", "1"}, {"entry", "3"}, {"entry", "4"}, {"entry", "6"}, {"entry", "7"}}));
}

// A rebuild killed at any point leaves the index as it was and the mark
// unset; the next open does the whole job.
TEST(IndexLayoutTest, KilledRebuildLeavesOldIndexAndNoMark) {
  struct Case {
    const char* what;
    std::vector<std::string> kill_at;  // shadow table and rowid; empty: its first change
  } cases[] = {
      {"creating the new table", {}},
      {"writing entry rows", {"entries_fts_content", "2"}},
      {"writing summary rows", {"entries_fts_content", "-1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    shiye::testing::TempDir dir;
    const std::string path = dir.file("shiye.db");
    write_legacy_journal(path);
    RawDb raw(path);
    const auto before = raw.rows(shiye::testing::kActualIndex);

    std::vector<std::string> args = {SHIYE_JOURNAL_KILL_WRITER, path, "open"};
    args.insert(args.end(), c.kill_at.begin(), c.kill_at.end());
    const int status = shiye::testing::run_program(args);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "wait status " << status;

    EXPECT_EQ(raw.integer("PRAGMA user_version"), 0);
    EXPECT_EQ(raw.rows(shiye::testing::kActualIndex), before);
    EXPECT_EQ(raw.integer("SELECT COUNT(*) FROM entries_fts WHERE entries_fts MATCH 'stale'"), 1);

    std::string log;
    auto conn = open_logged(path, log);
    ASSERT_TRUE(conn.ok()) << conn.error();
    EXPECT_NE(log.find(kRebuildStarted), std::string::npos) << log;
    EXPECT_EQ(raw.integer("PRAGMA user_version"), kLookupLayoutVersion);
    expect_index_agrees(path);
  }
}

}  // namespace
}  // namespace shiye::db
