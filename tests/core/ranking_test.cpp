// The full-text ranking scores one-phrase matches itself, from one pass over
// the index; it must give exactly what SQLite's bm25() gives: the same rows,
// the same order and the same doubles, bit for bit.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "db/bm25.h"
#include "db/entries.h"
#include "db/rows.h"
#include "db/schema.h"
#include "db/search.h"
#include "db/text_match.h"
#include "db/trigram_cover.h"
#include "test_support.h"
#include "util/time.h"

namespace shiye::db {
namespace {

class RankingJournal {
 public:
  RankingJournal() {
    auto conn = open_journal(dir_.file("shiye.db"));
    EXPECT_TRUE(conn.ok()) << conn.error();
    conn_ = std::move(*conn);
    auto reader = open_journal_reader(dir_.file("shiye.db"));
    EXPECT_TRUE(reader.ok()) << reader.error();
    readers_.emplace(*conn_, std::move(*reader));
  }

  Connection& conn() { return *conn_; }
  // The connection and a second reader of the journal, as searches get them.
  const SearchReaders& readers() { return *readers_; }
  Connection& reader() { return *readers_->helper(); }

  // A full-text row at a chosen rowid, so that rows can lie far apart.
  void put(std::int64_t rowid, const std::string& text) {
    ASSERT_TRUE(fts_replace(*conn_, "entry", std::to_string(rowid), text, "", "", "", "", "").ok());
  }

  void add(const std::string& text) {
    auto id = insert_entry(*conn_, clock_, text, "manual", false);
    ASSERT_TRUE(id.ok()) << id.error();
    ASSERT_TRUE(id->has_value()) << "duplicate: " << text;
  }

 private:
  testing::TempDir dir_;
  ManualClock clock_;
  std::unique_ptr<Connection> conn_;
  std::optional<SearchReaders> readers_;
};

// SQLite's own ranking of the same expression: the plain statement.
std::vector<RankedRow> builtin_best(Connection& conn, const std::string& expr,
                                    std::uint64_t limit) {
  auto q = conn.prepare(
      "SELECT rowid, rank FROM entries_fts WHERE entries_fts MATCH ?1 ORDER BY rank LIMIT ?2");
  EXPECT_TRUE(q.ok()) << q.error();
  q->bind_all(expr, static_cast<std::int64_t>(limit));
  auto rows = collect<RankedRow>(*q, [](const Query& r) -> Result<RankedRow> {
    SHIYE_ASSIGN(const std::int64_t rowid, r.integer(0));
    SHIYE_ASSIGN(const double rank, r.real(1));
    return RankedRow{rowid, rank};
  });
  EXPECT_TRUE(rows.ok()) << rows.error();
  return rows.ok() ? *rows : std::vector<RankedRow>{};
}

std::string describe(const std::vector<RankedRow>& rows) {
  std::string text;
  for (const RankedRow& row : rows) {
    char rank[40];
    std::snprintf(rank, sizeof rank, "%.17g", row.rank);
    text += std::to_string(row.rowid) + ":" + rank + " ";
  }
  return text;
}

// A journal of `rows` entries, `with_word` of them holding the word: varied
// in how often and in how long a text (or all alike, for equal ranks).
struct Case {
  const char* what;
  int rows;
  int with_word;
  const char* word;
  bool alike;
  bool idf_floored;  // the phrase is in half the rows or more: IDF 1e-6
};

const Case kCases[] = {
    {"a rare word", 60, 4, "kumquat", false, false},
    {"a word in a third of the rows", 60, 20, "project", false, false},
    {"a Chinese word in one row of five", 50, 10, "数据库", false, false},
    {"equal ranks, spread over the index", 40, 12, "project", true, false},
    {"a word in exactly half the rows (IDF log 1)", 40, 20, "project", false, true},
    {"a word in more than half the rows (IDF below 0)", 40, 31, "project", false, true},
    {"a word in every row", 25, 25, "数据库", false, true},
};

void fill(RankingJournal& journal, const Case& c) {
  const std::vector<std::string> filler = {"alpha", "时间", "beta", "琥珀", "代码片段", "gamma"};
  // Rows with the word spread evenly through the journal.
  int placed = 0;
  for (int i = 0; i < c.rows; ++i) {
    const bool has_word = (i + 1) * c.with_word / c.rows > placed;
    std::string text = "n" + std::to_string(1000 + i);
    const int repeats = c.alike ? 1 : 1 + i % 4;
    const int padding = c.alike ? 2 : (i * 7) % 23;
    // Filler before the word as well, so that where the word lies says
    // something about a row's length.
    const int before = c.alike ? 0 : i % 3 * padding / 2;
    for (int p = 0; p < padding; ++p) {
      if (p == before) {
        for (int r = 0; has_word && r < repeats; ++r) {
          text += " " + std::string(c.word);
        }
      }
      text += " " + filler[static_cast<std::size_t>(p + i) % filler.size()];
    }
    if (has_word && before >= padding) {
      text += " " + std::string(c.word);
    }
    placed += has_word ? 1 : 0;
    journal.add(text);
  }
  ASSERT_EQ(placed, c.with_word) << c.what;
}

TEST(RankingTest, OnePassGivesTheRanksAndOrderOfBuiltInBm25) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    RankingJournal journal;
    fill(journal, c);
    const std::string expr = "\"" + std::string(c.word) + "\"";
    std::size_t fewest_kept = static_cast<std::size_t>(c.rows);
    for (const std::uint64_t limit : {1u, 3u, 10u, 1000u}) {
      auto match = match_text(journal.conn(), c.word, limit);
      ASSERT_TRUE(match.ok()) << match.error();
      EXPECT_EQ(match->matched, c.with_word);
      EXPECT_EQ(match->table_rows, c.rows);
      fewest_kept = std::min(fewest_kept, match->rows.size());
      const auto ours = best_by_bm25(*match, limit);
      const auto builtin = builtin_best(journal.conn(), expr, limit);
      EXPECT_EQ(ours, builtin) << "limit " << limit << "\nours:    " << describe(ours)
                               << "\nbuiltin: " << describe(builtin);
      // The case is the one it claims to be: a floored IDF makes every
      // rank tiny (the term-frequency factor is at most k1 + 1 = 2.2).
      ASSERT_FALSE(ours.empty());
      EXPECT_EQ(std::abs(ours[0].rank) < 1e-5, c.idf_floored) << ours[0].rank;
    }
    // With a small limit the pass leaves out rows that cannot be among the
    // best, so the comparisons above covered that too.
    if (c.with_word >= 10 && !c.alike) {
      EXPECT_LT(fewest_kept, static_cast<std::size_t>(c.with_word));
    }
  }
}

