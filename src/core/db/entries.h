#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/connection.h"
#include "db/rows.h"
#include "util/time.h"

namespace shiye::db {

// Rewrites the one full-text row of a document (delete, then insert).
Status fts_replace(Connection& conn, std::string_view doc_type, std::string_view doc_id,
                   std::string_view raw_content, std::string_view clean_content,
                   std::string_view title, std::string_view category, std::string_view tags,
                   std::string_view summary_text);

// Inserts a text unless its hash exists; returns the new id, or none for a
// duplicate. With per_day the hash covers the date of insertion, so a text is
// kept at most once a day; otherwise once for ever.
Result<std::optional<std::int64_t>> insert_entry(Connection& conn, const Clock& clock,
                                                 std::string_view text, std::string_view source,
                                                 bool per_day);

// Entries not organised yet, oldest first; an entry another device recorded
// is that device's to organise (sync), so these leave it out, and so do
// entries without text (an image not read yet, or one with no text in it).
Result<std::vector<UnprocessedRow>> unprocessed_batch(Connection& conn, std::int64_t limit);
Result<std::vector<UnprocessedRow>> unprocessed_for_date(Connection& conn, std::string_view date,
                                                         std::int64_t limit);
Result<std::vector<UnprocessedRow>> unprocessed_for_range(Connection& conn, std::string_view start,
                                                          std::string_view end, std::int64_t limit);

Status mark_processed(Connection& conn, const Clock& clock, std::int64_t id, std::string_view clean,
                      std::string_view title, std::string_view category,
                      std::string_view tags_json);
Status update_entry_meta(Connection& conn, std::int64_t id, std::string_view title,
                         std::string_view category, std::string_view tags_json);

Result<std::optional<EntryRow>> get_entry(Connection& conn, std::int64_t id);
Result<std::vector<EntryRow>> entries_for_date(Connection& conn, std::string_view date);
Result<std::vector<EntryRow>> entries_for_range(Connection& conn, std::string_view start,
                                                std::string_view end);
Result<std::int64_t> count_entries_on(Connection& conn, std::string_view date);
Result<TreeStats> tree_stats(Connection& conn);

struct PageFilter {
  std::optional<std::string> category = std::nullopt;
  std::optional<std::string> source = std::nullopt;
  std::optional<std::string> query = std::nullopt;
  std::uint64_t limit = 20;
  std::uint64_t offset = 0;
};
Result<EntryPage> list_entries_page(Connection& conn, const PageFilter& filter);

}  // namespace shiye::db
