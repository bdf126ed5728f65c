/*
 * Turns result rows into structs and structs into JSON with camelCase keys, and reads a search hit
 * back from JSON. The row readers take columns by position, so each depends on the order of its
 * column list in the header, and the first column that fails to read ends the mapping with its
 * error. An entry's image arrives as one text column, which is split into fields here and joined
 * with the folder found from the connection's file name. That folder later decides whether the
 * image's JSON can name any paths.
 */
#include "db/rows.h"

#include <charconv>
#include <cmath>

#include "images/image_files.h"

namespace shiye::db {
namespace {

// An absent value becomes JSON null while an empty string stays an empty string, so a reader of
// the JSON can tell the two apart.
ordered_json opt(const std::optional<std::string>& v) {
  return v ? ordered_json(*v) : ordered_json(nullptr);
}

ordered_json opt(const std::optional<std::int64_t>& v) {
  return v ? ordered_json(*v) : ordered_json(nullptr);
}

}  // namespace

Result<std::int64_t> first_integer(const Query& q) {
  return q.integer(0);
}

// An error from preparing, stepping or reading is passed on, and a statement that gives no row is
// an error too, not a count of 0.
Result<std::int64_t> query_integer(Connection& conn, const std::string& sql) {
  SHIYE_ASSIGN(auto q, conn.prepare(sql));
  return require_one<std::int64_t>(q, first_integer);
}

// The numbers are positions in kEntryColumns, from id at 0 to the image text at 11, so a column
// added or moved there must be moved here as well. Columns that may be NULL are read as optional,
// which keeps NULL apart from an empty string.
Result<EntryRow> row_to_entry(const Query& q) {
  EntryRow r;
  SHIYE_ASSIGN(r.id, q.integer(0));
  SHIYE_ASSIGN(r.raw_content, q.text(1));
  SHIYE_ASSIGN(r.clean_content, q.optional_text(2));
  SHIYE_ASSIGN(r.title, q.optional_text(3));
  SHIYE_ASSIGN(r.category, q.optional_text(4));
  SHIYE_ASSIGN(r.tags, q.optional_text(5));
  SHIYE_ASSIGN(r.source, q.text(6));
  // SQLite stores flags as integers; whatever is not 0 counts as true, here and for pinned.
  SHIYE_ASSIGN(const std::int64_t processed, q.integer(7));
  r.processed = processed != 0;
  SHIYE_ASSIGN(r.created_at, q.text(8));
  SHIYE_ASSIGN(r.processed_at, q.optional_text(9));
  SHIYE_ASSIGN(const std::int64_t pinned, q.integer(10));
  r.pinned = pinned != 0;
  SHIYE_ASSIGN(r.image, image_from_column(q, 11));
  return r;
}

std::filesystem::path images_folder(const Connection& conn) {
  // SQLite gives an empty name for a database in memory or a temporary one, and null when no
  // attached database has the name. Both end in an empty path, which the image's JSON form takes
  // as having no files to point to.
  const char* file = sqlite3_db_filename(conn.handle(), "main");
  if (file == nullptr || *file == '\0') {
    return {};
  }
  return std::filesystem::path(file).parent_path() / kImagesFolderName;
}

namespace {

// The next blank-separated field of `text` from `at`.
std::string_view next_field(std::string_view text, std::size_t& at) {
  // Without a further blank, find gives npos and the minimum turns that into the end of the text.
  // For "ab 640 480" with at 0 the field is "ab" and at becomes 3; the next call gives "640" and
  // leaves at 7.
  const std::size_t end = std::min(text.find(' ', at), text.size());
  const std::string_view field = text.substr(at, end - at);
  at = end + 1;
  return field;
}

// The whole field must be a number: from_chars alone would take 12 from "12x", hence the check of
// the end pointer. An empty field, a leading plus sign and a value beyond 64 bits fail too.
bool parse_number(std::string_view text, std::int64_t& out) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size();
}

}  // namespace

