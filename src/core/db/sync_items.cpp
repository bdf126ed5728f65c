/*
 * Keeps a ledger of journal changes for exchange with other devices and moves whole row states in
 * and out of the journal. Triggers on entries, reminders and summaries set an item pending in
 * sync_items; pending_sync_items lists such items and mark_sync_item_written clears them. A
 * received state is written to the same tables, so the triggers fire for it as well, and its item
 * has to be settled or replaced after the row write, not before. ensure_sync_items comes first,
 * because it creates the tables and triggers the rest relies on.
 */
#include "db/sync_items.h"

#include <string>

#include "db/entries.h"
#include "db/lookups.h"

namespace shiye::db {
namespace {

// Triggers on the journal's own tables, so that no writer can change a row
// without its change being noted for the other devices. A deleted row leaves
// its global ids behind as tombstones.
const char* const kSyncSchema = R"sql(
CREATE TABLE IF NOT EXISTS sync_items (
    kind TEXT NOT NULL,
    gid TEXT NOT NULL,
    local_id INTEGER,
    recorder TEXT NOT NULL DEFAULT '',
    changed_at TEXT NOT NULL DEFAULT '',
    changed_by TEXT NOT NULL DEFAULT '',
    deleted INTEGER NOT NULL DEFAULT 0,
    pending INTEGER NOT NULL DEFAULT 1,
    PRIMARY KEY (kind, gid)
) WITHOUT ROWID;
CREATE INDEX IF NOT EXISTS idx_sync_items_local ON sync_items(kind, local_id);
CREATE INDEX IF NOT EXISTS idx_sync_items_pending ON sync_items(pending) WHERE pending = 1;
CREATE TABLE IF NOT EXISTS sync_progress (
    device_id TEXT PRIMARY KEY,
    name TEXT NOT NULL DEFAULT '',
    applied INTEGER NOT NULL DEFAULT 0,
    last_change_at TEXT,
    entries_received INTEGER NOT NULL DEFAULT 0,
    error TEXT NOT NULL DEFAULT ''
);
CREATE TABLE IF NOT EXISTS sync_state (
    key TEXT PRIMARY KEY,
    value TEXT NOT NULL
);
CREATE TRIGGER IF NOT EXISTS sync_entry_added AFTER INSERT ON entries BEGIN
    INSERT INTO sync_items (kind, gid, local_id) VALUES ('entry', lower(hex(randomblob(16))), NEW.id);
END;
CREATE TRIGGER IF NOT EXISTS sync_entry_changed
AFTER UPDATE OF raw_content, clean_content, title, category, tags, processed, source ON entries BEGIN
    UPDATE sync_items SET pending = 1 WHERE kind = 'entry' AND local_id = NEW.id;
END;
CREATE TRIGGER IF NOT EXISTS sync_entry_pinned AFTER UPDATE OF pinned ON entries BEGIN
    UPDATE sync_items SET pending = 1 WHERE kind = 'entry' AND local_id = NEW.id;
END;
CREATE TRIGGER IF NOT EXISTS sync_entry_deleted AFTER DELETE ON entries BEGIN
    UPDATE sync_items SET deleted = 1, local_id = NULL, pending = 1
    WHERE kind = 'entry' AND local_id = OLD.id;
END;
CREATE TRIGGER IF NOT EXISTS sync_reminder_added AFTER INSERT ON reminders BEGIN
    INSERT INTO sync_items (kind, gid, local_id) VALUES ('reminder', lower(hex(randomblob(16))), NEW.id);
END;
CREATE TRIGGER IF NOT EXISTS sync_reminder_changed
AFTER UPDATE OF title, note, kind, time_of_day, weekday, fire_date, enabled ON reminders BEGIN
    UPDATE sync_items SET pending = 1 WHERE kind = 'reminder' AND local_id = NEW.id;
END;
CREATE TRIGGER IF NOT EXISTS sync_reminder_deleted AFTER DELETE ON reminders BEGIN
    UPDATE sync_items SET deleted = 1, local_id = NULL, pending = 1
    WHERE kind = 'reminder' AND local_id = OLD.id;
END;
CREATE TRIGGER IF NOT EXISTS sync_report_written AFTER INSERT ON summaries
WHEN NEW.date IS NOT NULL BEGIN
    INSERT INTO sync_items (kind, gid) VALUES ('report', NEW.date)
    ON CONFLICT (kind, gid) DO UPDATE SET pending = 1;
END;
CREATE TRIGGER IF NOT EXISTS sync_report_changed AFTER UPDATE OF content, status ON summaries
WHEN NEW.date IS NOT NULL BEGIN
    INSERT INTO sync_items (kind, gid) VALUES ('report', NEW.date)
    ON CONFLICT (kind, gid) DO UPDATE SET pending = 1;
END;
)sql";

// Rows written before the triggers existed get their global ids once.
const char* const kBackfill = R"sql(
INSERT INTO sync_items (kind, gid, local_id)
    SELECT 'entry', lower(hex(randomblob(16))), id FROM entries e
    WHERE NOT EXISTS (SELECT 1 FROM sync_items s WHERE s.kind = 'entry' AND s.local_id = e.id);
INSERT INTO sync_items (kind, gid, local_id)
    SELECT 'reminder', lower(hex(randomblob(16))), id FROM reminders r
    WHERE NOT EXISTS (SELECT 1 FROM sync_items s WHERE s.kind = 'reminder' AND s.local_id = r.id);
INSERT OR IGNORE INTO sync_items (kind, gid)
    SELECT 'report', date FROM summaries WHERE date IS NOT NULL;
INSERT OR REPLACE INTO sync_state (key, value) VALUES ('items-complete', '1');
)sql";

