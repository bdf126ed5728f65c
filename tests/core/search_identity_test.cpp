// The store's searches, filtered pages and counts answer through indexes of
// their own; these tests require them to return exactly what the plain
// statements (reference_store.h) return on the same journal: same rows,
// same order, same fields, for every query class, limit and offset.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "db/entries.h"
#include "db/entry_lookup.h"
#include "db/lookups.h"
#include "db/pair_tokenizer.h"
#include "db/removal.h"
#include "db/schema.h"
#include "db/search.h"
#include "db/summaries.h"
#include "journal_support.h"
#include "reference_store.h"
#include "test_support.h"
#include "util/text.h"
#include "util/time.h"

namespace shiye::db {
namespace {

// Words the journal is made of: Chinese, Latin in several cases, characters
// that are special to LIKE and to the full-text syntax, letters whose case
// only Unicode folds (É/é, Cyrillic, the Kelvin sign, the long s), fullwidth
// letters, emoji and CJK punctuation.
const std::vector<std::string> kWords = {
    "时间",   "数据库",      "琥珀",    "拾页",      "灵感",    "代码",    "其他",   "项目",
    "会议",   "记录",        "project", "Project",   "PROJECT", "kumquat", "alpha",  "beta",
    "Beta",   "rust",        "test",    "ab",        "cd",      "50%_off", "a_b",    "c\\d",
    "it's",   "\"quoted\"",  "%",       "_",         "Été",     "été",     "ÉTÉ",    "Привет",
    "привет", "\u212Aelvin", "kelvin",  "Ba\u017Fe", "base",    "ＡＢＣ",  "ａｂｃ", "😀",
    "，",     "。",          "2025-03", "W10",       "x",       "y",       "z",      "时",
};

const std::vector<std::string> kCategories = {"灵感", "代码", "文章", "链接", "待办",
                                              "其他", "",     "Zeta", "代码"};

class Journal {
 public:
  Journal() : rng_(20261213) {
    clock_.set_local(testing::at(2025, 3, 1, 9, 0, 0));
    auto conn = open_journal(dir_.file("shiye.db"));
    EXPECT_TRUE(conn.ok()) << conn.error();
    conn_ = std::move(*conn);
  }

  Connection& conn() { return *conn_; }

  std::string random_text(int min_words, int max_words) {
    std::uniform_int_distribution<int> count(min_words, max_words);
    std::uniform_int_distribution<std::size_t> word(0, kWords.size() - 1);
    std::bernoulli_distribution spaced(0.6);
    std::string text;
    const int n = count(rng_);
    for (int i = 0; i < n; ++i) {
      if (i > 0 && spaced(rng_)) {
        text += ' ';
      }
      text += kWords[word(rng_)];
    }
    return text;
  }

  // Ties in created_at are common (several entries a second), and the
  // clock sometimes goes back, so that ids and times disagree on the order.
  void tick() {
    std::uniform_int_distribution<int> step(0, 9);
    const int s = step(rng_);
    if (s == 0) {
      clock_.advance(-std::chrono::minutes(7));
    } else if (s >= 6) {
      clock_.advance(std::chrono::seconds(s));
    }
  }

  // The journal is written in one transaction, only to make the test quick
  // (each store write nests in it as a savepoint).
  void begin() { ASSERT_TRUE(conn_->exec("BEGIN").ok()); }
  void commit() { ASSERT_TRUE(conn_->exec("COMMIT").ok()); }

  void add_entries(int n, const std::string& also = "") {
    std::bernoulli_distribution manual(0.3);
    std::bernoulli_distribution per_day(0.5);
    for (int i = 0; i < n; ++i) {
      tick();
      const std::string source = (i % 97 == 0) ? "other" : manual(rng_) ? "manual" : "clipboard";
      auto id = insert_entry(*conn_, clock_, random_text(1, 12) + also, source, per_day(rng_));
      ASSERT_TRUE(id.ok()) << id.error();
      if (*id) {
        ids_.push_back(**id);
      }
    }
  }

  void process_some(double share) {
    std::bernoulli_distribution pick(share);
    std::uniform_int_distribution<std::size_t> category(0, kCategories.size() - 1);
    for (const std::int64_t id : ids_) {
      if (!pick(rng_)) {
        continue;
      }
      const std::string title = pick(rng_) ? random_text(1, 3) : "";
      const std::string tags = "[\"" + random_text(1, 1) + "\"]";
      ASSERT_TRUE(mark_processed(*conn_, clock_, id, random_text(1, 8), title,
                                 kCategories[category(rng_)], tags)
                      .ok());
    }
  }

