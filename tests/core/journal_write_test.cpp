// Store writes are all-or-nothing (a document and its full-text row go
// together, even when the process is killed in between), and opening a
// journal waits for another connection's writer instead of failing.

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <future>
#include <latch>
#include <thread>

#include "db/entries.h"
#include "db/index_layout.h"
#include "db/lookups.h"
#include "db/rows.h"
#include "db/schema.h"
#include "db/summaries.h"
#include "journal_support.h"
#include "test_support.h"

namespace shiye::db {
namespace {

using shiye::testing::at;
using shiye::testing::expect_index_agrees;
using shiye::testing::RawDb;

// Everything the store keeps about documents, for before/after comparisons.
constexpr const char* kDocuments =
    "SELECT 'entry', id, raw_content, content_hash, clean_content, title, category, tags, source, "
    "processed, created_at, processed_at FROM entries UNION ALL SELECT 'summary', date, content, "
    "markdown_path, status, created_at, NULL, NULL, NULL, NULL, NULL, NULL FROM summaries ORDER BY "
    "1, 2";

// The store write each test case runs, as the kill helper runs it.
struct Operation {
  const char* name;
  std::function<Status(Connection&, const Clock&)> run;
};

const Operation kOperations[] = {
    {"insert_entry",
     [](Connection& conn, const Clock& clock) -> Status {
       auto id = insert_entry(conn, clock, "written by the killed writer", "manual", true);
       if (!id.ok()) {
         return std::move(id).take_error();
       }
       return id->has_value() ? Status{} : Status{fail("duplicate")};
     }},
    {"mark_processed",
     [](Connection& conn, const Clock& clock) {
       return mark_processed(conn, clock, 1, "cleaned by the killed writer", "killed title", "代码",
                             R"(["killed"])");
     }},
    {"update_entry_meta",
     [](Connection& conn, const Clock&) {
       return update_entry_meta(conn, 1, "killed title", "链接", R"(["killed"])");
     }},
    {"insert_summary",
     [](Connection& conn, const Clock& clock) {
       return insert_summary(conn, clock, "2025-03-06", "report by the killed writer",
                             "/killed.md");
     }},
};

class JournalWriteTest : public ::testing::Test {
 protected:
  JournalWriteTest() { clock_.set_local(at(2025, 3, 7, 9, 5, 0)); }

  // A new journal with one unprocessed entry (id 1) and one report, closed.
  void make_journal() {
    for (const char* suffix : {"", "-wal", "-shm"}) {
      std::filesystem::remove(path_ + suffix);
    }
    auto conn = open_journal(path_);
    ASSERT_TRUE(conn.ok()) << conn.error();
    ASSERT_TRUE(insert_entry(**conn, clock_, "first entry text", "clipboard", true).ok());
    ASSERT_TRUE(insert_summary(**conn, clock_, "2025-03-06", "old report", "/old.md").ok());
  }

