/*
 * Exercises journal storage and search against a real database file that is created afresh for
 * each test. The shared fixture holds the directory, a clock set by hand and one open connection;
 * tests write through the store's functions, then check the result through search, through typed
 * reads or with raw SQL counts. Several tests damage or bypass the store with direct SQL to reach
 * states its own functions would not leave. Search checks lean on the rank: 0.0 marks a hit from
 * the fallback scan, any other value one from the full-text index.
 */
#include <gtest/gtest.h>

#include <limits>

#include "db/entries.h"
#include "db/schema.h"
#include "db/search.h"
#include "db/summaries.h"
#include "test_support.h"

namespace shiye::db {
namespace {

using shiye::testing::at;

// Every test starts at 2025-03-07 09:05:00 with an empty journal. The clock moves only when a test
// moves it, so stored timestamps can be compared as exact strings.
class JournalStoreTest : public ::testing::Test {
 protected:
  // Uses EXPECT rather than ASSERT because a fatal assertion returns from the function, which
  // GoogleTest does not support in a constructor.
  JournalStoreTest() {
    clock_.set_local(at(2025, 3, 7, 9, 5, 0));
    auto opened = open_journal(dir_.file("shiye.db"));
    EXPECT_TRUE(opened.ok()) << (opened.ok() ? "" : opened.error());
    conn_ = std::move(opened).value();
  }

  // Inserts a text that must be new and returns its id. A refused duplicate is a successful result
  // holding no id, and it fails the test here too, so tests that expect a refusal call
  // insert_entry directly. After a failure the id is -1, since this non-void helper cannot use
  // ASSERT.
  std::int64_t add(const std::string& text, bool per_day = true,
                   const std::string& source = "clipboard") {
    auto id = insert_entry(*conn_, clock_, text, source, per_day);
    EXPECT_TRUE(id.ok() && id->has_value()) << text;
    return id.ok() && id->has_value() ? **id : -1;
  }

  std::vector<SearchHit> find(const std::string& query, std::uint64_t limit = 50) {
    auto hits = search_hits(*conn_, query, limit);
    EXPECT_TRUE(hits.ok()) << (hits.ok() ? "" : hits.error());
    return hits.ok() ? *hits : std::vector<SearchHit>{};
  }

  // Returns the first column of the first row, whatever the query selects, so it also serves to
  // read a rowid. The query must yield at least one non-null integer row.
  std::int64_t count(const std::string& sql) {
    auto q = conn_->prepare(sql);
    EXPECT_TRUE(q.ok());
    EXPECT_TRUE(q->step().ok());
    return *q->integer(0);
  }

