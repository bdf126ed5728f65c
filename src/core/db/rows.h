#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "db/connection.h"

namespace shiye::db {

using ordered_json = nlohmann::ordered_json;

// The image of an entry of source "image": its PNG file (named by the hash,
// in `folder`), the decoded size, and how far recognising its text got.
struct EntryImage {
  std::string hash;
  int width = 0;
  int height = 0;
  std::int64_t bytes = 0;
  // "waiting", "reading", "read", "none" (no text found) or "failed".
  std::string ocr_status;
  // The file was taken away by the image budget, or found missing: the
  // entry keeps its recognised text.
  bool removed = false;
  // The journal's images folder; empty for a journal in memory.
  std::filesystem::path folder;
};

struct EntryRow {
  std::int64_t id = 0;
  std::string raw_content;
  std::optional<std::string> clean_content;
  std::optional<std::string> title;
  std::optional<std::string> category;
  std::optional<std::string> tags;
  std::string source;
  bool processed = false;
  std::string created_at;
  std::optional<std::string> processed_at;
  // Never removed by retention.
  bool pinned = false;
  // For entries of source "image" that have their image row here (one synced
  // from another device has none: it travels as its text only).
  std::optional<EntryImage> image = std::nullopt;
};

struct SummaryRow {
  std::string date;
  std::string content;
  std::string markdown_path;
  std::string status;
  std::string created_at;
};

struct SearchHit {
  std::string doc_type;
  std::string doc_id;
  std::string title;
  std::string content;
  std::string category;
  std::string tags;
  std::string source;
  std::string created_at;
  double rank = 0.0;
  bool pinned = false;
  std::optional<EntryImage> image = std::nullopt;
};

struct ReminderRow {
  std::int64_t id = 0;
  std::string title;
  std::string note;
  std::string kind;
  std::string time_of_day;
  std::optional<std::int64_t> weekday;
  std::optional<std::string> fire_date;
  std::string next_fire_at;
  bool enabled = false;
  std::optional<std::string> last_fired_at;
  std::string created_at;
};

struct CountRow {
  std::string key;
  std::int64_t count = 0;
};

struct TreeStats {
  std::int64_t total_entries = 0;
  std::vector<CountRow> by_category;
  std::vector<CountRow> by_source;
  std::vector<std::string> summary_dates;
};

struct EntryPage {
  std::vector<EntryRow> entries;
  std::uint64_t total = 0;
};

struct UnprocessedRow {
  std::int64_t id = 0;
  std::string raw_content;
};

// The image travels as one text column (see kEntryImageColumn) so that every
// reader of entries, whatever follows its FROM entries, gets it in one look-up.
#define SHIYE_ENTRY_IMAGE_COLUMN                                                     \
  "(SELECT i.hash || ' ' || i.width || ' ' || i.height || ' ' || i.bytes || ' ' || " \
  "i.ocr_status || ' ' || i.removed FROM entry_images i WHERE i.entry_id = entries.id)"
inline constexpr const char* kEntryImageColumn = SHIYE_ENTRY_IMAGE_COLUMN;
inline constexpr const char* kEntryColumns =
    "id, raw_content, clean_content, title, category, tags, source, processed, created_at, "
    "processed_at, pinned, " SHIYE_ENTRY_IMAGE_COLUMN;
#undef SHIYE_ENTRY_IMAGE_COLUMN
inline constexpr const char* kReminderColumns =
    "id, title, note, kind, time_of_day, weekday, fire_date, next_fire_at, enabled, "
    "last_fired_at, created_at";
inline constexpr const char* kSummaryColumns = "date, content, markdown_path, status, created_at";

// Readers of one result row in the column-list order above.
Result<EntryRow> row_to_entry(const Query& q);
// The image column's text as kEntryImageColumn gives it (NULL: no image),
// with the images folder of the statement's journal.
Result<std::optional<EntryImage>> image_from_column(const Query& q, int col);
// The journal's images folder: "images" beside the journal file; empty for a
// journal in memory.
std::filesystem::path images_folder(const Connection& conn);
// {"path","thumbnailPath","width","height","bytes","ocrStatus","removed"}:
// the paths absolute, null once the file was removed.
ordered_json to_json(const EntryImage& image);
Result<ReminderRow> row_to_reminder(const Query& q);
Result<SummaryRow> row_to_summary(const Query& q);

// JSON forms with camelCase keys in record order; absent values are null.
ordered_json to_json(const EntryRow& row);
ordered_json to_json(const SummaryRow& row);
ordered_json to_json(const SearchHit& hit);
ordered_json to_json(SearchHit&& hit);
ordered_json to_json(const ReminderRow& row);
ordered_json to_json(const CountRow& row);
ordered_json to_json(const TreeStats& stats);
ordered_json to_json(const EntryPage& page);

template <class T>
ordered_json to_json_array(std::vector<T>&& rows) {
  ordered_json out = ordered_json::array();
  for (auto& row : rows) {
    out.push_back(to_json(std::move(row)));
  }
  return out;
}

template <class T>
ordered_json to_json_array(const std::vector<T>& rows) {
  ordered_json out = ordered_json::array();
  for (const auto& row : rows) {
    out.push_back(to_json(row));
  }
  return out;
}

// Reads a hit sent back by the interface: all nine keys required, others
// ignored. Returns the decoder's explanation on failure.
Result<SearchHit> search_hit_from_json(const nlohmann::json& value);

// The error of a read that needs a row and finds none. Callers and the
// interface have always seen this very text, so it stays as it is.
inline constexpr std::string_view kNoRows = "Query returned no rows";

// The first column as an integer: the mapper of counts, ids and pragmas.
Result<std::int64_t> first_integer(const Query& q);

// Runs a prepared query and maps every row.
template <class Row, class Mapper>
Result<std::vector<Row>> collect(Query& q, Mapper&& map) {
  std::vector<Row> rows;
  while (true) {
    SHIYE_ASSIGN(const bool has_row, q.step());
    if (!has_row) {
      return rows;
    }
    SHIYE_ASSIGN(Row row, map(q));
    rows.push_back(std::move(row));
  }
}

// Runs a prepared query and maps its first row; none when it returns no
// row. Later rows are left unread: the statements read this way ask for one
// row (by key, with LIMIT 1, or an aggregate).
template <class Row, class Mapper>
Result<std::optional<Row>> collect_one(Query& q, Mapper&& map) {
  SHIYE_ASSIGN(const bool has_row, q.step());
  if (!has_row) {
    return std::optional<Row>{};
  }
  SHIYE_ASSIGN(Row row, map(q));
  return std::optional<Row>(std::move(row));
}

// As collect_one, for a row that must be there: kNoRows when it is not.
template <class Row, class Mapper>
Result<Row> require_one(Query& q, Mapper&& map) {
  SHIYE_ASSIGN(std::optional<Row> row, collect_one<Row>(q, std::forward<Mapper>(map)));
  if (!row) {
    return fail(std::string(kNoRows));
  }
  return std::move(*row);
}

// The first column of the first row of a statement without parameters, as an
// integer (a count, a pragma); kNoRows when it returns no row.
Result<std::int64_t> query_integer(Connection& conn, const std::string& sql);

}  // namespace shiye::db