  shiye::testing::TempDir dir_;
  const std::string path_ = dir_.file("shiye.db");
  ManualClock clock_;
};

// A failing full-text write (refused here by a trigger on the index's
// content table) undoes the document write before it, and the error is the
// database's own text. Before, add_entry stored the entry, failed, and the
// retry was refused as a duplicate.
TEST_F(JournalWriteTest, FailedIndexWriteUndoesTheDocumentWrite) {
  for (const Operation& op : kOperations) {
    SCOPED_TRACE(op.name);
    make_journal();
    RawDb raw(path_);
    const auto before = raw.rows(kDocuments);

    auto conn = std::move(open_journal(path_)).value();
    for (const char* event : {"INSERT", "DELETE"}) {
      ASSERT_TRUE(conn->exec(std::string("CREATE TRIGGER refuse_") + event + " BEFORE " + event +
                             " ON entries_fts_content BEGIN SELECT RAISE(ABORT, 'index refused'); "
                             "END")
                      .ok());
    }
    const Status refused = op.run(*conn, clock_);
    ASSERT_FALSE(refused.ok());
    // FTS5 reports the refusal of its own statement as a constraint failure.
    EXPECT_EQ(refused.error(), "constraint failed");
    EXPECT_EQ(raw.rows(kDocuments), before);
    EXPECT_NE(sqlite3_get_autocommit(conn->handle()), 0) << "left a transaction open";

    ASSERT_TRUE(conn->exec("DROP TRIGGER refuse_INSERT; DROP TRIGGER refuse_DELETE").ok());
    const Status retried = op.run(*conn, clock_);
    EXPECT_TRUE(retried.ok()) << retried.error();
    EXPECT_NE(raw.rows(kDocuments), before);
    conn.reset();
    expect_index_agrees(path_);
  }
}

// Inside a caller's transaction a store write is a savepoint: a failed one
// undoes only itself and leaves the caller's transaction open, and the
// caller's rollback undoes the successful ones.
TEST_F(JournalWriteTest, WritesNestInACallersTransaction) {
  make_journal();
  RawDb raw(path_);
  const auto before = raw.rows(kDocuments);
  auto conn = std::move(open_journal(path_)).value();

  ASSERT_TRUE(conn->exec("BEGIN").ok());
  ASSERT_TRUE(insert_entry(*conn, clock_, "inside the outer transaction", "manual", true).ok());
  ASSERT_TRUE(conn->exec("CREATE TEMP TRIGGER refuse BEFORE INSERT ON main.entries_fts_content "
                         "WHEN NEW.c2 = 'refused text' BEGIN SELECT RAISE(ABORT, 'index "
                         "refused'); END")
                  .ok());
  const auto refused = insert_entry(*conn, clock_, "refused text", "manual", true);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "constraint failed");
  EXPECT_EQ(sqlite3_get_autocommit(conn->handle()), 0) << "the outer transaction was ended";
  ASSERT_TRUE(mark_processed(*conn, clock_, 1, "clean", "title", "代码", "[]").ok());
  ASSERT_TRUE(insert_summary(*conn, clock_, "2025-03-07", "nested report", "/n.md").ok());
  auto inside = get_entry(*conn, 2);
  ASSERT_TRUE(inside.ok() && inside->has_value());
  EXPECT_FALSE(get_entry(*conn, 3)->has_value()) << "the refused entry stayed";
  ASSERT_TRUE(conn->exec("ROLLBACK").ok());
  EXPECT_EQ(raw.rows(kDocuments), before);