  // Declaration order matters: members are destroyed in reverse, so the connection closes before
  // the directory holding its file goes.
  shiye::testing::TempDir dir_;
  ManualClock clock_;
  std::unique_ptr<Connection> conn_;
};

TEST_F(JournalStoreTest, DeduplicatesPerDayOrForEver) {
  add("same text");
  // Same text, same day, same scope: the call succeeds but yields no id.
  EXPECT_FALSE(insert_entry(*conn_, clock_, "same text", "clipboard", true)->has_value());
  // The index is untouched by a duplicate.
  EXPECT_EQ(count("SELECT COUNT(*) FROM entries_fts"), 1);

  // One second past midnight is already a new day for the per-day scope, so the same text is
  // accepted again.
  clock_.set_local(at(2025, 3, 8, 0, 0, 1));
  EXPECT_TRUE(insert_entry(*conn_, clock_, "same text", "clipboard", true)->has_value());

  add("global text", false);
  clock_.set_local(at(2026, 1, 1, 12, 0, 0));
  // Months later and with another source, the text is still refused: neither the date nor the
  // source takes part in the for-ever scope.
  EXPECT_FALSE(insert_entry(*conn_, clock_, "global text", "manual", false)->has_value());
  // Both scopes live in one column, so one text may be stored under each.
  EXPECT_TRUE(insert_entry(*conn_, clock_, "global text", "manual", true)->has_value());
  // Four rows: "same text" on the 7th and on the 8th, and "global text" once under each scope.
  EXPECT_EQ(count("SELECT COUNT(*) FROM entries"), 4);
}

TEST_F(JournalStoreTest, RefusedDuplicateStillUsesUpAnId) {
  // The ignored insert advances the AUTOINCREMENT counter, and the write
  // transaction keeps that: ids are numbered as they always were (the
  // benchmark's bulk writer reproduces this numbering).
  EXPECT_EQ(add("one"), 1);
  EXPECT_FALSE(insert_entry(*conn_, clock_, "one", "clipboard", true)->has_value());
  // Id 1 went to "one" and id 2 was spent on the refused repeat, so "two" gets 3.
  EXPECT_EQ(add("two"), 3);
  EXPECT_EQ(count("SELECT COUNT(*) FROM entries_fts"), 2);
}

TEST_F(JournalStoreTest, InsertedEntryStartsUnprocessedAndIndexed) {
  // The spaces at both ends are deliberate: the raw text must come back untrimmed.
  const auto id = add("  拾页 first entry ");
  const auto row = **get_entry(*conn_, id);
  EXPECT_EQ(row.raw_content, "  拾页 first entry ");
  EXPECT_EQ(row.created_at, "2025-03-07 09:05:00");
  EXPECT_FALSE(row.processed);
  EXPECT_FALSE(row.category);
  const auto json = to_json(row);
  EXPECT_TRUE(json["category"].is_null());
  // Comparing the whole dump fixes the key names, their order and the use of null, not "", for
  // fields not yet filled.
  EXPECT_EQ(json.dump(),
            R"({"id":1,"rawContent":"  拾页 first entry ","cleanContent":null,"title":null,)"
            R"("category":null,"tags":null,"source":"clipboard","processed":false,)"
            R"("createdAt":"2025-03-07 09:05:00","processedAt":null,"pinned":false})");
  EXPECT_EQ(find("first").size(), 1u);
}

TEST_F(JournalStoreTest, ProcessingAndEditingRewriteTheIndex) {
  const auto id = add("raw words here");
  clock_.set_local(at(2025, 3, 7, 10, 0, 0));
  ASSERT_TRUE(
      mark_processed(*conn_, clock_, id, "cleaned words", "标题一号", "代码", "[\"cpp\"]").ok());
  auto row = **get_entry(*conn_, id);
  EXPECT_TRUE(row.processed);
  EXPECT_EQ(row.processed_at, "2025-03-07 10:00:00");
  EXPECT_EQ(find("cleaned").size(), 1u);
  EXPECT_EQ(find("raw words").size(), 1u);  // raw text stays indexed

  // The index row has to be replaced as a whole: the new title becomes findable, the old one stops
  // matching, and the row count stays at one.
  ASSERT_TRUE(update_entry_meta(*conn_, id, "brand new title", "", "[]").ok());
  const auto hits = find("brand");
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].title, "brand new title");
  EXPECT_GT(hits[0].rank, -1e9);
  EXPECT_NE(hits[0].rank, 0.0);  // came from the index
  EXPECT_TRUE(find("标题一号").empty());
  EXPECT_EQ(count("SELECT COUNT(*) FROM entries_fts"), 1);

  // An unknown id is an error here, whereas mark_processed accepts one and does nothing.
  const auto missing = update_entry_meta(*conn_, 999, "t", "", "[]");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "Query returned no rows");
  // Processing an id with no entry (one the organiser made up) writes
  // nothing, not even an index row that search would return.
  ASSERT_TRUE(mark_processed(*conn_, clock_, 999, "ghost text", "ghost", "代码", "[]").ok());
  EXPECT_EQ(count("SELECT COUNT(*) FROM entries_fts"), 1);
  EXPECT_TRUE(find("ghost").empty());
}