Result<std::optional<EntryImage>> image_from_column(const Query& q, int col) {
  SHIYE_ASSIGN(const auto text, q.optional_text(col));
  if (!text) {
    return std::optional<EntryImage>();
  }
  EntryImage image;
  // This position is carried through all the reads below, so they must keep the order in which the
  // SQL joins the fields: hash, width, height, bytes, status, removed.
  std::size_t at = 0;
  image.hash = std::string(next_field(*text, at));
  std::int64_t width = 0;
  std::int64_t height = 0;
  std::int64_t removed = 0;
  // The chain stops at the first bad number and leaves the position on an earlier field than
  // planned. The status read next may then be a different field, but sizes is false by then and
  // the half-filled image is dropped with the error below.
  const bool sizes = parse_number(next_field(*text, at), width) &&
                     parse_number(next_field(*text, at), height) &&
                     parse_number(next_field(*text, at), image.bytes);
  image.ocr_status = std::string(next_field(*text, at));
  if (!sizes || !parse_number(next_field(*text, at), removed)) {
    return fail("图片记录无法读取: " + *text);
  }
  image.width = static_cast<int>(width);
  image.height = static_cast<int>(height);
  image.removed = removed != 0;
  image.folder = images_folder(q.connection());
  return std::optional<EntryImage>(std::move(image));
}

ordered_json to_json(const EntryImage& image) {
  // A journal without a file has no images folder, so its images get null paths even when they are
  // not marked removed.
  const bool kept = !image.removed && !image.folder.empty();
  const auto path_or_null = [&](const std::filesystem::path& file) {
    return kept ? ordered_json(file.string()) : ordered_json(nullptr);
  };
  ordered_json out = ordered_json::object();
  out["path"] = path_or_null(image_file(image.folder, image.hash));
  out["thumbnailPath"] = path_or_null(thumbnail_file(image.folder, image.hash));
  out["width"] = image.width;
  out["height"] = image.height;
  out["bytes"] = image.bytes;
  out["ocrStatus"] = image.ocr_status;
  out["removed"] = image.removed;
  return out;
}

// Positions follow kReminderColumns. Only weekday, fire_date and last_fired_at are read as
// optional and can reach the JSON as null.
Result<ReminderRow> row_to_reminder(const Query& q) {
  ReminderRow r;
  SHIYE_ASSIGN(r.id, q.integer(0));
  SHIYE_ASSIGN(r.title, q.text(1));
  SHIYE_ASSIGN(r.note, q.text(2));
  SHIYE_ASSIGN(r.kind, q.text(3));
  SHIYE_ASSIGN(r.time_of_day, q.text(4));
  SHIYE_ASSIGN(r.weekday, q.optional_integer(5));
  SHIYE_ASSIGN(r.fire_date, q.optional_text(6));
  SHIYE_ASSIGN(r.next_fire_at, q.text(7));
  SHIYE_ASSIGN(const std::int64_t enabled, q.integer(8));
  r.enabled = enabled != 0;
  SHIYE_ASSIGN(r.last_fired_at, q.optional_text(9));
  SHIYE_ASSIGN(r.created_at, q.text(10));
  return r;
}

// Positions follow kSummaryColumns; statements that spell out their own columns must use the same
// order.
Result<SummaryRow> row_to_summary(const Query& q) {
  SummaryRow r;
  SHIYE_ASSIGN(r.date, q.text(0));
  SHIYE_ASSIGN(r.content, q.text(1));
  SHIYE_ASSIGN(r.markdown_path, q.text(2));
  SHIYE_ASSIGN(r.status, q.text(3));
  SHIYE_ASSIGN(r.created_at, q.text(4));
  return r;
}

ordered_json to_json(const EntryRow& r) {
  ordered_json out{{"id", r.id},
                   {"rawContent", r.raw_content},
                   {"cleanContent", opt(r.clean_content)},
                   {"title", opt(r.title)},
                   {"category", opt(r.category)},
                   {"tags", opt(r.tags)},
                   {"source", r.source},
                   {"processed", r.processed},
                   {"createdAt", r.created_at},
                   {"processedAt", opt(r.processed_at)},
                   {"pinned", r.pinned}};
  // Unlike the other optional values, which are written as null, a missing image leaves its key
  // out altogether.
  if (r.image) {
    out["image"] = to_json(*r.image);
  }
  return out;
}

ordered_json to_json(const SummaryRow& r) {
  return ordered_json{{"date", r.date},
                      {"content", r.content},
                      {"markdownPath", r.markdown_path},
                      {"status", r.status},
                      {"createdAt", r.created_at}};
}

