/*
 * Turns a LIKE substring pattern into a set of entry ids through the full-text indexes, then cuts
 * newest-first pages out of such a set and loads their rows. like_matches picks the index by the
 * length of the text and lets LIKE itself decide wherever index and LIKE may disagree. The sets
 * pass between the steps sorted and free of duplicates, because the set operations and the binary
 * search both depend on that. newest_members chooses between two ways to build a page that must
 * agree on the order, and entries_by_ids keeps the order it is given.
 */
#include "db/entry_lookup.h"

#include <algorithm>
#include <iterator>
#include <limits>
#include <unordered_map>

#include "db/lookup_text.h"
#include "db/lookups.h"
#include "util/text.h"

namespace shiye::db {
namespace {

// Up to this many members are looked up one by one and sorted; more are
// found by walking the scope's index newest-first, which stops as soon as
// the page is full.
constexpr std::size_t kLookupDirectly = 2000;

// Gives each query's ids the order and uniqueness the set functions need. The queries state no
// ORDER BY, so the sort below is the guarantee; the check before it only saves work when the rows
// already came in order.
Result<IdSet> collect_ids(Query& q) {
  SHIYE_ASSIGN(IdSet ids, collect<std::int64_t>(q, first_integer));
  // The indexes hand out rowids in ascending order already.
  if (!std::is_sorted(ids.begin(), ids.end())) {
    std::sort(ids.begin(), ids.end());
  }
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return ids;
}

IdSet united(const IdSet& a, const IdSet& b) {
  IdSet out;
  out.reserve(a.size() + b.size());
  std::set_union(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(out));
  return out;
}

IdSet without(const IdSet& a, const IdSet& b) {
  IdSet out;
  out.reserve(a.size());
  std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(out));
  return out;
}

// Row limits travel as SQLite integers; "no cap" is the largest one.
std::int64_t row_limit(std::optional<std::size_t> cap) {
  // One row beyond the cap is asked for, to tell a full answer from a cut one: with a cap of 500
  // the limit is 501, and 501 ids coming back mean too many.
  return cap ? static_cast<std::int64_t>(*cap) + 1 : std::numeric_limits<std::int64_t>::max();
}

// Lowers A to Z only and leaves the bytes of multi-byte characters alone, which is also how far
// SQLite's built-in LIKE ignores case by default.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return out;
}

// True when the phrase can only match an entry's row in the searched
// columns: a column filter costs the index a quarter more time. An entry's
// row also has doc_type "entry", an empty summary_text and its category; the
// filter is needed when the text could be found in those. (The text has no
// character that may fold, so ASCII case rules decide.)
Result<bool> unfiltered_is_exact(Connection& conn, std::string_view text, LikeColumns columns) {
  const std::string needle = ascii_lower(text);
  // The needle is sought inside "entry", not the other way round: "try" would hit the doc_type of
  // every entry's row and so needs the filter, while "entries" cannot occur there.
  if (std::string_view("entry").find(needle) != std::string_view::npos) {
    return false;
  }
  // Here the category is one of the wanted columns, so a hit in it is a true match and needs no
  // filter.
  if (columns == LikeColumns::kSearched) {
    return true;
  }
  // For the listed columns a category hit would be a false match. One category that contains the
  // needle, or one the index may read differently from LIKE, is enough to require the filter.
  SHIYE_ASSIGN(const auto categories, counted_categories(conn));
  for (const FacetCount& category : categories) {
    if (index_disagreement(category.value) != 0 ||
        ascii_lower(category.value).find(needle) != std::string::npos) {
      return false;
    }
  }
  return true;
}

Result<IdSet> trigram_ids(Connection& conn, std::string_view text, LikeColumns columns,
                          std::optional<std::size_t> cap, bool unfiltered) {
  const char* filter = unfiltered ? ""
                       : columns == LikeColumns::kListed
                           ? "{raw_content clean_content title tags} : "
                           : "{raw_content clean_content title category tags} : ";
  // The rowids are taken as entry ids from here on, so rows numbered zero or below are left out
  // before the limit counts them.
  SHIYE_ASSIGN(auto q, conn.prepare("SELECT rowid FROM entries_fts WHERE entries_fts MATCH ?1 AND "
                                    "rowid > 0 LIMIT ?2"));
  // The column filter stays outside the quotes, where FTS5 reads it as syntax; only the text
  // itself is quoted.
  q.bind_all(filter + quoted_phrase(text), row_limit(cap));
  return collect_ids(q);
}