TEST_F(JournalStoreTest, ListsPagesWithFiltersAsBoundParameters) {
  const auto a = add("100% pure_value");
  add("100 percent purexvalue");
  const auto c = add("another", true, "manual");
  ASSERT_TRUE(update_entry_meta(*conn_, c, "t", "", "[]").ok());
  ASSERT_TRUE(update_entry_meta(*conn_, a, "t", "链接", "[]").ok());

  // The total counts all matches before paging; shown is the size of the page. Taken as a
  // wildcard, "%" would match all three entries and "e_v" would also match "purexvalue". The
  // largest unsigned values guard the conversion to SQLite's signed integers: an offset wrapped to
  // -1 would count as 0 and show one entry instead of none.
  struct Case {
    PageFilter filter;
    std::uint64_t total;
    std::size_t shown;
  } cases[] = {
      {PageFilter{}, 3, 3},
      {PageFilter{.query = std::string("%")}, 1, 1},
      {PageFilter{.query = std::string("e_v")}, 1, 1},
      {PageFilter{.query = std::string("   ")}, 3, 3},
      // "" matches only the empty category, not the unprocessed NULL one.
      {PageFilter{.category = std::string("")}, 1, 1},
      {PageFilter{.category = std::string("链接")}, 1, 1},
      {PageFilter{.source = std::string("manual")}, 1, 1},
      {PageFilter{.category = std::string("' OR 1=1 --")}, 0, 0},
      {PageFilter{.limit = 2}, 3, 2},
      {PageFilter{.limit = 20, .offset = 10}, 3, 0},
      {PageFilter{.limit = std::numeric_limits<std::uint64_t>::max()}, 3, 3},
      {PageFilter{.limit = 1, .offset = std::numeric_limits<std::uint64_t>::max()}, 3, 0},
  };
  for (const auto& c : cases) {
    auto page = list_entries_page(*conn_, c.filter);
    ASSERT_TRUE(page.ok()) << page.error();
    EXPECT_EQ(page->total, c.total)
        << c.filter.query.value_or("") << c.filter.category.value_or("");
    EXPECT_EQ(page->entries.size(), c.shown);
  }
}

TEST_F(JournalStoreTest, TreeStatsCountsNullAndEmptyCategoryTogether) {
  add("one");
  const auto b = add("two", true, "manual");
  const auto c = add("three");
  ASSERT_TRUE(update_entry_meta(*conn_, b, "", "", "[]").ok());
  ASSERT_TRUE(update_entry_meta(*conn_, c, "", "代码", "[]").ok());
  ASSERT_TRUE(insert_summary(*conn_, clock_, "2025-03-06", "day", "/x/2025-03-06.md").ok());
  ASSERT_TRUE(insert_summary(*conn_, clock_, "2025-W10", "week", "/x/2025-W10.md").ok());

  const auto stats = *tree_stats(*conn_);
  EXPECT_EQ(stats.total_entries, 3);
  ASSERT_EQ(stats.by_category.size(), 2u);
  EXPECT_EQ(stats.by_category[0].key, "");
  // "one" was never given a category (NULL) and "two" was given an empty one; both fall under the
  // key "".
  EXPECT_EQ(stats.by_category[0].count, 2);
  ASSERT_EQ(stats.by_source.size(), 2u);
  EXPECT_EQ(stats.by_source[0].key, "clipboard");
  // The expected order agrees with descending text order, in which "W" sorts after "0", so the
  // week precedes the day.
  EXPECT_EQ(stats.summary_dates, (std::vector<std::string>{"2025-W10", "2025-03-06"}));
}