  ASSERT_TRUE(conn->exec("BEGIN").ok());
  ASSERT_TRUE(update_entry_meta(*conn, 1, "kept title", "", "[]").ok());
  ASSERT_TRUE(conn->exec("COMMIT").ok());
  EXPECT_EQ((**get_entry(*conn, 1)).title, "kept title");
  conn.reset();
  expect_index_agrees(path_);
}

// A writer killed in the middle of a store write leaves the document and
// its full-text row as they were: the entry not stored, the processed or
// edited entry with its old texts in both, the report unchanged.
TEST_F(JournalWriteTest, WriterKilledBetweenDocumentAndIndexLeavesBothAsTheyWere) {
  // Where the helper kills itself: at the first change to the index's
  // tables (the old row's removal or the new row's content), or at the
  // structure record FTS5 writes last, while the transaction commits.
  const std::vector<std::string> kill_points[] = {{}, {"entries_fts_data", "10"}};
  for (const Operation& op : kOperations) {
    for (const auto& kill_at : kill_points) {
      SCOPED_TRACE(std::string(op.name) + (kill_at.empty() ? " first change" : " commit"));
      make_journal();
      RawDb raw(path_);
      const auto before = raw.rows(kDocuments);
      const auto index_before = raw.rows(shiye::testing::kActualIndex);

      std::vector<std::string> args = {SHIYE_JOURNAL_KILL_WRITER, path_, op.name};
      args.insert(args.end(), kill_at.begin(), kill_at.end());
      const int status = shiye::testing::run_program(args);
      ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "wait status " << status;

      EXPECT_EQ(raw.rows(kDocuments), before);
      EXPECT_EQ(raw.rows(shiye::testing::kActualIndex), index_before);
      expect_index_agrees(path_);

      // The journal takes the same write afterwards (no duplicate, no
      // constraint failure).
      auto conn = std::move(open_journal(path_)).value();
      const Status again = op.run(*conn, clock_);
      EXPECT_TRUE(again.ok()) << again.error();
      conn.reset();
      expect_index_agrees(path_);
    }
  }
}

// Another program holds a write transaction while the journal is opened: on
// a fresh file still in rollback-journal mode (switching to WAL needs the
// lock) and on a WAL file without the schema. The open waits through the
// busy timeout and succeeds once the writer commits.
TEST(JournalOpenTest, WaitsForAnotherWriterToCommit) {
  struct Case {
    const char* what;
    bool wal;
    const char* begin;
  } cases[] = {
      {"rollback journal, BEGIN IMMEDIATE", false, "BEGIN IMMEDIATE"},
      {"rollback journal, BEGIN EXCLUSIVE", false, "BEGIN EXCLUSIVE"},
      {"WAL journal, BEGIN IMMEDIATE", true, "BEGIN IMMEDIATE"},
      {"WAL journal, BEGIN EXCLUSIVE", true, "BEGIN EXCLUSIVE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    shiye::testing::TempDir dir;
    const std::string path = dir.file("shiye.db");
    RawDb holder(path);
    if (c.wal) {
      holder.exec("PRAGMA journal_mode = WAL");
    }
    holder.exec(c.begin);
    holder.exec("CREATE TABLE other_program (x); INSERT INTO other_program VALUES (1)");

    std::promise<void> starting;
    std::string error;
    std::thread opener([&] {
      starting.set_value();
      auto conn = open_journal(path);
      error = conn.ok() ? "" : conn.error();
    });
    starting.get_future().wait();
    // Gives the opener time to run into the lock: without the busy timeout
    // in place it fails at once. Not a measurement; the test passes with
    // any delay when the open waits.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    holder.exec("COMMIT");
    opener.join();
    EXPECT_EQ(error, "");

    RawDb check(path);
    EXPECT_EQ(check.integer("PRAGMA user_version"), kLookupLayoutVersion);
    EXPECT_EQ(check.rows("PRAGMA journal_mode"), std::vector<std::string>{"t:wal"});
    EXPECT_EQ(check.integer("SELECT COUNT(*) FROM other_program"), 1);
  }
}

// A read transaction keeps the journal as it was at its first read while
// another connection commits, sees the commit once it has ended, and is
// refused inside a transaction rather than nested into it.
TEST(JournalReadTest, ReadTransactionKeepsItsSnapshotUntilItEnds) {
  shiye::testing::TempDir dir;
  const std::string path = dir.file("shiye.db");
  auto writer = open_journal(path);
  ASSERT_TRUE(writer.ok()) << writer.error();
  auto reader = open_journal_reader(path);
  ASSERT_TRUE(reader.ok()) << reader.error();
  const auto count = [&] {
    auto q = (*reader)->prepare("SELECT count(*) FROM entries_fts");
    EXPECT_TRUE(q.ok()) << q.error();
    auto n = require_one<std::int64_t>(*q, [](const Query& r) { return r.integer(0); });
    EXPECT_TRUE(n.ok()) << n.error();
    return n.ok() ? *n : -1;
  };
  const auto add = [&](const char* id) {
    ASSERT_TRUE(fts_replace(**writer, "entry", id, "text", "", "", "", "", "").ok());
  };
  add("1");
  {
    auto read = ReadTransaction::begin(**reader);
    ASSERT_TRUE(read.ok()) << read.error();
    add("2");
    EXPECT_EQ(count(), 1);
    EXPECT_FALSE(ReadTransaction::begin(**reader).ok());
  }
  EXPECT_EQ(count(), 2);
}

// Several processes of the app starting at once (the desktop shell and the
// command-line tool, say) on a journal that does not exist yet.
TEST(JournalOpenTest, ThreadsOpeningAFreshFileTogetherAllSucceed) {
  constexpr int kThreads = 6;
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    shiye::testing::TempDir dir;
    const std::string path = dir.file("shiye.db");
    std::latch go(kThreads);
    std::vector<std::string> errors(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&, i] {
        go.arrive_and_wait();
        auto conn = open_journal(path);
        errors[static_cast<std::size_t>(i)] = conn.ok() ? "" : conn.error();
      });
    }
    for (std::thread& t : threads) {
      t.join();
    }
    EXPECT_EQ(errors, std::vector<std::string>(kThreads));
    RawDb check(path);
    EXPECT_EQ(check.integer("PRAGMA user_version"), kLookupLayoutVersion);
    EXPECT_EQ(check.rows("PRAGMA journal_mode"), std::vector<std::string>{"t:wal"});
  }
}

}  // namespace
}  // namespace shiye::db