// Each index is asked on its own, with its own limit: a UNION would collect
// every match of a common pair before the limit applies.
Result<IdSet> pair_ids(Connection& conn, std::string_view text, std::optional<std::size_t> cap) {
  IdSet found;
  for (const char* sql : {"SELECT rowid FROM entry_pairs WHERE entry_pairs MATCH ?1 LIMIT ?2",
                          "SELECT rowid FROM entry_meta_pairs WHERE entry_meta_pairs MATCH ?1 "
                          "LIMIT ?2"}) {
    SHIYE_ASSIGN(auto q, conn.prepare(sql));
    q.bind_all(quoted_phrase(text), row_limit(cap));
    SHIYE_ASSIGN(const IdSet ids, collect_ids(q));
    // One index alone is over the cap, so this incomplete set is good only for its size:
    // like_matches sees that it is over and gives no answer. Two sets that each fit may still
    // exceed the cap once united, which the same check catches.
    if (cap && ids.size() > *cap) {
      return ids;  // already too many
    }
    found = found.empty() ? ids : united(found, ids);
  }
  return found;
}

bool over(const IdSet& ids, std::optional<std::size_t> cap) {
  return cap && ids.size() > *cap;
}

// Entries of every category the pattern matches (categories are few).
Result<IdSet> category_ids(Connection& conn, const std::string& pattern) {
  // LIKE runs once per distinct category value rather than once per entry; the entries are then
  // found by equality.
  SHIYE_ASSIGN(auto q, conn.prepare("SELECT id FROM entries WHERE category IN (SELECT value FROM "
                                    "entry_counts WHERE facet = 'category' AND value LIKE ?1 "
                                    "ESCAPE '\\')"));
  q.bind(1, pattern);
  return collect_ids(q);
}

Result<IdSet> flagged_ids(Connection& conn, int flags) {
  // A row counts when at least one of the asked bits is set, so kMalformed | kWider finds rows
  // with either flag.
  SHIYE_ASSIGN(auto q, conn.prepare("SELECT id FROM entry_index_flags WHERE flags & ?1 != 0"));
  q.bind(1, std::int64_t{flags});
  return collect_ids(q);
}

// The ids whose row matches the pattern, checked by LIKE itself.
Result<IdSet> like_checked(Connection& conn, const IdSet& ids, const std::string& pattern,
                           LikeColumns columns) {
  if (ids.empty()) {
    return IdSet{};
  }
  SHIYE_ASSIGN(auto q,
               conn.prepare(columns == LikeColumns::kListed
                                ? "SELECT id FROM entries WHERE id IN (SELECT value FROM "
                                  "json_each(?1)) AND (raw_content LIKE ?2 ESCAPE '\\' OR "
                                  "clean_content LIKE ?2 ESCAPE '\\' OR title LIKE ?2 ESCAPE '\\' "
                                  "OR tags LIKE ?2 ESCAPE '\\')"
                                : "SELECT id FROM entries WHERE id IN (SELECT value FROM "
                                  "json_each(?1)) AND (raw_content LIKE ?2 ESCAPE '\\' OR "
                                  "clean_content LIKE ?2 ESCAPE '\\' OR title LIKE ?2 ESCAPE '\\' "
                                  "OR category LIKE ?2 ESCAPE '\\' OR tags LIKE ?2 ESCAPE '\\')"));
  // The ids travel as one JSON parameter, so a large set does not run into SQLite's limit on bound
  // variables.
  q.bind_all(id_array(ids), pattern);
  return collect_ids(q);
}

struct Dated {
  std::int64_t id;
  std::string created_at;
};

Result<Dated> row_to_dated(const Query& q) {
  Dated dated;
  SHIYE_ASSIGN(dated.id, q.integer(0));
  SHIYE_ASSIGN(dated.created_at, q.text(1));
  return dated;
}

// Must give the same order as the ORDER BY in walked_page, or a page would change with the size of
// the id set. Times are compared as text, and equal times are settled by the higher id, so that
// successive pages neither repeat nor skip an entry.
bool newer_first(const Dated& a, const Dated& b) {
  if (a.created_at != b.created_at) {
    return a.created_at > b.created_at;
  }
  return a.id > b.id;
}