TEST(RankingTest, NoMatchesAndNoLimitGiveNothing) {
  RankingJournal journal;
  fill(journal, kCases[0]);
  auto none = match_text(journal.conn(), "quasarmoth", 50);
  ASSERT_TRUE(none.ok()) << none.error();
  EXPECT_TRUE(none->rows.empty());
  EXPECT_EQ(none->matched, 0);
  EXPECT_TRUE(best_by_bm25(*none, 50).empty());
  auto some = match_text(journal.conn(), "kumquat", 0);
  ASSERT_TRUE(some.ok()) << some.error();
  EXPECT_EQ(some->matched, 4);
  EXPECT_TRUE(best_by_bm25(*some, 0).empty());
}

// With several phrases each one's IDF counts the rows of that phrase alone,
// not the rows of the whole match: the built-in function ranks those. Here
// "project" is in most rows and "kumquat" in few, so counting the match's
// rows for both would change every rank.
TEST(RankingTest, SeveralPhrasesKeepTheBuiltInRanking) {
  RankingJournal journal;
  for (int i = 0; i < 40; ++i) {
    std::string text = "row" + std::to_string(100 + i) + " project";
    if (i % 8 == 0) {
      text += " kumquat" + std::string(static_cast<std::size_t>(i % 3), 'x');
    }
    if (i % 5 == 0) {
      text += " alpha beta gamma project";
    }
    journal.add(text);
  }
  for (const std::string query : {"project kumquat", "kumquat project", "project alpha"}) {
    for (const std::uint64_t limit : {2u, 50u}) {
      auto hits = search_hits(journal.conn(), query, limit);
      ASSERT_TRUE(hits.ok()) << hits.error();
      const auto builtin = builtin_best(journal.conn(), match_expression(query), limit);
      ASSERT_FALSE(builtin.empty()) << query;
      std::vector<RankedRow> ours;
      for (std::size_t i = 0; i < std::min(hits->size(), builtin.size()); ++i) {
        ours.push_back({builtin[i].rowid, (*hits)[i].rank});
      }
      EXPECT_EQ(ours, builtin) << query << " limit " << limit;
    }
  }
}

