// A search while another connection writes: whatever that writer commits,
// and wherever in the search it comes, the search answers from one journal.

#include <sqlite3.h>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "db/entries.h"
#include "db/removal.h"
#include "db/schema.h"
#include "db/search.h"
#include "test_support.h"
#include "util/time.h"

namespace shiye::db {
namespace {

std::unique_ptr<Connection> opened(Result<std::unique_ptr<Connection>> conn) {
  EXPECT_TRUE(conn.ok()) << conn.error();
  return conn.ok() ? std::move(*conn) : nullptr;
}

// A journal searched on one connection and written on another, the way the
// app and a script (or a second device's import) share it.
class SharedJournal {
 public:
  SharedJournal()
      : conn_(opened(open_journal(dir_.file("shiye.db")))),
        readers_(*conn_, opened(open_journal_reader(dir_.file("shiye.db")))),
        writer_(opened(open_journal_reader(dir_.file("shiye.db")))) {}

  Connection& conn() { return *conn_; }
  // The connection and a helper, as searches get them.
  const SearchReaders& readers() { return readers_; }

  std::int64_t add(Connection& conn, const std::string& text) {
    auto id = insert_entry(conn, clock_, text, "manual", false);
    EXPECT_TRUE(id.ok() && id->has_value()) << text;
    return id.ok() && id->has_value() ? **id : 0;
  }
  std::int64_t add(const std::string& text) { return add(*conn_, text); }

  // The writer's turn: the matching entry goes and comes back under a new id.
  void replace_matching_entry() {
    ASSERT_TRUE(delete_entries(*writer_, std::vector<std::int64_t>{matching_}).ok());
    matching_ = add(*writer_, "zebracorn sighting 斑马 " + std::to_string(++round_));
  }

  void add_matching_entry() { matching_ = add("zebracorn sighting 斑马 0"); }
  std::int64_t matching() const { return matching_; }

 private:
  testing::TempDir dir_;
  ManualClock clock_;
  std::unique_ptr<Connection> conn_;
  SearchReaders readers_;
  std::unique_ptr<Connection> writer_;
  std::int64_t matching_ = 0;
  int round_ = 0;
};

// Calls `act` once, at the `at`-th time SQLite checks progress on the
// search's connection (every few virtual-machine instructions); counts the
// checks meanwhile.
struct ProgressHook {
  int at = 0;
  int seen = 0;
  std::function<void()> act;

  static int check(void* self) {
    auto& hook = *static_cast<ProgressHook*>(self);
    if (++hook.seen == hook.at) {
      hook.act();
    }
    return 0;
  }
};

std::set<std::string> entry_ids(const std::vector<SearchHit>& hits) {
  std::set<std::string> ids;
  for (const SearchHit& hit : hits) {
    ids.insert(hit.doc_id);
  }
  return ids;
}

TEST(SearchSnapshotTest, AWriterCommittingAtAnyPointOfASearchNeverFailsIt) {
  struct Case {
    const char* name;
    const char* query;
    bool spread;  // rows far apart, so a helper passes the index in two halves
  } cases[] = {
      {"one word, one pass", "zebracorn", false},
      {"one word, two halves", "zebracorn", true},
      {"two words", "zebracorn sighting", false},
      {"a word too short for the index, the pattern's turn", "斑马", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SharedJournal journal;
    for (int i = 0; i < 20; ++i) {
      journal.add("field notes " + std::to_string(i) + " 斑马线");
    }
    if (c.spread) {
      ASSERT_TRUE(journal.conn()
                      .exec("UPDATE sqlite_sequence SET seq = 300000 WHERE name = 'entries'")
                      .ok());
      journal.add("field notes far 斑马线");
    }
    journal.add_matching_entry();
    ProgressHook hook;
    hook.act = [&] { journal.replace_matching_entry(); };
    sqlite3_progress_handler(journal.conn().handle(), 8, &ProgressHook::check, &hook);
    const auto search = [&] {
      return c.spread ? search_hits(journal.readers(), c.query, 50)
                      : search_hits(journal.conn(), c.query, 50);
    };
    ASSERT_TRUE(search().ok());
    const int checks = hook.seen;
    ASSERT_GT(checks, 0);
    for (int at = 1; at <= checks; ++at) {
      SCOPED_TRACE("the writer commits at check " + std::to_string(at));
      const std::int64_t before = journal.matching();
      hook.seen = 0;
      hook.at = at;
      auto hits = search();
      ASSERT_TRUE(hits.ok()) << hits.error();
      const std::int64_t after = journal.matching();
      // The matching entry as it was when the search began, or as the
      // writer left it: one of the two, never both, never none.
      const auto ids = entry_ids(*hits);
      if (before == after) {
        EXPECT_TRUE(ids.contains(std::to_string(before))) << "the writer's turn never came";
      } else {
        EXPECT_NE(ids.contains(std::to_string(before)), ids.contains(std::to_string(after)))
            << before << " → " << after;
      }
    }
    sqlite3_progress_handler(journal.conn().handle(), 0, nullptr, nullptr);
  }
}

}  // namespace
}  // namespace shiye::db