// The condition uses ?2 because sorted_page binds the id array to ?1. For kAll there is no second
// parameter, so the caller must not bind one.
const char* scope_condition(const EntryScope& scope) {
  switch (scope.kind) {
    case EntryScope::Kind::kCategory:
      return " AND category = ?2";
    case EntryScope::Kind::kSource:
      return " AND source = ?2";
    case EntryScope::Kind::kAll:
      break;
  }
  return "";
}

// Loads the whole membership, so the total is exact whether or not it was asked for; ids outside
// the scope or without a row drop out of it. With 45 members, offset 40 and limit 20 the page has
// 5 ids and the total is 45. An offset past the end gives an empty page with the total still set.
Result<IdPage> sorted_page(Connection& conn, const IdSet& ids, const EntryScope& scope,
                           std::uint64_t offset, std::uint64_t limit) {
  SHIYE_ASSIGN(auto q, conn.prepare(std::string("SELECT id, created_at FROM entries WHERE id IN "
                                                "(SELECT value FROM json_each(?1))") +
                                    scope_condition(scope)));
  q.bind(1, id_array(ids));
  if (scope.kind != EntryScope::Kind::kAll) {
    q.bind(2, scope.value);
  }
  SHIYE_ASSIGN(std::vector<Dated> members, collect<Dated>(q, row_to_dated));
  std::sort(members.begin(), members.end(), newer_first);
  IdPage page;
  page.total = members.size();
  for (std::uint64_t i = offset; i < members.size() && page.ids.size() < limit; ++i) {
    page.ids.push_back(members[i].id);
  }
  return page;
}

Result<IdPage> walked_page(Connection& conn, const IdSet& ids, const EntryScope& scope,
                           std::uint64_t offset, std::uint64_t limit, bool want_total) {
  // INDEXED BY makes prepare fail when the index is missing instead of falling back to a slower
  // plan. The walk relies on rows arriving in page order, since it never sorts.
  const char* sql = nullptr;
  switch (scope.kind) {
    case EntryScope::Kind::kAll:
      sql =
          "SELECT id FROM entries INDEXED BY idx_entries_created ORDER BY created_at DESC, id "
          "DESC";
      break;
    case EntryScope::Kind::kCategory:
      sql =
          "SELECT id FROM entries INDEXED BY entries_by_category WHERE category = ?1 ORDER BY "
          "created_at DESC, id DESC";
      break;
    case EntryScope::Kind::kSource:
      sql =
          "SELECT id FROM entries INDEXED BY entries_by_source WHERE source = ?1 ORDER BY "
          "created_at DESC, id DESC";
      break;
  }
  SHIYE_ASSIGN(auto q, conn.prepare(sql));
  if (scope.kind != EntryScope::Kind::kAll) {
    q.bind(1, scope.value);
  }
  // In the whole journal every id is a member, so the total is known.
  const bool count_all = want_total && scope.kind != EntryScope::Kind::kAll;
  IdPage page;
  std::uint64_t seen = 0;
  while (true) {
    // A full page ends the walk unless the members of a category or source are to be counted,
    // which takes the walk to the last row of the scope.
    if (!count_all && page.ids.size() >= limit) {
      break;
    }
    SHIYE_ASSIGN(const bool has_row, q.step());
    if (!has_row) {
      break;
    }
    SHIYE_ASSIGN(const std::int64_t id, q.integer(0));
    if (!std::binary_search(ids.begin(), ids.end(), id)) {
      continue;
    }
    // Members before the offset are counted but not kept: with offset 40 and limit 20, the members
    // numbered 0 to 39 are passed over and 40 to 59 fill the page.
    if (seen >= offset && page.ids.size() < limit) {
      page.ids.push_back(id);
    }
    ++seen;
  }
  // In a category or source without want_total, this is only the number of members met before the
  // walk stopped, not the size of the scope.
  page.total = scope.kind == EntryScope::Kind::kAll ? ids.size() : seen;
  return page;
}

}  // namespace

std::string quoted_phrase(std::string_view text) {
  std::string phrase = "\"";
  for (const char c : text) {
    phrase.push_back(c);
    if (c == '"') {
      phrase.push_back('"');
    }
  }
  phrase.push_back('"');
  return phrase;
}

std::string id_array(const std::vector<std::int64_t>& ids) {
  std::string out = "[";
  for (const std::int64_t id : ids) {
    // Anything longer than the opening bracket means an id was already written: 3 and 7 give
    // [3,7], and no ids give [].
    if (out.size() > 1) {
      out.push_back(',');
    }
    out += std::to_string(id);
  }
  out.push_back(']');
  return out;
}