  void retag_some(double share) {
    std::bernoulli_distribution pick(share);
    std::uniform_int_distribution<std::size_t> category(0, kCategories.size() - 1);
    for (const std::int64_t id : ids_) {
      if (pick(rng_)) {
        ASSERT_TRUE(update_entry_meta(*conn_, id, random_text(0, 2), kCategories[category(rng_)],
                                      "[\"" + random_text(1, 2) + "\"]")
                        .ok());
      }
    }
  }

  void add_summaries() {
    for (int day = 1; day <= 28; day += 3) {
      const std::string key = "2025-03-" + std::string(day < 10 ? "0" : "") + std::to_string(day);
      ASSERT_TRUE(insert_summary(*conn_, clock_, key, "# " + key + "\n" + random_text(2, 10),
                                 "/r/" + key + ".md")
                      .ok());
    }
    for (int week = 9; week <= 13; ++week) {
      const std::string key = "2025-W" + std::to_string(week);
      ASSERT_TRUE(
          insert_summary(*conn_, clock_, key, random_text(2, 10), "/r/" + key + ".md").ok());
    }
  }

  // Pieces of the journal's own texts, one to six characters long.
  std::vector<std::string> sample_queries(int n) {
    std::vector<std::string> queries;
    std::uniform_int_distribution<std::size_t> pick(0, ids_.size() - 1);
    std::uniform_int_distribution<std::size_t> length(1, 6);
    for (int i = 0; i < n; ++i) {
      auto row = get_entry(*conn_, ids_[pick(rng_)]);
      if (!row.ok() || !*row) {
        continue;
      }
      const std::string& text = (*row)->raw_content;
      const std::size_t chars = char_count(text);
      const std::size_t len = std::min(length(rng_), chars);
      std::uniform_int_distribution<std::size_t> start(0, chars - len);
      queries.push_back(clip(text.substr(byte_offset(text, start(rng_))), len));
      // clip appends "…" when it cuts; the piece itself is what is wanted.
      if (char_count(queries.back()) > len) {
        queries.back() = queries.back().substr(0, queries.back().size() - std::string("…").size());
      }
    }
    return queries;
  }

  std::mt19937& rng() { return rng_; }

  // Closes the journal, lets `change` work on the file with a plain SQLite
  // connection (only the pair tokenizer, which dropping a pair index needs),
  // and opens it again as the app does.
  template <typename Change>
  void reopen_after(Change&& change) {
    conn_.reset();
    {
      testing::RawDb raw(dir_.file("shiye.db"));
      ASSERT_TRUE(register_pair_tokenizer(raw.handle()).ok());
      change(raw);
    }
    auto conn = open_journal(dir_.file("shiye.db"));
    ASSERT_TRUE(conn.ok()) << conn.error();
    conn_ = std::move(*conn);
  }

 private:
  static std::size_t byte_offset(const std::string& text, std::size_t chars) {
    std::size_t i = 0;
    while (chars > 0 && i < text.size()) {
      ++i;
      while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) {
        ++i;
      }
      --chars;
    }
    return i;
  }