TEST(RankingTest, TrigramCoverTakesEveryThirdTokenAndTheLast) {
  struct Row {
    const char* what;
    std::string text;
    TrigramCover cover;
  };
  const Row rows[] = {
      {"three characters: the one token", "abc", {"\"abc\"", {0}}},
      {"four: both tokens", "abcd", {"\"abc\" AND \"bcd\"", {0, 1}}},
      {"six: two tokens side by side", "abcdef", {"\"abc\" AND \"def\"", {0, 3}}},
      {"seven: the last overlaps", "project", {"\"pro\" AND \"jec\" AND \"ect\"", {0, 3, 4}}},
      {"ten", "abcdefghij", {"\"abc\" AND \"def\" AND \"ghi\" AND \"hij\"", {0, 3, 6, 7}}},
      {"characters, not bytes", "数据库连接", {"\"数据库\" AND \"库连接\"", {0, 2}}},
      {"quotes doubled inside each phrase", "a\"b\"cd", {"\"a\"\"b\" AND \"\"\"cd\"", {0, 3}}},
      {"malformed UTF-8: the whole phrase",
       "ab\xFF"
       "cdef",
       {"\"ab\xFF"
        "cdef\"",
        {0}}},
      {"a NUL: the whole phrase",
       std::string("abc\0def", 7),
       {std::string("\"abc\0def\"", 9), {0}}},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(trigram_cover(row.text), row.cover)
        << row.what << ": " << trigram_cover(row.text).expression;
  }
}

