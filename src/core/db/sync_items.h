#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/connection.h"
#include "db/rows.h"
#include "util/result.h"

namespace shiye::db {

// What the journal keeps for sync between machines (docs/sync.md), beside
// its own tables, which stay as they are:
//
// - sync_items: every entry, reminder and report under its global id (32
//   hex digits for entries and reminders, the report's key for reports),
//   the local row it is (none once deleted: then it is a tombstone, for
//   good), the device that recorded it ("" = this one), the time and device
//   of its last change, and whether a change made here is still to be
//   written out. Triggers on the journal's tables keep it, so every writer,
//   present and future, is covered;
// - sync_progress: per other device, how far its change files have been
//   applied, with what the settings show of it;
// - sync_state: this device's own marks (its last written change file, its
//   clock).
//
// A journal from an earlier build gets a global id for every row it holds,
// all waiting to be written out: the first sync sends the whole journal.

// The kinds of item that travel.
inline constexpr std::string_view kEntryKind = "entry";
inline constexpr std::string_view kReminderKind = "reminder";
inline constexpr std::string_view kReportKind = "report";

Status ensure_sync_items(Connection& conn);

struct SyncItem {
  std::string kind;
  std::string gid;
  std::optional<std::int64_t> local_id;
  std::string recorder;    // "" = recorded on this device
  std::string changed_at;  // hybrid clock text of the last change, "" = never synced
  std::string changed_by;  // device of that change, "" = this one
  bool deleted = false;
  bool pending = false;
};

Result<std::optional<SyncItem>> get_sync_item(Connection& conn, std::string_view kind,
                                              std::string_view gid);
// Every global id of a local row (more than one when the same text was
// recorded on two devices and the two were folded into one entry).
Result<std::vector<SyncItem>> sync_items_of_row(Connection& conn, std::string_view kind,
                                                std::int64_t local_id);
// Items with a change made here that is not yet written out, at most `limit`.
// An image entry waits until its text has been read: it travels as that
// text (never the image), and a text once sent does not change.
Result<std::vector<SyncItem>> pending_sync_items(Connection& conn, std::int64_t limit);
Result<std::int64_t> count_pending_sync_items(Connection& conn);

// Records a change as written out: its time and device, not pending.
Status mark_sync_item_written(Connection& conn, std::string_view kind, std::string_view gid,
                              std::string_view changed_at, std::string_view changed_by);
// Records a change received from another device for `gid`, which names
// `local_id` (none for a tombstone).
Status put_received_sync_item(Connection& conn, const SyncItem& item);
// Drops the global ids of a row just written from a received change (the
// insert's trigger gave it a fresh one; the received id takes its place).
Status forget_sync_items_of_row(Connection& conn, std::string_view kind, std::int64_t local_id);
// A row that now holds what another device sent has nothing left to send.
Status settle_sync_items_of_row(Connection& conn, std::string_view kind, std::int64_t local_id);

// An entry as it travels: what identifies it (text, hash, source, time of
// recording) and what organising and edits change.
struct EntryState {
  std::string raw_content;
  std::string content_hash;
  std::string source;
  std::string created_at;
  std::optional<std::string> clean_content;
  std::optional<std::string> title;
  std::optional<std::string> category;
  std::optional<std::string> tags;
  bool processed = false;
  std::optional<std::string> processed_at;
  // Travels so that a pin set on one device keeps the entry from every
  // device's retention.
  bool pinned = false;
};

Result<std::optional<EntryState>> read_entry_state(Connection& conn, std::int64_t id);
Result<std::optional<std::int64_t>> entry_id_by_hash(Connection& conn, std::string_view hash);
// A new entry with its full-text row and lookups; returns its id.
Result<std::int64_t> insert_entry_state(Connection& conn, const EntryState& state);
// The organised texts, edits and flag of an existing entry, with its
// full-text row and lookups. Its text, source and time never change.
Status overwrite_entry_state(Connection& conn, std::int64_t id, const EntryState& state);

// A reminder's definition as it travels; its next fire time and last firing
// belong to each device.
struct ReminderState {
  std::string title;
  std::string note;
  std::string kind;
  std::string time_of_day;
  std::optional<std::int64_t> weekday;
  std::optional<std::string> fire_date;
  bool enabled = true;
  std::string created_at;
};

Result<std::optional<ReminderState>> read_reminder_state(Connection& conn, std::int64_t id);
Result<std::int64_t> insert_reminder_state(Connection& conn, const ReminderState& state,
                                           std::string_view next_fire_at);
Status overwrite_reminder_state(Connection& conn, std::int64_t id, const ReminderState& state,
                                std::string_view next_fire_at);

// A report's row as it travels; each device writes its own Markdown file.
struct ReportState {
  std::string content;
  std::string status;
  std::string created_at;
};

Result<std::optional<ReportState>> read_report_state(Connection& conn, std::string_view key);
// Stores the report under its key (replacing one there) and re-indexes it;
// the Markdown path stays what this device had, "" for a new one.
Status put_report_state(Connection& conn, std::string_view key, const ReportState& state);
Status set_report_markdown_path(Connection& conn, std::string_view key, std::string_view path);

// Another device as seen from here.
struct SyncPeer {
  std::string device_id;
  std::string name;
  std::uint64_t applied = 0;  // its change files applied, 1..applied
  std::optional<std::string> last_change_at;
  std::int64_t entries_received = 0;
  std::string error;

  bool operator==(const SyncPeer&) const = default;
};

Result<std::vector<SyncPeer>> sync_peers(Connection& conn);
Result<std::optional<SyncPeer>> get_sync_peer(Connection& conn, std::string_view device_id);
Status put_sync_peer(Connection& conn, const SyncPeer& peer);

Result<std::optional<std::string>> get_sync_state(Connection& conn, std::string_view key);
Status put_sync_state(Connection& conn, std::string_view key, std::string_view value);

// Whether the background organiser may organise this entry: it was recorded
// here (or before sync), so the device that recorded it organises it.
inline constexpr const char* kRecordedHereCondition =
    "NOT EXISTS (SELECT 1 FROM sync_items s WHERE s.kind = 'entry' AND s.local_id = entries.id "
    "AND s.recorder <> '') OR EXISTS (SELECT 1 FROM sync_items s WHERE s.kind = 'entry' AND "
    "s.local_id = entries.id AND s.recorder = '')";

}  // namespace shiye::db