  testing::TempDir dir_;
  ManualClock clock_;
  std::unique_ptr<Connection> conn_;
  std::vector<std::int64_t> ids_;
  std::mt19937 rng_;
};

const std::vector<std::string> kQueryClasses = {
    "",
    "   ",
    "时",
    "a",
    "%",
    "_",
    "\\",
    "'",
    "\"",
    "时间",
    "琥珀",
    "代码",
    "其他",
    "灵感",
    "ab",
    "AB",
    "a%",
    "%_",
    "时a",
    "5%",
    "project",
    "PROJECT",
    "Project",
    "数据库",
    "kumquat",
    "rust",
    "été",
    "ÉTÉ",
    "Été",
    "привет",
    "ПРИВЕТ",
    "kelvin",
    "KELVIN",
    "base",
    "BASE",
    "ａｂｃ",
    "ＡＢＣ",
    "50%_off",
    "a_b",
    "c\\d",
    "it's",
    "\"quoted\"",
    "😀",
    "，。",
    "alpha beta",
    "ab cd",
    "project 数据库",
    "a b c",
    "x y",
    "时间 琥珀",
    "quasarmoth",
    "不存在的词",
    "2025-03",
    "2025-03-0",
    "2025-W1",
    "-W",
    "W10",
    "zeta",
    "Zet",
    "ent",
    "TRY",
    "entry",
    "Zeta",
    "%%",
    "_%",
    "\\%",
    "\\\\",
};

std::string dump(const std::vector<SearchHit>& hits) {
  return to_json_array(hits).dump();
}

void expect_same_search(Connection& conn, const std::string& query, std::uint64_t limit) {
  auto ours = search_hits(conn, query, limit);
  auto plain = reference::search_hits(conn, query, limit);
  ASSERT_TRUE(ours.ok()) << query << ": " << ours.error();
  ASSERT_TRUE(plain.ok()) << query << ": " << plain.error();
  EXPECT_EQ(dump(*ours), dump(*plain)) << "search \"" << query << "\" limit " << limit;
}

void expect_same_page(Connection& conn, const PageFilter& filter) {
  auto ours = list_entries_page(conn, filter);
  auto plain = reference::list_entries_page(conn, filter);
  ASSERT_TRUE(ours.ok()) << ours.error();
  ASSERT_TRUE(plain.ok()) << plain.error();
  EXPECT_EQ(to_json(*ours).dump(), to_json(*plain).dump())
      << "page query \"" << filter.query.value_or("<none>") << "\" category \""
      << filter.category.value_or("<none>") << "\" source \"" << filter.source.value_or("<none>")
      << "\" limit " << filter.limit << " offset " << filter.offset;
}

void expect_same_counts(Connection& conn) {
  auto ours = tree_stats(conn);
  auto plain = reference::tree_stats(conn);
  ASSERT_TRUE(ours.ok()) << ours.error();
  ASSERT_TRUE(plain.ok()) << plain.error();
  EXPECT_EQ(to_json(*ours).dump(), to_json(*plain).dump());
}

void compare_everything(Journal& journal, const std::vector<std::string>& queries) {
  Connection& conn = journal.conn();
  expect_same_counts(conn);
  // Scopes, limits and offsets rotate through the queries, so that each
  // combination meets many queries without running all of them for each.
  const std::vector<std::optional<std::string>> categories = {"代码", "", "Zeta", "灵感"};
  const std::vector<std::optional<std::string>> sources = {"manual", "clipboard", "other"};
  const std::vector<std::uint64_t> limits = {1, 7, 50};
  std::size_t turn = 0;
  for (const std::string& query : queries) {
    ++turn;
    expect_same_search(conn, query, limits[turn % limits.size()]);
    expect_same_search(conn, query, 5000);
    expect_same_page(conn, {std::nullopt, std::nullopt, query, 20, turn % 2 == 0 ? 0u : 20u});
    expect_same_page(conn, {categories[turn % categories.size()], std::nullopt, query,
                            turn % 3 == 0 ? 5u : 20u, turn % 3 == 0 ? 17u : 0u});
    expect_same_page(conn, {std::nullopt, sources[turn % sources.size()], query, 20, 0});
    if (turn % 10 == 0) {
      expect_same_page(conn, {"代码", "manual", query, 20, 0});
    }
    if (::testing::Test::HasFailure()) {
      return;  // one query's differences are enough to read
    }
  }
}

// One entry of a journal written twice: once with every entry, once without
// the entries of B, each time the same way (same texts, times, organising
// and edits, in the same order).
struct PlannedEntry {
  std::string text;
  std::string source;
  bool per_day = false;
  std::chrono::system_clock::time_point at;
  bool in_b = false;
  // clean text, title, category, tags
  std::optional<std::array<std::string, 4>> processed;
  // title, category, tags
  std::optional<std::array<std::string, 3>> edited;
};

std::vector<PlannedEntry> planned_entries(Journal& words, int n) {
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> step(0, 9);
  std::bernoulli_distribution coin(0.5);
  std::bernoulli_distribution often(0.6);
  std::bernoulli_distribution sometimes(0.25);
  std::uniform_int_distribution<std::size_t> category(0, kCategories.size() - 1);
  std::set<std::string> seen;  // a duplicate would be kept in one journal only
  std::vector<PlannedEntry> plan;
  auto at = from_local(testing::at(2025, 3, 7, 8, 0, 0));
  while (static_cast<int>(plan.size()) < n) {
    PlannedEntry planned;
    planned.text = words.random_text(1, 10);
    if (!seen.insert(planned.text).second) {
      continue;
    }
    // Ties and a clock that goes back, so that ids and times disagree.
    const int s = step(rng);
    at += s == 0 ? std::chrono::seconds(-420) : std::chrono::seconds(s >= 6 ? s : 0);
    planned.at = at;
    planned.source = plan.size() % 53 == 0 ? "other" : sometimes(rng) ? "manual" : "clipboard";
    planned.per_day = coin(rng);
    if (often(rng)) {
      planned.processed = {{words.random_text(1, 6), coin(rng) ? words.random_text(1, 3) : "",
                            kCategories[category(rng)], "[\"" + words.random_text(1, 1) + "\"]"}};
    }
    if (sometimes(rng)) {
      planned.edited = {{words.random_text(0, 2), kCategories[category(rng)],
                         "[\"" + words.random_text(1, 2) + "\"]"}};
    }
    plan.push_back(std::move(planned));
  }
  return plan;
}

// Writes the entries (all, or only those outside B) with the store's
// writers; the id of each, 0 for one left out.
std::vector<std::int64_t> write_planned(Connection& conn, const std::vector<PlannedEntry>& plan,
                                        bool with_b) {
  std::vector<std::int64_t> ids(plan.size(), 0);
  ManualClock clock;
  EXPECT_TRUE(conn.exec("BEGIN").ok());
  for (std::size_t i = 0; i < plan.size(); ++i) {
    if (plan[i].in_b && !with_b) {
      continue;
    }
    clock.set(plan[i].at);
    auto id = insert_entry(conn, clock, plan[i].text, plan[i].source, plan[i].per_day);
    EXPECT_TRUE(id.ok() && id->has_value()) << plan[i].text;
    ids[i] = id.ok() ? id->value_or(0) : 0;
  }
  clock.set_local(testing::at(2025, 3, 8, 1, 0, 0));
  for (std::size_t i = 0; i < plan.size(); ++i) {
    if (ids[i] != 0 && plan[i].processed) {
      const auto& [clean, title, category, tags] = *plan[i].processed;
      EXPECT_TRUE(mark_processed(conn, clock, ids[i], clean, title, category, tags).ok());
    }
  }
  for (std::size_t i = 0; i < plan.size(); ++i) {
    if (ids[i] != 0 && plan[i].edited) {
      const auto& [title, category, tags] = *plan[i].edited;
      EXPECT_TRUE(update_entry_meta(conn, ids[i], title, category, tags).ok());
    }
  }
  for (const char* key : {"2025-03-06", "2025-03-07", "2025-W10"}) {
    EXPECT_TRUE(
        insert_summary(conn, clock, key, std::string("# ") + key + " 时间 project", "/r").ok());
  }
  EXPECT_TRUE(conn.exec("COMMIT").ok());
  return ids;
}

// Entry ids in a reply, written as the other journal numbers the same
// entry; an id the other journal does not have stays visibly apart.
void renumber(nlohmann::ordered_json& value, const std::map<std::int64_t, std::int64_t>& ids) {
  const auto other = [&](std::int64_t id) {
    const auto it = ids.find(id);
    return it == ids.end() ? -id : it->second;
  };
  if (value.is_array()) {
    for (auto& item : value) {
      renumber(item, ids);
    }
    return;
  }
  if (!value.is_object()) {
    return;
  }
  if (value.contains("docType") && value["docType"] == "entry") {
    value["docId"] = std::to_string(other(reference::parse_id(value["docId"].get<std::string>())));
  }
  if (value.contains("rawContent") && value["id"].is_number_integer()) {
    value["id"] = other(value["id"].get<std::int64_t>());
  }
  if (value.contains("entries")) {
    renumber(value["entries"], ids);
  }
}

template <class Read>
void expect_same_replies(Connection& with_deletes, Connection& never_had,
                         const std::map<std::int64_t, std::int64_t>& ids, Read&& read,
                         const std::string& what) {
  auto deleted = read(with_deletes);
  auto fresh = read(never_had);
  ASSERT_TRUE(deleted.ok()) << what << ": " << deleted.error();
  ASSERT_TRUE(fresh.ok()) << what << ": " << fresh.error();
  nlohmann::ordered_json renumbered = *deleted;
  renumber(renumbered, ids);
  EXPECT_EQ(renumbered.dump(), fresh->dump()) << what;
}

// Every reply of the journal whose B entries were deleted equals the reply
// of the journal that never had them: the store's own reads and the plain
// statements alike.
void compare_with_never_written(Connection& with_deletes, Connection& never_had,
                                const std::map<std::int64_t, std::int64_t>& ids,
                                const std::vector<std::string>& queries) {
  using Json = Result<nlohmann::ordered_json>;
  const auto as_json = [](auto result) -> Json {
    if (!result.ok()) {
      return fail(result.error());
    }
    if constexpr (std::is_same_v<std::decay_t<decltype(*result)>, std::vector<SearchHit>>) {
      return to_json_array(std::move(*result));
    } else {
      return to_json(*result);
    }
  };
  expect_same_replies(
      with_deletes, never_had, ids, [&](Connection& c) { return as_json(tree_stats(c)); }, "tree");
  expect_same_replies(
      with_deletes, never_had, ids,
      [&](Connection& c) { return as_json(reference::tree_stats(c)); }, "reference tree");
  const std::vector<std::optional<std::string>> categories = {std::nullopt, "代码", "", "Zeta"};
  const std::vector<std::optional<std::string>> sources = {std::nullopt, "manual", "other"};
  std::size_t turn = 0;
  for (const std::string& query : queries) {
    ++turn;
    const std::uint64_t limit = turn % 2 == 0 ? 7 : 5000;
    expect_same_replies(
        with_deletes, never_had, ids,
        [&](Connection& c) { return as_json(search_hits(c, query, limit)); }, "search " + query);
    expect_same_replies(
        with_deletes, never_had, ids,
        [&](Connection& c) { return as_json(reference::search_hits(c, query, limit)); },
        "reference search " + query);
    const PageFilter filter{categories[turn % categories.size()],
                            turn % 3 == 0 ? sources[turn % sources.size()] : std::nullopt, query,
                            20, turn % 4 == 0 ? 20u : 0u};
    expect_same_replies(
        with_deletes, never_had, ids,
        [&](Connection& c) { return as_json(list_entries_page(c, filter)); }, "page " + query);
    expect_same_replies(
        with_deletes, never_had, ids,
        [&](Connection& c) { return as_json(reference::list_entries_page(c, filter)); },
        "reference page " + query);
    if (::testing::Test::HasFailure()) {
      return;
    }
  }
}

// What the structures beside the tables hold, with the entry ids written
// as the other journal numbers them: the pair indexes' entries for a few
// tokens, the flags, the counts that are not zero, the full-text rows. A
// token or a flag left behind by a delete shows here even where the reads
// would pass over it.
std::vector<std::string> lookup_contents(Connection& conn,
                                         const std::map<std::int64_t, std::int64_t>* ids) {
  const auto id_text = [&](std::int64_t id) {
    if (ids == nullptr) {
      return std::to_string(id);
    }
    const auto it = ids->find(id);
    return it == ids->end() ? "gone " + std::to_string(id) : std::to_string(it->second);
  };
  std::vector<std::string> contents;
  const auto add_ids = [&](const std::string& what, const std::string& sql,
                           const std::string& param, bool are_ids = true) {
    auto q = conn.prepare(sql);
    ASSERT_TRUE(q.ok()) << q.error();
    if (!param.empty()) {
      q->bind(1, param);
    }
    auto found = collect<std::int64_t>(*q, first_integer);
    ASSERT_TRUE(found.ok()) << found.error();
    std::string line = what + ":";
    for (const std::int64_t id : *found) {
      line += " " + (are_ids ? id_text(id) : std::to_string(id));
    }
    contents.push_back(line);
  };
  for (const char* table : {"entry_pairs", "entry_meta_pairs"}) {
    for (const char* token :
         {"时间", "数据", "据库", "琥珀", "拾页", "灵感", "代码", "项目", "记录"}) {
      add_ids(std::string(table) + " " + token,
              std::string("SELECT rowid FROM ") + table + " WHERE " + table +
                  " MATCH ?1 ORDER BY rowid",
              std::string("\"") + token + "\"");
    }
  }
  add_ids("flagged", "SELECT id FROM entry_index_flags ORDER BY id", "");
  add_ids("flags", "SELECT flags FROM entry_index_flags ORDER BY id", "", false);
  add_ids("indexed", "SELECT rowid FROM entries_fts WHERE rowid > 0 ORDER BY rowid", "");
  auto counts = conn.prepare(
      "SELECT facet || '|' || value || '|' || n FROM entry_counts WHERE n != 0 ORDER BY facet, "
      "value");
  EXPECT_TRUE(counts.ok());
  if (counts.ok()) {
    auto rows = collect<std::string>(*counts, [](const Query& q) { return q.text(0); });
    EXPECT_TRUE(rows.ok());
    if (rows.ok()) {
      contents.insert(contents.end(), rows->begin(), rows->end());
    }
  }
  return contents;
}

void expect_same_lookups(Connection& with_deletes, Connection& never_had,
                         const std::map<std::int64_t, std::int64_t>& ids) {
  const auto deleted = lookup_contents(with_deletes, &ids);
  const auto fresh = lookup_contents(never_had, nullptr);
  ASSERT_EQ(deleted.size(), fresh.size());
  for (std::size_t i = 0; i < deleted.size(); ++i) {
    EXPECT_EQ(deleted[i], fresh[i]);
  }
}

std::vector<std::string> queries_for(const std::vector<PlannedEntry>& plan) {
  std::vector<std::string> queries = kQueryClasses;
  for (std::size_t i = 0; i < plan.size(); i += 37) {
    queries.push_back(plan[i].text);  // whole texts, of A and of B
  }
  return queries;
}

// The ids of the journal with every entry mapped to those of the journal
// without B, for the entries both have.
std::map<std::int64_t, std::int64_t> id_map(const std::vector<std::int64_t>& all,
                                            const std::vector<std::int64_t>& without_b) {
  std::map<std::int64_t, std::int64_t> ids;
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (without_b[i] != 0) {
      ids[all[i]] = without_b[i];
    }
  }
  return ids;
}