// row_to_item reads these columns by position, so a change of order here needs the same change
// there. The three queries that return whole items share the list.
constexpr const char* kItemColumns =
    "kind, gid, local_id, recorder, changed_at, changed_by, deleted, pending";

// local_id is optional because reports have none, being known by their key in gid, and because a
// deleted entry or reminder loses its own.
Result<SyncItem> row_to_item(const Query& q) {
  SyncItem item;
  SHIYE_ASSIGN(item.kind, q.text(0));
  SHIYE_ASSIGN(item.gid, q.text(1));
  SHIYE_ASSIGN(item.local_id, q.optional_integer(2));
  SHIYE_ASSIGN(item.recorder, q.text(3));
  SHIYE_ASSIGN(item.changed_at, q.text(4));
  SHIYE_ASSIGN(item.changed_by, q.text(5));
  SHIYE_ASSIGN(const std::int64_t deleted, q.integer(6));
  SHIYE_ASSIGN(const std::int64_t pending, q.integer(7));
  item.deleted = deleted != 0;
  item.pending = pending != 0;
  return item;
}

Result<SyncPeer> row_to_peer(const Query& q) {
  SyncPeer peer;
  SHIYE_ASSIGN(peer.device_id, q.text(0));
  SHIYE_ASSIGN(peer.name, q.text(1));
  SHIYE_ASSIGN(const std::int64_t applied, q.integer(2));
  // put_sync_peer casts the other way. SQLite integers are signed 64-bit, so a value above the
  // signed maximum is stored as a negative number and comes back unchanged: 2^64 - 1 is kept as -1
  // and read as 2^64 - 1.
  peer.applied = static_cast<std::uint64_t>(applied);
  SHIYE_ASSIGN(peer.last_change_at, q.optional_text(3));
  SHIYE_ASSIGN(peer.entries_received, q.integer(4));
  SHIYE_ASSIGN(peer.error, q.text(5));
  return peer;
}

// Gives the lookup functions the row they expect without reading it back from the table. The
// state's content_hash and pinned are not carried over, so code that needs them has to take them
// from the state.
EntryRow as_entry_row(std::int64_t id, const EntryState& state) {
  EntryRow row;
  row.id = id;
  row.raw_content = state.raw_content;
  row.clean_content = state.clean_content;
  row.title = state.title;
  row.category = state.category;
  row.tags = state.tags;
  row.source = state.source;
  row.processed = state.processed;
  row.created_at = state.created_at;
  row.processed_at = state.processed_at;
  return row;
}

// The index is keyed by kind and text, since reports use text keys, so entry 42 goes in under
// "entry" and "42". A field that is NULL in the row is indexed as empty text, and the last column,
// used for a report's content, stays empty.
Status reindex_entry(Connection& conn, std::int64_t id, const EntryState& state) {
  return fts_replace(conn, "entry", std::to_string(id), state.raw_content,
                     state.clean_content.value_or(""), state.title.value_or(""),
                     state.category.value_or(""), state.tags.value_or(""), "");
}

// Booleans are bound as 0 or 1; the readers take any nonzero value as true.
std::int64_t flag(bool value) {
  return value ? 1 : 0;
}

}  // namespace