TEST_F(JournalStoreTest, DayAndRangeQueriesIncludeBothEnds) {
  clock_.set_local(at(2025, 3, 6, 23, 59, 59));
  add("late on the sixth");
  clock_.set_local(at(2025, 3, 7, 0, 0, 0));
  add("midnight seventh");
  clock_.set_local(at(2025, 3, 8, 12, 0, 0));
  add("noon eighth");

  EXPECT_EQ(entries_for_date(*conn_, "2025-03-07")->size(), 1u);
  // A range whose two ends are the same day covers that whole day, up to 23:59:59.
  EXPECT_EQ(entries_for_range(*conn_, "2025-03-06", "2025-03-06")->size(), 1u);
  const auto range = *entries_for_range(*conn_, "2025-03-06", "2025-03-07");
  ASSERT_EQ(range.size(), 2u);
  EXPECT_EQ(range[0].raw_content, "late on the sixth");
  EXPECT_EQ(unprocessed_for_range(*conn_, "2025-03-06", "2025-03-08", 200)->size(), 3u);
  EXPECT_EQ(unprocessed_for_date(*conn_, "2025-03-08", 100)->size(), 1u);
  EXPECT_EQ(unprocessed_batch(*conn_, 2)->front().raw_content, "late on the sixth");
  EXPECT_EQ(*count_entries_on(*conn_, "2025-03-08"), 1);
  // Pattern characters in a date match only themselves.
  EXPECT_TRUE(entries_for_date(*conn_, "2025-03%")->empty());
  EXPECT_TRUE(entries_for_date(*conn_, "2025-03-0_")->empty());
  EXPECT_TRUE(unprocessed_for_date(*conn_, "%", 100)->empty());
}

TEST_F(JournalStoreTest, IndexRowsAreFoundByRowidAndNeverDuplicated) {
  const auto a = add("first entry text");
  const auto b = add("second entry text");
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(update_entry_meta(*conn_, a, "title " + std::to_string(i), "", "[]").ok());
    ASSERT_TRUE(
        insert_summary(*conn_, clock_, "2025-03-06", "report " + std::to_string(i), "/a").ok());
    ASSERT_TRUE(
        insert_summary(*conn_, clock_, "2025-W10", "weekly " + std::to_string(i), "/b").ok());
  }
  ASSERT_TRUE(mark_processed(*conn_, clock_, b, "clean", "t", "代码", "[]").ok());
  // Two entries and two summaries, despite three rewrites of one entry and of each summary.
  EXPECT_EQ(count("SELECT COUNT(*) FROM entries_fts"), 4);
  EXPECT_EQ(count("SELECT COUNT(*) FROM entries_fts WHERE doc_type = 'entry' AND "
                  "CAST(doc_id AS INTEGER) = rowid"),
            2);
  // Negative rowids keep summaries clear of the entry ids, which are positive and double as
  // rowids.
  EXPECT_EQ(count("SELECT COUNT(*) FROM entries_fts WHERE doc_type = 'summary' AND rowid < 0"), 2);
  const auto titled = find("title");
  ASSERT_EQ(titled.size(), 1u);
  EXPECT_EQ(titled[0].title, "title 2");
  const auto weekly = find("weekly");
  ASSERT_EQ(weekly.size(), 1u);
  EXPECT_EQ(weekly[0].content, "weekly 2");
  // New entries after many summary rewrites still index under their ids.
  const auto c = add("third entry text");
  // This reads the rowid itself, not a count: it must equal the new entry's id.
  EXPECT_EQ(count("SELECT rowid FROM entries_fts WHERE doc_id = '" + std::to_string(c) + "'"), c);
}

TEST_F(JournalStoreTest, ReopeningKeepsEverything) {
  add("kept");
  ASSERT_TRUE(insert_summary(*conn_, clock_, "2025-03-06", "report", "/r.md").ok());
  // Closes the first connection before the file is opened again, so what is read afterwards comes
  // from the file.
  conn_.reset();
  auto reopened = open_journal(dir_.file("shiye.db"));
  ASSERT_TRUE(reopened.ok());
  conn_ = std::move(reopened).value();
  EXPECT_EQ(count("SELECT COUNT(*) FROM entries"), 1);
  EXPECT_EQ(find("kept").size(), 1u);
  EXPECT_TRUE(get_summary(*conn_, "2025-03-06")->has_value());
}