Result<std::optional<IdSet>> like_matches(Connection& conn, std::string_view text,
                                          LikeColumns columns, std::optional<std::size_t> cap) {
  if (text.find('\0') != std::string_view::npos || !is_valid_utf8(text)) {
    return std::optional<IdSet>{};
  }
  const auto chars = like_chars(text);
  const std::string pattern = "%" + escape_like(text) + "%";
  if (chars.size() >= 3) {
    const bool text_may_fold = std::any_of(chars.begin(), chars.end(),
                                           [](const DecodedChar& c) { return may_fold(c.code); });
    bool unfiltered = false;
    // The unfiltered search is considered only for text that cannot fold, because its test
    // compares by ASCII case alone.
    if (!text_may_fold) {
      SHIYE_ASSIGN(unfiltered, unfiltered_is_exact(conn, text, columns));
    }
    SHIYE_ASSIGN(const IdSet found, trigram_ids(conn, text, columns, cap, unfiltered));
    // The cap is measured on the index's own matches, before any flagged rows are added.
    if (over(found, cap)) {
      return std::optional<IdSet>{};
    }
    // These rows are fetched whether or not the index found them, since it may have missed one
    // that LIKE accepts.
    SHIYE_ASSIGN(const IdSet flagged, flagged_ids(conn, kMalformed | kWider));
    if (text_may_fold) {
      // The index folds more than LIKE for this very text: check them all.
      SHIYE_ASSIGN(IdSet checked, like_checked(conn, united(found, flagged), pattern, columns));
      return std::optional<IdSet>(std::move(checked));
    }
    // Elsewhere the index and LIKE agree; the flagged rows are checked.
    SHIYE_ASSIGN(const IdSet checked, like_checked(conn, flagged, pattern, columns));
    // For flagged rows LIKE's verdict replaces the index's: with found {1, 4, 9}, flagged {4, 6}
    // and only 6 confirmed, 4 drops out, 6 comes in, and the result is {1, 6, 9}.
    return std::optional<IdSet>(united(without(found, flagged), checked));
  }
  if (chars.size() == 2 && is_indexed_pair(chars[0].code, chars[1].code)) {
    SHIYE_ASSIGN(IdSet found, pair_ids(conn, text, cap));
    if (columns == LikeColumns::kSearched) {
      SHIYE_ASSIGN(const IdSet by_category, category_ids(conn, pattern));
      found = united(found, by_category);
    }
    // Tested after the category matches are added, so they count towards the cap too.
    if (over(found, cap)) {
      return std::optional<IdSet>{};
    }
    return std::optional<IdSet>(std::move(found));
  }
  return std::optional<IdSet>{};
}

Result<IdPage> newest_members(Connection& conn, const IdSet& ids, const EntryScope& scope,
                              std::uint64_t offset, std::uint64_t limit, bool want_total) {
  if (ids.empty()) {
    return IdPage{};
  }
  // A set of 2000 ids is sorted and one of 2001 is walked; both give the same page for the same
  // members.
  if (ids.size() <= kLookupDirectly) {
    return sorted_page(conn, ids, scope, offset, limit);
  }
  return walked_page(conn, ids, scope, offset, limit, want_total);
}

Result<std::vector<EntryRow>> entries_by_ids(Connection& conn,
                                             const std::vector<std::int64_t>& ids) {
  std::vector<EntryRow> rows;
  if (ids.empty()) {
    return rows;
  }
  SHIYE_ASSIGN(auto q, conn.prepare(std::string("SELECT ") + kEntryColumns +
                                    " FROM entries WHERE id IN (SELECT value FROM json_each(?1))"));
  q.bind(1, id_array(ids));
  SHIYE_ASSIGN(auto found, collect<EntryRow>(q, row_to_entry));
  // IN returns rows in no promised order, so this map from id to position restores the caller's.
  std::unordered_map<std::int64_t, std::size_t> at;
  for (std::size_t i = 0; i < found.size(); ++i) {
    at.emplace(found[i].id, i);
  }
  rows.reserve(ids.size());
  for (const std::int64_t id : ids) {
    // An id without a row is skipped, so the result can be shorter than ids. The row is moved out
    // on use, so each id should be given once.
    if (const auto it = at.find(id); it != at.end()) {
      rows.push_back(std::move(found[it->second]));
    }
  }
  return rows;
}

}  // namespace shiye::db