// The schema runs on each call and leaves existing objects alone. An edited trigger body therefore
// does not reach a journal that already has a trigger of that name unless the old one is dropped
// first. The schema also has to come before the lookup of the mark, which reads a table it
// creates.
Status ensure_sync_items(Connection& conn) {
  SHIYE_TRY(conn.exec(kSyncSchema));
  SHIYE_ASSIGN(const auto complete, get_sync_state(conn, "items-complete"));
  if (complete) {
    return {};
  }
  // The mark 'items-complete' is written by the backfill script itself, inside this transaction.
  // If a statement fails, the commit is not reached and the mark is not committed, so the next
  // call tries the backfill again.
  SHIYE_ASSIGN(auto tx, Transaction::begin(conn));
  // Rows that already have an item are skipped. If entries 1 to 3 predate the triggers and entry 4
  // came after them, 1 to 3 get new ids and 4 keeps the one its trigger gave it.
  SHIYE_TRY(conn.exec(kBackfill));
  return tx.commit();
}

// Kind and gid form the primary key, so at most one item matches. Tombstones are found too;
// callers have to look at `deleted`.
Result<std::optional<SyncItem>> get_sync_item(Connection& conn, std::string_view kind,
                                              std::string_view gid) {
  SHIYE_ASSIGN(auto q, conn.prepare(std::string("SELECT ") + kItemColumns +
                                    " FROM sync_items WHERE kind = ?1 AND gid = ?2"));
  q.bind_all(kind, gid);
  return collect_one<SyncItem>(q, row_to_item);
}

// One row may have several items, since the index on local_id is not unique; sorting by gid keeps
// their order the same between calls. Reports and tombstones have a NULL local_id and so do not
// match here.
Result<std::vector<SyncItem>> sync_items_of_row(Connection& conn, std::string_view kind,
                                                std::int64_t local_id) {
  SHIYE_ASSIGN(auto q, conn.prepare(std::string("SELECT ") + kItemColumns +
                                    " FROM sync_items WHERE kind = ?1 AND local_id = ?2 ORDER BY "
                                    "gid"));
  q.bind_all(kind, local_id);
  return collect<SyncItem>(q, row_to_item);
}

// An entry with an image whose text is still to be read is held back, so that it is not sent half
// finished. If entry 7 has one image 'waiting' and one done, it stays pending but is left out
// until neither 'waiting' nor 'reading' applies to its images. Reminders and reports are not
// affected. SQLite takes a negative limit as no limit.
Result<std::vector<SyncItem>> pending_sync_items(Connection& conn, std::int64_t limit) {
  SHIYE_ASSIGN(auto q, conn.prepare(std::string("SELECT ") + kItemColumns +
                                    " FROM sync_items WHERE pending = 1 AND NOT (kind = 'entry' "
                                    "AND local_id IN (SELECT entry_id FROM entry_images WHERE "
                                    "ocr_status IN ('waiting', 'reading'))) ORDER BY kind, "
                                    "local_id, gid LIMIT ?1"));
  q.bind(1, limit);
  return collect<SyncItem>(q, row_to_item);
}

// Entries held back by pending_sync_items are counted here as well, so the count can be above zero
// while that list is empty.
Result<std::int64_t> count_pending_sync_items(Connection& conn) {
  SHIYE_ASSIGN(auto q, conn.prepare("SELECT COUNT(*) FROM sync_items WHERE pending = 1"));
  return require_one<std::int64_t>(q, first_integer);
}

// Clears pending and records when and by whom the item was changed; recorder and deleted stay as
// they were. A later change to the row sets pending again through its trigger.
Status mark_sync_item_written(Connection& conn, std::string_view kind, std::string_view gid,
                              std::string_view changed_at, std::string_view changed_by) {
  SHIYE_ASSIGN(auto q, conn.prepare("UPDATE sync_items SET pending = 0, changed_at = ?3, "
                                    "changed_by = ?4 WHERE kind = ?1 AND gid = ?2"));
  return q.bind_all(kind, gid, changed_at, changed_by).run();
}

// Replaces the whole item, and stores pending as 0 whatever item.pending says, so that a received
// change is not sent out again. It belongs after the row write: an update of the row made later
// would fire the trigger and set the item pending.
Status put_received_sync_item(Connection& conn, const SyncItem& item) {
  SHIYE_ASSIGN(auto q, conn.prepare("INSERT OR REPLACE INTO sync_items (kind, gid, local_id, "
                                    "recorder, changed_at, changed_by, deleted, pending) VALUES "
                                    "(?1, ?2, ?3, ?4, ?5, ?6, ?7, 0)"));
  return q
      .bind_all(item.kind, item.gid, item.local_id, item.recorder, item.changed_at, item.changed_by,
                flag(item.deleted))
      .run();
}