// Texts that hold a cover's tokens in other places, instances that overlap,
// case, columns: whatever the cover asks, the rows, counts and ranks are
// those of the phrase itself.
TEST(RankingTest, CoveredMatchIsThePhraseMatch) {
  struct Doc {
    std::string raw;
    std::string title;
  };
  struct Row {
    const char* what;
    const char* text;
    std::vector<Doc> docs;
  };
  const Row rows[] = {
      {"the cover's tokens out of place",
       "project",
       {{"projxct jec ect pro", ""},
        {"pro ject", ""},
        {"prjec ect", ""},
        {"the project", ""},
        {"project, project and projects", ""},
        {"jecpro ectpro", ""},
        {"subproject notes", ""}}},
      {"case folded character by character",
       "project",
       {{"PROJECT", ""},
        {"ProJect plan", ""},
        {"pROJECt", ""},
        {"proJECTION", ""},
        {"prOJEct", ""}}},
      {"instances that overlap",
       "aaaaa",
       {{"aaaaaaa", ""}, {"aaaaa b aaaaa", ""}, {"aaaa", ""}, {"baaaaab", ""}, {"aaa aa", ""}}},
      {"a phrase split between columns does not count",
       "abcdefg",
       {{"xxxdefg", "abc"}, {"defg", "abc"}, {"zz abcdefg", "abcdefg"}, {"abcdef", "abcdefg"}}},
      {"Chinese",
       "数据库连接池",
       {{"数据库连接池满了", ""},
        {"数据库 连接池", ""},
        {"连接池数据库", ""},
        {"数据库连接数据库连接池", ""}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    RankingJournal journal;
    std::int64_t id = 1;
    for (const Doc& doc : row.docs) {
      const std::string doc_id = std::to_string(id++);
      ASSERT_TRUE(
          fts_replace(journal.conn(), "entry", doc_id, doc.raw, "", doc.title, "", "", "").ok());
    }
    const std::string expr = "\"" + std::string(row.text) + "\"";
    for (const std::uint64_t limit : {1u, 2u, 50u}) {
      auto match = match_text(journal.conn(), row.text, limit);
      ASSERT_TRUE(match.ok()) << match.error();
      const auto builtin = builtin_best(journal.conn(), expr, 50);
      EXPECT_EQ(match->matched, static_cast<std::int64_t>(builtin.size()));
      const auto ours = best_by_bm25(*match, limit);
      const auto expected = std::vector<RankedRow>(
          builtin.begin(), builtin.begin() + static_cast<std::ptrdiff_t>(
                                                 std::min<std::size_t>(limit, builtin.size())));
      EXPECT_EQ(ours, expected) << "limit " << limit << "\nours:    " << describe(ours)
                                << "\nbuiltin: " << describe(builtin);
    }
  }
}

// Rows spread over 300 000 rowids: a helper connection passes the index in
// two halves at once. Equal ranks on both sides of the split keep the
// index's order.
void spread(RankingJournal& journal) {
  for (int i = 0; i < 90; ++i) {
    std::string text = "item " + std::to_string(i);
    if (i % 3 != 0) {
      for (int r = 0; r <= i % 4; ++r) {
        text += " project";
      }
    }
    text += std::string(static_cast<std::size_t>(i * 7 % 40), 'x');
    if (i % 10 == 0) {
      text = "project plan";  // ten rows alike, five in each half
    }
    journal.put(1 + std::int64_t{i} * 3'333, text);
  }
}

TEST(RankingTest, TwoHalvesAtOnceGiveTheRanksOfOnePass) {
  RankingJournal journal;
  spread(journal);
  for (const std::uint64_t limit : {1u, 4u, 7u, 100u}) {
    auto match = match_text(journal.readers(), "project", limit);
    ASSERT_TRUE(match.ok()) << match.error();
    EXPECT_EQ(match->passes, 2);
    const auto ours = best_by_bm25(*match, limit);
    const auto builtin = builtin_best(journal.conn(), "\"project\"", limit);
    EXPECT_EQ(ours, builtin) << "limit " << limit << "\nours:    " << describe(ours)
                             << "\nbuiltin: " << describe(builtin);
  }
}

// With the helper given, the match still takes one pass, and ranks as bm25.
void expect_one_pass(RankingJournal& journal) {
  auto match = match_text(journal.readers(), "project", 3);
  ASSERT_TRUE(match.ok()) << match.error();
  EXPECT_EQ(match->passes, 1);
  EXPECT_EQ(best_by_bm25(*match, 3), builtin_best(journal.conn(), "\"project\"", 3));
}

TEST(RankingTest, OnePassWhenSplittingCannotHelpOrHold) {
  {
    SCOPED_TRACE("a small index");
    RankingJournal journal;
    fill(journal, kCases[1]);
    expect_one_pass(journal);
  }
  {
    // The caller's transaction may hold writes the helper cannot see.
    SCOPED_TRACE("inside a transaction");
    RankingJournal journal;
    spread(journal);
    auto transaction = Transaction::begin(journal.conn());
    ASSERT_TRUE(transaction.ok()) << transaction.error();
    journal.put(200'000, "project project");
    expect_one_pass(journal);
  }
  {
    // Left inside a transaction of its own, it could not read the same
    // journal as the main connection.
    SCOPED_TRACE("a helper that cannot start a read");
    RankingJournal journal;
    spread(journal);
    ASSERT_TRUE(journal.reader().exec("BEGIN").ok());
    expect_one_pass(journal);
  }
}

// The helper's read ends with each search: a later one sees what was
// committed in between.
TEST(RankingTest, HelperSeesCommitsBetweenSearches) {
  RankingJournal journal;
  spread(journal);
  auto before = match_text(journal.readers(), "project", 5);
  ASSERT_TRUE(before.ok()) << before.error();
  journal.put(290'000, "project project project");
  auto after = match_text(journal.readers(), "project", 5);
  ASSERT_TRUE(after.ok()) << after.error();
  EXPECT_EQ(after->passes, 2);
  EXPECT_EQ(after->matched, before->matched + 1);
  const auto best = best_by_bm25(*after, 5);
  EXPECT_EQ(best, builtin_best(journal.conn(), "\"project\"", 5));
  ASSERT_FALSE(best.empty());
  EXPECT_EQ(best.front().rowid, 290'000);
}

TEST(RankingTest, CollectorCalledFromSqlWithoutItsTargetFails) {
  RankingJournal journal;
  fill(journal, kCases[0]);
  for (const char* sql :
       {"SELECT shiye_collect_match(entries_fts, NULL) FROM entries_fts WHERE entries_fts MATCH "
        "'kumquat'",
        "SELECT shiye_collect_match(entries_fts, 'x') FROM entries_fts WHERE entries_fts MATCH "
        "'kumquat'",
        "SELECT shiye_collect_match(entries_fts) FROM entries_fts WHERE entries_fts MATCH "
        "'kumquat'"}) {
    auto q = journal.conn().prepare(sql);
    ASSERT_TRUE(q.ok()) << q.error();
    EXPECT_FALSE(q->run().ok()) << sql;
  }
}

}  // namespace
}  // namespace shiye::db