TEST_F(JournalStoreTest, SummaryRewriteReplacesRowAndIndex) {
  ASSERT_TRUE(insert_summary(*conn_, clock_, "2025-03-06", "first version", "/a.md").ok());
  clock_.set_local(at(2025, 3, 7, 10, 0, 0));
  ASSERT_TRUE(insert_summary(*conn_, clock_, "2025-03-06", "second version", "/b.md").ok());
  const auto row = **get_summary(*conn_, "2025-03-06");
  EXPECT_EQ(row.content, "second version");
  // A rewrite takes the time of the rewrite; the first version's creation time is not kept.
  EXPECT_EQ(row.created_at, "2025-03-07 10:00:00");
  EXPECT_EQ(row.markdown_path, "/b.md");
  EXPECT_EQ(row.status, "done");
  EXPECT_EQ(count("SELECT COUNT(*) FROM entries_fts WHERE doc_type = 'summary'"), 1);
  EXPECT_TRUE(find("first version").empty());
  EXPECT_FALSE(get_summary(*conn_, "2025-03-05")->has_value());

  // Written with raw SQL to get a NULL into the path column. One such row makes the whole listing
  // fail, although the other summary is readable.
  ASSERT_TRUE(
      conn_->exec("INSERT INTO summaries VALUES ('2025-03-01', 'x', NULL, 'done', 'y')").ok());
  EXPECT_FALSE(all_summaries(*conn_).ok());  // a NULL path is a read error
}

class SearchTest : public JournalStoreTest {};

TEST_F(SearchTest, ShortQueriesSkipTheIndex) {
  add("今天天气不错");
  // Two characters are too few for an index that works on three at a time, so the hit comes from
  // the fallback, with rank 0.0.
  const auto hits = find("天气");
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].rank, 0.0);
  EXPECT_EQ(hits[0].source, "clipboard");
  EXPECT_EQ(hits[0].created_at, "2025-03-07 09:05:00");
}

// Terms under three characters are dropped, the rest are quoted and joined with AND, and a quote
// inside a term is doubled. Length is counted in characters, not bytes: "拾页" takes six bytes in
// UTF-8 yet is too short. With no long term left the expression is empty.
TEST_F(SearchTest, BuildsMatchExpressionFromLongTerms) {
  EXPECT_EQ(match_expression("ab cde"), "\"cde\"");
  EXPECT_EQ(match_expression("say\"hi\" 拾页啊"), "\"say\"\"hi\"\"\" AND \"拾页啊\"");
  EXPECT_EQ(match_expression("a b 拾页"), "");
}

TEST_F(SearchTest, MixedTermsUseIndexForLongOnesAndWholeQueryForFallback) {
  add("xy hello there");    // matches the whole query "xy hello"
  add("hello without it");  // matches the index term only
  // Only "hello" reaches the index, so both entries are index hits. The fallback looks for all of
  // "xy hello" and finds the first entry again, which must not appear twice.
  const auto hits = find("xy hello");
  ASSERT_EQ(hits.size(), 2u);
  EXPECT_NE(hits[0].rank, 0.0);
  EXPECT_NE(hits[1].rank, 0.0);

  // A quote inside a term is a literal, not MATCH syntax.
  add("he said \"quoted\" words");
  const auto quoted = find("\"quoted\"");
  ASSERT_EQ(quoted.size(), 1u);
}

TEST_F(SearchTest, FallbackTopsUpWithoutDuplicates) {
  const auto a = add("alpha beta gamma");
  add("alphabet soup");
  ASSERT_TRUE(update_entry_meta(*conn_, a, "", "", "[]").ok());
  // Both match the pattern; only the first is also in the index for "beta".
  const auto hits = find("alpha beta");
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].doc_id, std::to_string(a));

  const auto both = find("alpha");
  ASSERT_EQ(both.size(), 2u);
  EXPECT_NE(both[0].rank, 0.0);
  EXPECT_NE(both[1].rank, 0.0);
}

TEST_F(SearchTest, NoFallbackWhenIndexFillsTheLimit) {
  add("notes for 2025-03");
  // Found by the fallback only: the date is not part of the summary's text.
  ASSERT_TRUE(insert_summary(*conn_, clock_, "2025-03-06", "monthly", "/m.md").ok());
  // The index hit alone fills a limit of 1, so the summary, which only the fallback could find,
  // stays out.
  const auto hits = find("2025-03", 1);
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_NE(hits[0].rank, 0.0);
  // The fallback's entry is the index's hit again, so with a limit of 2 the
  // summary would not get a place (duplicates go after the limits).
  const auto topped_up = find("2025-03", 3);
  ASSERT_EQ(topped_up.size(), 2u);
  EXPECT_EQ(topped_up[1].doc_id, "2025-03-06");
  EXPECT_EQ(topped_up[1].rank, 0.0);
  // A limit of 0 gives nothing for a real query, unlike the empty query, which still lists
  // summaries.
  EXPECT_TRUE(find("2025-03", 0).empty());
}