// Removes the items without leaving a tombstone. This suits the random id the insert trigger gives
// a row that already has a global id elsewhere. Call it before put_received_sync_item for that
// row, since it would delete the received item too.
Status forget_sync_items_of_row(Connection& conn, std::string_view kind, std::int64_t local_id) {
  SHIYE_ASSIGN(auto q, conn.prepare("DELETE FROM sync_items WHERE kind = ?1 AND local_id = ?2"));
  return q.bind_all(kind, local_id).run();
}

// Clears pending for every item of the row but leaves changed_at and changed_by alone, unlike
// mark_sync_item_written. A write to the row after this call makes them pending again.
Status settle_sync_items_of_row(Connection& conn, std::string_view kind, std::int64_t local_id) {
  SHIYE_ASSIGN(auto q, conn.prepare("UPDATE sync_items SET pending = 0 WHERE kind = ?1 AND "
                                    "local_id = ?2 AND pending = 1"));
  return q.bind_all(kind, local_id).run();
}

// The lambda reads by position, so its indexes follow the order of the SELECT. Nullable columns
// stay optional, which keeps a NULL title apart from an empty one when the state is written
// elsewhere.
Result<std::optional<EntryState>> read_entry_state(Connection& conn, std::int64_t id) {
  SHIYE_ASSIGN(auto q, conn.prepare("SELECT raw_content, content_hash, source, created_at, "
                                    "clean_content, title, category, tags, processed, "
                                    "processed_at, pinned FROM entries WHERE id = ?1"));
  q.bind(1, id);
  return collect_one<EntryState>(q, [](const Query& row) -> Result<EntryState> {
    EntryState state;
    SHIYE_ASSIGN(state.raw_content, row.text(0));
    SHIYE_ASSIGN(state.content_hash, row.text(1));
    SHIYE_ASSIGN(state.source, row.text(2));
    SHIYE_ASSIGN(state.created_at, row.text(3));
    SHIYE_ASSIGN(state.clean_content, row.optional_text(4));
    SHIYE_ASSIGN(state.title, row.optional_text(5));
    SHIYE_ASSIGN(state.category, row.optional_text(6));
    SHIYE_ASSIGN(state.tags, row.optional_text(7));
    SHIYE_ASSIGN(const std::int64_t processed, row.integer(8));
    state.processed = processed != 0;
    SHIYE_ASSIGN(state.processed_at, row.optional_text(9));
    SHIYE_ASSIGN(const std::int64_t pinned, row.integer(10));
    state.pinned = pinned != 0;
    return state;
  });
}

// The hash is compared as given; nothing is computed from the content here.
Result<std::optional<std::int64_t>> entry_id_by_hash(Connection& conn, std::string_view hash) {
  SHIYE_ASSIGN(auto q, conn.prepare("SELECT id FROM entries WHERE content_hash = ?1"));
  q.bind(1, hash);
  return collect_one<std::int64_t>(q, first_integer);
}

// The row, its index text and its lookups are committed together. The insert trigger adds a
// pending item with a new random gid in the same transaction, so a caller storing a received entry
// has that item to replace.
Result<std::int64_t> insert_entry_state(Connection& conn, const EntryState& state) {
  SHIYE_ASSIGN(auto tx, Transaction::begin(conn));
  {
    SHIYE_ASSIGN(auto ins,
                 conn.prepare("INSERT INTO entries (raw_content, content_hash, source, "
                              "created_at, clean_content, title, category, tags, processed, "
                              "processed_at, pinned) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, "
                              "?10, ?11)"));
    SHIYE_TRY(ins.bind_all(state.raw_content, state.content_hash, state.source, state.created_at,
                           state.clean_content, state.title, state.category, state.tags,
                           flag(state.processed), state.processed_at, flag(state.pinned))
                  .run());
  }
  // Read before the index and lookup writes, whose own inserts could change it. The trigger's
  // insert does not: sync_items has no rowid, and SQLite restores the value when a trigger ends.
  const std::int64_t id = conn.last_insert_rowid();
  SHIYE_TRY(reindex_entry(conn, id, state));
  SHIYE_TRY(add_to_lookups(conn, as_entry_row(id, state)));
  SHIYE_TRY(tx.commit());
  return id;
}

