/*
 * Stores images as entries whose text arrives later, and tracks which image files are still
 * needed. insert_image_entry writes an entry with empty text and a waiting status; images_to_read
 * lists the images still to be read, and store_recognised_text fills in the result. Both writers
 * change the entry, its image row, the full-text row and the lookups in one transaction, so these
 * stay in step. Files are tracked by hash, because several entries may share one image, and a file
 * may go only when no unremoved row names its hash.
 */
#include "db/images.h"

#include "db/entries.h"
#include "db/entry_lookup.h"
#include "db/lookups.h"
#include "images/image_files.h"
#include "util/sha256.h"

namespace shiye::db {
namespace {

// The entry's id is the primary key, so an entry has at most one image. The trigger deletes the
// image row with its entry, and the IF NOT EXISTS clauses let the whole script run again on a
// journal that already has it.
const char* const kImageSchema = R"sql(
CREATE TABLE IF NOT EXISTS entry_images (
    entry_id INTEGER PRIMARY KEY,
    hash TEXT NOT NULL,
    width INTEGER NOT NULL,
    height INTEGER NOT NULL,
    bytes INTEGER NOT NULL,
    thumbnail_bytes INTEGER NOT NULL DEFAULT 0,
    ocr_status TEXT NOT NULL DEFAULT 'waiting',
    removed INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS idx_entry_images_hash ON entry_images(hash);
CREATE INDEX IF NOT EXISTS idx_entry_images_status ON entry_images(ocr_status);
CREATE TRIGGER IF NOT EXISTS entry_images_gone AFTER DELETE ON entries BEGIN
    DELETE FROM entry_images WHERE entry_id = OLD.id;
END;
)sql";

// SQLite's ADD COLUMN has no IF NOT EXISTS form, so the column has to be looked up before it is
// added.
Result<bool> has_pin_column(Connection& conn) {
  SHIYE_ASSIGN(auto q,
               conn.prepare("SELECT COUNT(*) FROM pragma_table_info('entries') WHERE name = "
                            "'pinned'"));
  SHIYE_ASSIGN(const std::int64_t count, require_one<std::int64_t>(q, first_integer));
  return count > 0;
}

}  // namespace

Status ensure_entry_images(Connection& conn) {
  // Looked at and added under the write lock: two processes opening a
  // journal from an earlier build at once add the column once.
  SHIYE_ASSIGN(auto tx, Transaction::begin(conn));
  SHIYE_TRY(conn.exec(kImageSchema));
  SHIYE_ASSIGN(const bool pinned, has_pin_column(conn));
  if (!pinned) {
    // Existing rows read as 0, not pinned; SQLite accepts a NOT NULL column here only with a
    // default that is not null.
    SHIYE_TRY(conn.exec("ALTER TABLE entries ADD COLUMN pinned INTEGER NOT NULL DEFAULT 0"));
  }
  return tx.commit();
}

Result<std::optional<std::int64_t>> insert_image_entry(Connection& conn, const Clock& clock,
                                                       const NewImage& image, bool per_day) {
  const std::string now = now_str(clock);
  // Globally the entry's hash is the image's own; per day it covers the date
  // as a text's does.
  const std::string hash = per_day ? sha256(now.substr(0, 10) + "|" + image.hash) : image.hash;
  SHIYE_ASSIGN(auto tx, Transaction::begin(conn));
  {
    SHIYE_ASSIGN(auto ins, conn.prepare("INSERT OR IGNORE INTO entries (raw_content, "
                                        "content_hash, source, created_at) VALUES ('', ?1, "
                                        "'image', ?2)"));
    SHIYE_TRY(ins.bind_all(hash, now).run());
  }
  // No change means the insert was ignored, as for a hash already stored. The transaction ends
  // with nothing written and the caller gets no id.
  if (conn.changes() == 0) {
    SHIYE_TRY(tx.commit());
    return std::optional<std::int64_t>{};
  }
  // Read before the inserts below, which set last_insert_rowid anew.
  const std::int64_t id = conn.last_insert_rowid();
  {
    SHIYE_ASSIGN(auto ins, conn.prepare("INSERT INTO entry_images (entry_id, hash, width, height, "
                                        "bytes, thumbnail_bytes, ocr_status) VALUES (?1, ?2, ?3, "
                                        "?4, ?5, ?6, 'waiting')"));
    SHIYE_TRY(ins.bind_all(id, image.hash, std::int64_t{image.width}, std::int64_t{image.height},
                           image.bytes, image.thumbnail_bytes)
                  .run());
  }
  // Indexed like a text, with no text yet: the row is there to be rewritten
  // when the image has been read.
  SHIYE_TRY(fts_replace(conn, "entry", std::to_string(id), "", "", "", "", "", ""));
  // The other fields keep their defaults, since the entry has no text, title or category yet. The
  // lookups must be given what the entry really holds, because store_recognised_text later takes
  // it out again by its stored row.
  EntryRow added;
  added.id = id;
  added.source = "image";
  SHIYE_TRY(add_to_lookups(conn, added));
  SHIYE_TRY(tx.commit());
  return std::optional<std::int64_t>(id);
}

// An unknown id gives none here; for an entry that exists, image_from_column decides from the one
// selected column.
Result<std::optional<EntryImage>> get_entry_image(Connection& conn, std::int64_t id) {
  SHIYE_ASSIGN(auto q, conn.prepare(std::string("SELECT ") + kEntryImageColumn +
                                    " FROM entries WHERE id = ?1"));
  q.bind(1, id);
  SHIYE_ASSIGN(const bool found, q.step());
  if (!found) {
    return std::optional<EntryImage>();
  }
  return image_from_column(q, 0);
}

// SQLite counts a matched row as changed even when the value stays the same, so false means that
// the id has no image row.
Result<bool> set_ocr_status(Connection& conn, std::int64_t id, std::string_view status) {
  SHIYE_ASSIGN(auto q, conn.prepare("UPDATE entry_images SET ocr_status = ?1 WHERE entry_id = ?2"));
  SHIYE_TRY(q.bind_all(status, id).run());
  return conn.changes() > 0;
}

// Returns false, with nothing written, when the entry is gone or has no image. The old row is read
// inside the transaction, so what is removed from the lookups is the state being replaced.
Result<bool> store_recognised_text(Connection& conn, std::int64_t id, std::string_view text,
                                   std::string_view status) {
  SHIYE_ASSIGN(auto tx, Transaction::begin(conn));
  SHIYE_ASSIGN(const auto before, get_entry(conn, id));
  if (!before || !before->image) {
    SHIYE_TRY(tx.commit());
    return false;
  }
  {
    SHIYE_ASSIGN(auto upd, conn.prepare("UPDATE entries SET raw_content = ?1 WHERE id = ?2"));
    SHIYE_TRY(upd.bind_all(text, id).run());
  }
  SHIYE_ASSIGN(const bool marked, set_ocr_status(conn, id, status));
  (void)marked;
  // The full-text row is rewritten whole, so the fields that did not change are passed again;
  // leaving one out would drop it from the search.
  SHIYE_TRY(fts_replace(conn, "entry", std::to_string(id), text, before->clean_content.value_or(""),
                        before->title.value_or(""), before->category.value_or(""),
                        before->tags.value_or(""), ""));
  // The lookups take an entry's raw text as fixed once written; the image's
  // entry is the one whose text comes later: taken out as it was, put back
  // with its text.
  EntryRow after = *before;
  after.raw_content = std::string(text);
  SHIYE_TRY(remove_from_lookups(conn, *before));
  SHIYE_TRY(add_to_lookups(conn, after));
  SHIYE_TRY(tx.commit());
  return true;
}

// 'reading' is included, so an image whose reading was broken off is listed again. The query
// changes no status: until the caller sets one, the next call gives the same ids.
Result<std::vector<std::int64_t>> images_to_read(Connection& conn, std::int64_t limit) {
  SHIYE_ASSIGN(auto q, conn.prepare("SELECT entry_id FROM entry_images WHERE ocr_status IN "
                                    "('waiting', 'reading') AND removed = 0 ORDER BY entry_id "
                                    "LIMIT ?1"));
  q.bind(1, limit);
  return collect<std::int64_t>(q, first_integer);
}

namespace {

Result<std::string> first_text(const Query& q) {
  return q.text(0);
}

}  // namespace

Result<std::vector<std::string>> kept_image_hashes(Connection& conn) {
  // Entries that share an image, such as one per day, yield its hash once.
  SHIYE_ASSIGN(auto q, conn.prepare("SELECT DISTINCT hash FROM entry_images WHERE removed = 0"));
  return collect<std::string>(q, first_text);
}

Result<bool> image_file_in_use(Connection& conn, std::string_view hash) {
  SHIYE_ASSIGN(auto q, conn.prepare("SELECT EXISTS (SELECT 1 FROM entry_images WHERE hash = ?1 "
                                    "AND removed = 0)"));
  q.bind(1, hash);
  SHIYE_ASSIGN(const std::int64_t used, require_one<std::int64_t>(q, first_integer));
  return used != 0;
}

Result<std::int64_t> mark_images_removed(Connection& conn, std::span<const std::string> hashes) {
  std::int64_t changed = 0;
  SHIYE_ASSIGN(auto tx, Transaction::begin(conn));
  for (const std::string& hash : hashes) {
    // An image still waiting or being read becomes 'failed', while a finished status is kept. The
    // count is of rows, not hashes: an image in three entries adds 3, and a hash listed twice adds
    // nothing the second time.
    SHIYE_ASSIGN(auto q, conn.prepare("UPDATE entry_images SET removed = 1, ocr_status = CASE WHEN "
                                      "ocr_status IN ('waiting', 'reading') THEN 'failed' ELSE "
                                      "ocr_status END WHERE hash = ?1 AND removed = 0"));
    SHIYE_TRY(q.bind(1, hash).run());
    changed += conn.changes();
  }
  SHIYE_TRY(tx.commit());
  return changed;
}

// Ask before deleting the entries: the trigger on entries removes their image rows, and the hashes
// can no longer be found from the ids.
Result<std::vector<std::string>> image_hashes_of(Connection& conn,
                                                 std::span<const std::int64_t> ids) {
  std::vector<std::string> hashes;
  if (ids.empty()) {
    return hashes;
  }
  SHIYE_ASSIGN(auto q, conn.prepare("SELECT DISTINCT hash FROM entry_images WHERE entry_id IN "
                                    "(SELECT value FROM json_each(?1))"));
  q.bind(1, id_array(std::vector<std::int64_t>(ids.begin(), ids.end())));
  return collect<std::string>(q, first_text);
}

// Call this after the rows were deleted or marked removed, since a hash with a live row keeps its
// file. The first failure ends the loop, and files deleted before it stay deleted. With an empty
// folder path nothing is removed and the result is 0.
Result<std::int64_t> remove_unused_image_files(Connection& conn,
                                               std::span<const std::string> hashes) {
  const std::filesystem::path folder = images_folder(conn);
  std::int64_t removed = 0;
  for (const std::string& hash : hashes) {
    SHIYE_ASSIGN(const bool used, image_file_in_use(conn, hash));
    if (!used && !folder.empty()) {
      if (!remove_image_files(folder, hash)) {
        return fail("无法删除图片文件 " + image_file(folder, hash).string());
      }
      ++removed;
    }
  }
  return removed;
}

Status set_pinned(Connection& conn, std::int64_t id, bool pinned) {
  SHIYE_ASSIGN(auto q, conn.prepare("UPDATE entries SET pinned = ?1 WHERE id = ?2"));
  SHIYE_TRY(q.bind_all(std::int64_t{pinned ? 1 : 0}, id).run());
  // Setting the value a row already has still counts as a change, so zero means there is no such
  // entry.
  if (conn.changes() == 0) {
    return fail(std::string(kNoRows));
  }
  return {};
}

}  // namespace shiye::db