TEST(SearchIdentityTest, DeletedEntriesLeaveWhatAJournalWithoutThemAnswers) {
  Journal with_deletes;
  Journal never_had;
  std::vector<PlannedEntry> plan = planned_entries(with_deletes, 900);
  std::mt19937 rng(11);
  std::bernoulli_distribution pick(0.4);
  for (PlannedEntry& planned : plan) {
    planned.in_b = pick(rng);
  }
  const auto all = write_planned(with_deletes.conn(), plan, true);
  const auto without_b = write_planned(never_had.conn(), plan, false);
  // Deleted in three calls of mixed order, with repeats and ids of nothing.
  std::vector<std::vector<std::int64_t>> calls(3);
  std::size_t deleted_expected = 0;
  for (std::size_t i = plan.size(); i-- > 0;) {
    if (plan[i].in_b) {
      calls[i % 3].push_back(all[i]);
      ++deleted_expected;
    }
  }
  calls[0].push_back(calls[1].front());
  calls[2].push_back(999'999);
  std::size_t deleted = 0;
  for (const auto& call : calls) {
    auto gone = delete_entries(with_deletes.conn(), call);
    ASSERT_TRUE(gone.ok()) << gone.error();
    deleted += gone->size();
  }
  EXPECT_EQ(deleted, deleted_expected);
  const auto ids = id_map(all, without_b);
  expect_same_lookups(with_deletes.conn(), never_had.conn(), ids);
  compare_with_never_written(with_deletes.conn(), never_had.conn(), ids, queries_for(plan));
  compare_everything(with_deletes, queries_for(plan));
}

TEST(SearchIdentityTest, ForgottenEntriesLeaveWhatAJournalWithoutThemAnswers) {
  Journal with_deletes;
  Journal never_had;
  std::vector<PlannedEntry> plan = planned_entries(with_deletes, 700);
  // The last quarter of the time span goes; the clock went back now and
  // then, so some of those entries were written before older ones.
  std::vector<std::chrono::system_clock::time_point> times;
  for (const PlannedEntry& planned : plan) {
    times.push_back(planned.at);
  }
  std::sort(times.begin(), times.end());
  const auto cut = times[times.size() * 3 / 4];
  for (PlannedEntry& planned : plan) {
    planned.in_b = planned.at >= cut;
  }
  const auto all = write_planned(with_deletes.conn(), plan, true);
  const auto without_b = write_planned(never_had.conn(), plan, false);
  auto gone = delete_entries_since(with_deletes.conn(), format_datetime(to_local(cut)));
  ASSERT_TRUE(gone.ok()) << gone.error();
  EXPECT_EQ(gone->size(), static_cast<std::size_t>(std::count_if(
                              plan.begin(), plan.end(), [](const auto& s) { return s.in_b; })));
  const auto ids = id_map(all, without_b);
  expect_same_lookups(with_deletes.conn(), never_had.conn(), ids);
  compare_with_never_written(with_deletes.conn(), never_had.conn(), ids, queries_for(plan));
  compare_everything(with_deletes, queries_for(plan));
  // Written again afterwards, both journals still agree.
  auto later =
      insert_entry(with_deletes.conn(), ManualClock(cut), "项目时间 again", "manual", false);
  auto later_fresh =
      insert_entry(never_had.conn(), ManualClock(cut), "项目时间 again", "manual", false);
  ASSERT_TRUE(later.ok() && *later && later_fresh.ok() && *later_fresh);
  auto more_ids = ids;
  more_ids[**later] = **later_fresh;
  compare_with_never_written(with_deletes.conn(), never_had.conn(), more_ids,
                             {"项目时间", "时间", "again", ""});
}

TEST(SearchIdentityTest, QueryClassesAndJournalSamplesMatchThePlainStatements) {
  Journal journal;
  journal.begin();
  journal.add_entries(1500);
  journal.process_some(0.6);
  journal.add_summaries();
  journal.commit();
  std::vector<std::string> queries = kQueryClasses;
  for (const std::string& sample : journal.sample_queries(120)) {
    queries.push_back(sample);
  }
  compare_everything(journal, queries);
}

// Each lookup structure missing, and each left behind alone by an earlier
// layout with a stale row in it: the next open rebuilds them all, and
// nothing stale answers a search or a count.
TEST(SearchIdentityTest, AnyMissingOrLeftoverStructureIsRebuiltOnOpen) {
  struct Structure {
    std::string name;
    std::string stale_row;  // a row no entry accounts for; empty: none to plant
  };
  const std::string first_id = "(SELECT MIN(id) FROM entries)";
  const std::vector<Structure> structures = {
      {"entries_by_category", ""},
      {"entries_by_source", ""},
      {"entry_counts", "INSERT INTO entry_counts VALUES ('category', '幽灵', 7)"},
      {"entry_index_flags",
       "INSERT OR REPLACE INTO entry_index_flags VALUES (" + first_id + ", 7)"},
      {"entry_pairs",
       "INSERT INTO entry_pairs (rowid, raw_content) VALUES (" + first_id + ", '幽灵 ghost')"},
      {"entry_meta_pairs",
       "INSERT INTO entry_meta_pairs (rowid, clean_content, title, tags) VALUES (" + first_id +
           ", '幽灵', '幽灵', '幽灵')"},
  };
  const auto drop = [](testing::RawDb& raw, const std::string& name) {
    const bool index = name.starts_with("entries_by_");
    raw.exec(std::string("DROP ") + (index ? "INDEX" : "TABLE") + " IF EXISTS " + name);
  };
  Journal journal;
  journal.begin();
  journal.add_entries(300);
  journal.process_some(0.7);
  journal.commit();
  std::vector<std::string> queries = {"幽灵", "ghost", "时间", "代码", "ab", "project"};
  for (const std::string& sample : journal.sample_queries(40)) {
    queries.push_back(sample);
  }
  for (const Structure& structure : structures) {
    SCOPED_TRACE("missing: " + structure.name);
    journal.reopen_after([&](testing::RawDb& raw) { drop(raw, structure.name); });
    compare_everything(journal, queries);
  }
  for (const Structure& kept : structures) {
    SCOPED_TRACE("left behind alone: " + kept.name);
    journal.reopen_after([&](testing::RawDb& raw) {
      for (const Structure& other : structures) {
        if (other.name != kept.name) {
          drop(raw, other.name);
        }
      }
      if (!kept.stale_row.empty()) {
        raw.exec(kept.stale_row);
      }
    });
    compare_everything(journal, queries);
  }
}

TEST(SearchIdentityTest, StillTheSameAfterProcessingUpdatesAndNewEntries) {
  Journal journal;
  journal.begin();
  journal.add_entries(800);
  journal.add_summaries();
  journal.commit();
  compare_everything(journal, {"project", "时间", "代码", "été", "50%_off", "a"});
  journal.begin();
  journal.process_some(0.5);
  journal.retag_some(0.3);
  journal.add_entries(400);
  journal.process_some(0.2);
  journal.commit();
  std::vector<std::string> queries = kQueryClasses;
  for (const std::string& sample : journal.sample_queries(50)) {
    queries.push_back(sample);
  }
  compare_everything(journal, queries);
}

TEST(SearchIdentityTest, ManyCandidatesTakeTheWalkAndFewTheLookup) {
  // Past a few thousand candidates the page is found by walking the index;
  // below, by looking the candidates up. Both must give the same pages.
  Journal journal;
  journal.begin();
  journal.add_entries(2600, " 项目时间 progress");
  journal.add_entries(300);
  journal.process_some(0.7);
  journal.commit();
  compare_everything(journal, {"项目时间", "时间", "目时", "progress", "PROGRESS", "代码", "pro"});
  Connection& conn = journal.conn();
  for (const std::uint64_t offset : {0u, 19u, 500u, 2000u, 4000u}) {
    expect_same_page(conn, {std::nullopt, std::nullopt, "时间", 20, offset});
    expect_same_page(conn, {"代码", std::nullopt, "progress", 20, offset});
    expect_same_page(conn, {std::nullopt, "manual", "目时", 20, offset});
  }
}

TEST(SearchIdentityTest, EqualCountsKeepTheOrderOfTheGroupingStatements) {
  testing::TempDir dir;
  auto conn = open_journal(dir.file("shiye.db"));
  ASSERT_TRUE(conn.ok()) << conn.error();
  ManualClock clock;
  int n = 0;
  // Two entries in each category and each source; NULL and "" together
  // make another group of the same size.
  for (const char* category :
       std::initializer_list<const char*>{"代码", "灵感", "Zeta", "a", "其他", "", nullptr}) {
    for (const char* source : {"manual", "zz", "clipboard", "aa"}) {
      if (category == nullptr && n % 2 == 1) {
        ++n;
        continue;
      }
      auto id = insert_entry(**conn, clock, "text " + std::to_string(n++), source, false);
      ASSERT_TRUE(id.ok() && *id);
      if (category != nullptr) {
        ASSERT_TRUE(update_entry_meta(**conn, **id, "", category, "[]").ok());
      }
    }
  }
  expect_same_counts(**conn);
}

TEST(SearchIdentityTest, EqualRanksKeepTheIndexOrder) {
  testing::TempDir dir;
  auto conn = open_journal(dir.file("shiye.db"));
  ASSERT_TRUE(conn.ok()) << conn.error();
  ManualClock clock;
  // Same length, one occurrence each: the same rank for all of them.
  for (int n = 10; n < 70; ++n) {
    ASSERT_TRUE(insert_entry(**conn, clock, "project " + std::to_string(n), "manual", false).ok());
  }
  for (const std::uint64_t limit : {1u, 10u, 50u, 100u}) {
    expect_same_search(**conn, "project", limit);
  }
  auto hits = search_hits(**conn, "project", 3);
  ASSERT_TRUE(hits.ok());
  ASSERT_EQ(hits->size(), 3u);
  EXPECT_EQ((*hits)[0].rank, (*hits)[2].rank);
}

TEST(SearchIdentityTest, LookupsAnswerWhatTheyCanAndLeaveTheRestToThePlainStatements) {
  Journal journal;
  journal.add_entries(300);
  Connection& conn = journal.conn();
  for (const char* text : {"时间", "时a", "project", "été", "ab cd", "50%_off"}) {
    auto found = like_matches(conn, text, LikeColumns::kListed);
    ASSERT_TRUE(found.ok()) << found.error();
    EXPECT_TRUE(found->has_value()) << text;
  }
  for (const char* text : {"a", "时", "ab", "%_"}) {
    auto found = like_matches(conn, text, LikeColumns::kListed);
    ASSERT_TRUE(found.ok()) << found.error();
    EXPECT_FALSE(found->has_value()) << text;
  }
  auto capped = like_matches(conn, "project", LikeColumns::kSearched, 3);
  ASSERT_TRUE(capped.ok()) << capped.error();
  EXPECT_FALSE(capped->has_value());
}

}  // namespace
}  // namespace shiye::db