// Takes over the processed fields and the pin, while the row keeps its own raw_content,
// content_hash, source and created_at.
Status overwrite_entry_state(Connection& conn, std::int64_t id, const EntryState& state) {
  SHIYE_ASSIGN(auto tx, Transaction::begin(conn));
  // The old row is needed twice: for the fields that are kept, and for replace_in_lookups, which
  // gets the values before and after the change.
  SHIYE_ASSIGN(const auto before, get_entry(conn, id));
  if (!before) {
    return fail(std::string(kNoRows));
  }
  // The index and lookups are built from this merged state, so that they match the stored row. If
  // the row holds "a" and the incoming raw_content is "b", the column keeps "a", and "a" is what
  // gets indexed.
  EntryState kept = state;
  kept.raw_content = before->raw_content;
  kept.source = before->source;
  kept.created_at = before->created_at;
  {
    // Parameters are bound by number, not by place in the text: id is ?7 and pinned ?8. The
    // triggers fire for columns named in SET even when the values are equal, so the entry's items
    // become pending after each overwrite.
    SHIYE_ASSIGN(auto upd, conn.prepare("UPDATE entries SET clean_content = ?1, title = ?2, "
                                        "category = ?3, tags = ?4, processed = ?5, processed_at = "
                                        "?6, pinned = ?8 WHERE id = ?7"));
    SHIYE_TRY(upd.bind_all(kept.clean_content, kept.title, kept.category, kept.tags,
                           flag(kept.processed), kept.processed_at, id, flag(kept.pinned))
                  .run());
  }
  SHIYE_TRY(reindex_entry(conn, id, kept));
  SHIYE_TRY(replace_in_lookups(conn, *before, as_entry_row(id, kept)));
  return tx.commit();
}

// next_fire_at is not part of the state; the two writers below take it as a separate argument.
Result<std::optional<ReminderState>> read_reminder_state(Connection& conn, std::int64_t id) {
  SHIYE_ASSIGN(auto q, conn.prepare("SELECT title, note, kind, time_of_day, weekday, fire_date, "
                                    "enabled, created_at FROM reminders WHERE id = ?1"));
  q.bind(1, id);
  return collect_one<ReminderState>(q, [](const Query& row) -> Result<ReminderState> {
    ReminderState state;
    SHIYE_ASSIGN(state.title, row.text(0));
    SHIYE_ASSIGN(state.note, row.text(1));
    SHIYE_ASSIGN(state.kind, row.text(2));
    SHIYE_ASSIGN(state.time_of_day, row.text(3));
    SHIYE_ASSIGN(state.weekday, row.optional_integer(4));
    SHIYE_ASSIGN(state.fire_date, row.optional_text(5));
    SHIYE_ASSIGN(const std::int64_t enabled, row.integer(6));
    state.enabled = enabled != 0;
    SHIYE_ASSIGN(state.created_at, row.text(7));
    return state;
  });
}