TEST_F(SearchTest, CompletesIndexHitsFromTheEntry) {
  const auto id = add("processed entry text");
  ASSERT_TRUE(mark_processed(*conn_, clock_, id, "a cleaned processed body", "", "", "").ok());
  // Puts NULLs in the entry's row, which the hit must report as empty strings.
  ASSERT_TRUE(conn_->exec("UPDATE entries SET category = NULL, tags = NULL").ok());
  const auto hits = find("processed");
  ASSERT_EQ(hits.size(), 1u);
  // The title was stored empty, so the hit shows the cleaned text in its place.
  EXPECT_EQ(hits[0].title, "a cleaned processed body");
  EXPECT_EQ(hits[0].category, "");
  EXPECT_EQ(hits[0].tags, "");
  EXPECT_EQ(hits[0].source, "clipboard");
}

TEST_F(SearchTest, FindsSummariesByContentAndByDate) {
  ASSERT_TRUE(insert_summary(*conn_, clock_, "2025-03-06", "report about rust", "/a.md").ok());
  ASSERT_TRUE(insert_summary(*conn_, clock_, "2025-W10", "weekly words", "/b.md").ok());
  // With the index emptied, only the fallback over the summaries themselves can produce the hits
  // below.
  ASSERT_TRUE(conn_->exec("DELETE FROM entries_fts").ok());  // index row lost

  const auto by_content = find("about rust");
  ASSERT_EQ(by_content.size(), 1u);
  EXPECT_EQ(by_content[0].title, "每日汇总 2025-03-06");
  EXPECT_EQ(by_content[0].source, "summary");
  // A summary's hit is dated midnight of its key's day, not the clock's 2025-03-07 09:05:00 at
  // which it was written.
  EXPECT_EQ(by_content[0].created_at, "2025-03-06 00:00:00");

  const auto by_month = find("2025-03");
  ASSERT_EQ(by_month.size(), 1u);
  EXPECT_EQ(by_month[0].doc_type, "summary");
}

TEST_F(SearchTest, SummaryTitles) {
  EXPECT_EQ(summary_title("2025-W06"), "每周汇总 2025-W06");
  EXPECT_EQ(summary_title("2025-02-10"), "每日汇总 2025-02-10");
  // A lower-case "w" or a five-digit year does not make a weekly key; both get the daily title.
  EXPECT_EQ(summary_title("2025-w06"), "每日汇总 2025-w06");
  EXPECT_EQ(summary_title("12025-W06"), "每日汇总 12025-W06");
}

TEST_F(SearchTest, EmptyQueryListsNewestEntriesThenFiveSummaries) {
  for (int i = 0; i < 3; ++i) {
    // Distinct minutes give the entries distinct creation times, so which one is newest is not
    // left to a tie.
    clock_.advance(std::chrono::minutes(1));
    add("entry " + std::to_string(i));
  }
  for (int d = 1; d <= 7; ++d) {
    ASSERT_TRUE(insert_summary(*conn_, clock_, "2025-03-0" + std::to_string(d), "s", "/s.md").ok());
  }
  const auto hits = find("  ", 2);
  // The limit of 2 applies to entries alone; five of the seven summaries follow it, so 2 + 5 = 7,
  // and with a limit of 0 the five remain.
  ASSERT_EQ(hits.size(), 7u);
  EXPECT_EQ(hits[0].title, "entry 2");
  EXPECT_EQ(hits[2].doc_id, "2025-03-07");
  EXPECT_EQ(find("", 0).size(), 5u);
}

}  // namespace
}  // namespace shiye::db