// JSON has no NaN or infinity, so a rank that is not finite is written as null.
// search_hit_from_json reads null as NaN, which means an infinity does not survive the round trip
// but NaN does.
ordered_json to_json(const SearchHit& h) {
  ordered_json out{{"docType", h.doc_type},
                   {"docId", h.doc_id},
                   {"title", h.title},
                   {"content", h.content},
                   {"category", h.category},
                   {"tags", h.tags},
                   {"source", h.source},
                   {"createdAt", h.created_at},
                   {"rank", std::isfinite(h.rank) ? ordered_json(h.rank) : ordered_json()},
                   {"pinned", h.pinned}};
  if (h.image) {
    out["image"] = to_json(*h.image);
  }
  return out;
}

// Chosen when the caller gives the hit away, as the rvalue form of to_json_array does for each
// row. Keys, their order and the null rank must match the const overload, or the JSON would depend
// on how the hit was passed.
ordered_json to_json(SearchHit&& h) {
  // Hits are large (whole report texts) and thrown away after encoding:
  // move the strings in instead of copying them through an initializer list.
  ordered_json out = ordered_json::object();
  out["docType"] = std::move(h.doc_type);
  out["docId"] = std::move(h.doc_id);
  out["title"] = std::move(h.title);
  out["content"] = std::move(h.content);
  out["category"] = std::move(h.category);
  out["tags"] = std::move(h.tags);
  out["source"] = std::move(h.source);
  out["createdAt"] = std::move(h.created_at);
  out["rank"] = std::isfinite(h.rank) ? ordered_json(h.rank) : ordered_json();
  out["pinned"] = h.pinned;
  if (h.image) {
    out["image"] = to_json(*h.image);
  }
  return out;
}

ordered_json to_json(const ReminderRow& r) {
  return ordered_json{{"id", r.id},
                      {"title", r.title},
                      {"note", r.note},
                      {"kind", r.kind},
                      {"timeOfDay", r.time_of_day},
                      {"weekday", opt(r.weekday)},
                      {"fireDate", opt(r.fire_date)},
                      {"nextFireAt", r.next_fire_at},
                      {"enabled", r.enabled},
                      {"lastFiredAt", opt(r.last_fired_at)},
                      {"createdAt", r.created_at}};
}

ordered_json to_json(const CountRow& r) {
  return ordered_json{{"key", r.key}, {"count", r.count}};
}

ordered_json to_json(const TreeStats& s) {
  return ordered_json{{"totalEntries", s.total_entries},
                      {"byCategory", to_json_array(s.by_category)},
                      {"bySource", to_json_array(s.by_source)},
                      {"summaryDates", s.summary_dates}};
}

ordered_json to_json(const EntryPage& p) {
  return ordered_json{{"entries", to_json_array(p.entries)}, {"total", p.total}};
}

// Unlike the keys it requires, pinned and image are not read back: the hit keeps false and no
// image even when the JSON carries them.
Result<SearchHit> search_hit_from_json(const nlohmann::json& value) {
  if (!value.is_object()) {
    return fail(std::string("invalid type: ") + value.type_name() + ", expected struct SearchHit");
  }
  SearchHit hit;
  const std::pair<const char*, std::string*> texts[] = {
      {"docType", &hit.doc_type}, {"docId", &hit.doc_id},        {"title", &hit.title},
      {"content", &hit.content},  {"category", &hit.category},   {"tags", &hit.tags},
      {"source", &hit.source},    {"createdAt", &hit.created_at}};
  // Keys are checked in the order of the table, so the first one missing or of the wrong type
  // decides the message. An empty string is accepted, null is not.
  for (const auto& [key, field] : texts) {
    const auto it = value.find(key);
    if (it == value.end()) {
      return fail(std::string("missing field `") + key + "`");
    }
    if (!it->is_string()) {
      return fail(std::string("invalid type: ") + it->type_name() + " for `" + key +
                  "`, expected a string");
    }
    *field = it->get<std::string>();
  }
  const auto rank = value.find("rank");
  if (rank == value.end()) {
    return fail("missing field `rank`");
  }
  if (rank->is_null()) {
    hit.rank = std::nan("");
  } else if (rank->is_number()) {
    // Integers pass is_number as well, so 3 is read as 3.0.
    hit.rank = rank->get<double>();
  } else {
    return fail(std::string("invalid type: ") + rank->type_name() + " for `rank`, expected f64");
  }
  return hit;
}

}  // namespace shiye::db