// A single statement needs no transaction of its own, and the trigger's new item is part of it. As
// with entries, that insert leaves the rowid returned here untouched.
Result<std::int64_t> insert_reminder_state(Connection& conn, const ReminderState& state,
                                           std::string_view next_fire_at) {
  SHIYE_ASSIGN(auto q, conn.prepare("INSERT INTO reminders (title, note, kind, time_of_day, "
                                    "weekday, fire_date, next_fire_at, enabled, created_at) "
                                    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)"));
  SHIYE_TRY(q.bind_all(state.title, state.note, state.kind, state.time_of_day, state.weekday,
                       state.fire_date, next_fire_at, flag(state.enabled), state.created_at)
                .run());
  return conn.last_insert_rowid();
}

// created_at is left as it is in the row. The sync trigger does not watch next_fire_at, so moving
// that column alone marks nothing, but this statement also names watched columns and so sets the
// reminder's items pending.
Status overwrite_reminder_state(Connection& conn, std::int64_t id, const ReminderState& state,
                                std::string_view next_fire_at) {
  SHIYE_ASSIGN(auto q, conn.prepare("UPDATE reminders SET title = ?1, note = ?2, kind = ?3, "
                                    "time_of_day = ?4, weekday = ?5, fire_date = ?6, "
                                    "next_fire_at = ?7, enabled = ?8 WHERE id = ?9"));
  return q
      .bind_all(state.title, state.note, state.kind, state.time_of_day, state.weekday,
                state.fire_date, next_fire_at, flag(state.enabled), id)
      .run();
}

// markdown_path is left out of the state, as it is kept per journal and set by
// set_report_markdown_path.
Result<std::optional<ReportState>> read_report_state(Connection& conn, std::string_view key) {
  SHIYE_ASSIGN(auto q, conn.prepare("SELECT content, status, created_at FROM summaries WHERE "
                                    "date = ?1"));
  q.bind(1, key);
  return collect_one<ReportState>(q, [](const Query& row) -> Result<ReportState> {
    ReportState state;
    SHIYE_ASSIGN(state.content, row.text(0));
    SHIYE_ASSIGN(state.status, row.text(1));
    SHIYE_ASSIGN(state.created_at, row.text(2));
    return state;
  });
}

// Updates an existing report in place, so its markdown_path survives, whereas insert_summary
// replaces the row with the path it is given. A new report starts with an empty path. Both ways
// mark the report pending, through sync_report_written or sync_report_changed.
Status put_report_state(Connection& conn, std::string_view key, const ReportState& state) {
  SHIYE_ASSIGN(auto tx, Transaction::begin(conn));
  {
    SHIYE_ASSIGN(auto q, conn.prepare("INSERT INTO summaries (date, content, markdown_path, "
                                      "status, created_at) VALUES (?1, ?2, '', ?3, ?4) ON "
                                      "CONFLICT (date) DO UPDATE SET content = excluded.content, "
                                      "status = excluded.status, created_at = "
                                      "excluded.created_at"));
    SHIYE_TRY(q.bind_all(key, state.content, state.status, state.created_at).run());
  }
  // Done inside the transaction, so a search does not find old text for a report that has been
  // replaced.
  SHIYE_TRY(fts_replace(conn, "summary", key, "", "", "", "", "", state.content));
  return tx.commit();
}

// The report triggers watch content and status, not this column, so setting the path does not mark
// the report pending.
Status set_report_markdown_path(Connection& conn, std::string_view key, std::string_view path) {
  SHIYE_ASSIGN(auto q, conn.prepare("UPDATE summaries SET markdown_path = ?2 WHERE date = ?1"));
  return q.bind_all(key, path).run();
}

// device_id settles the order of devices that share a name, such as those with the default empty
// one.
Result<std::vector<SyncPeer>> sync_peers(Connection& conn) {
  SHIYE_ASSIGN(auto q, conn.prepare("SELECT device_id, name, applied, last_change_at, "
                                    "entries_received, error FROM sync_progress ORDER BY name, "
                                    "device_id"));
  return collect<SyncPeer>(q, row_to_peer);
}

Result<std::optional<SyncPeer>> get_sync_peer(Connection& conn, std::string_view device_id) {
  SHIYE_ASSIGN(auto q, conn.prepare("SELECT device_id, name, applied, last_change_at, "
                                    "entries_received, error FROM sync_progress WHERE device_id "
                                    "= ?1"));
  q.bind(1, device_id);
  return collect_one<SyncPeer>(q, row_to_peer);
}

// Replaces the whole row. To change one field, read the peer with get_sync_peer first and alter
// that copy; a fresh SyncPeer would overwrite the stored progress and counts.
Status put_sync_peer(Connection& conn, const SyncPeer& peer) {
  SHIYE_ASSIGN(auto q, conn.prepare("INSERT OR REPLACE INTO sync_progress (device_id, name, "
                                    "applied, last_change_at, entries_received, error) VALUES "
                                    "(?1, ?2, ?3, ?4, ?5, ?6)"));
  return q
      .bind_all(peer.device_id, peer.name, static_cast<std::int64_t>(peer.applied),
                peer.last_change_at, peer.entries_received, peer.error)
      .run();
}

// A missing key gives no value, which differs from a stored empty text. ensure_sync_items tests
// for presence alone, so even '0' under 'items-complete' would skip the backfill.
Result<std::optional<std::string>> get_sync_state(Connection& conn, std::string_view key) {
  SHIYE_ASSIGN(auto q, conn.prepare("SELECT value FROM sync_state WHERE key = ?1"));
  q.bind(1, key);
  return collect_one<std::string>(q, [](const Query& row) { return row.text(0); });
}

// The last value written for a key wins; no earlier one is kept.
Status put_sync_state(Connection& conn, std::string_view key, std::string_view value) {
  SHIYE_ASSIGN(auto q, conn.prepare("INSERT OR REPLACE INTO sync_state (key, value) VALUES (?1, "
                                    "?2)"));
  return q.bind_all(key, value).run();
}

}  // namespace shiye::db
