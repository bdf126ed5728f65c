#include "sync/journal_sync.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <map>
#include <set>
#include <system_error>
#include <utility>

#include "db/reminders.h"
#include "db/removal.h"
#include "db/rows.h"
#include "db/sync_items.h"
#include "sync/change_file.h"
#include "sync/change_records.h"
#include "sync/device_identity.h"
#include "util/atomic_file.h"
#include "util/logging.h"

namespace shiye::sync {
namespace fs = std::filesystem;
using nlohmann::ordered_json;

namespace {

constexpr std::string_view kGroupFileName = "group.json";
constexpr std::string_view kStateFileName = "device.shiye-state";
// Changes per file written, and per transaction applied. Only a snapshot
// holds more than a file's worth: a joining device applies it in steps, so
// that searches and the window are not held up behind it for long (a step
// of 10 000 new entries takes about half a second), while each step's
// commit and index writes are shared by many entries.
constexpr std::int64_t kChangesPerFile = 2000;
constexpr std::size_t kChangesPerStep = 10'000;
// The own files are folded once the foldable ones reach half the
// snapshot's size (and at least this much), which keeps the folder's size
// within about twice the journal's.
constexpr std::uintmax_t kMinFoldBytes = 16 * 1024;
constexpr std::uint64_t kProgressLogEvery = 10'000;

constexpr std::string_view kNotSet = "尚未设置同步口令";
constexpr std::string_view kNoFolder = "请先设置同步文件夹";
constexpr std::string_view kOtherPassphrase = "同步口令不一致：与同步文件夹里其他设备的口令不同";

fs::path group_root(const fs::path& folder) {
  return folder / "shiye";
}

std::string folder_missing(const fs::path& folder) {
  return "同步文件夹不存在或未挂载：" + folder.string();
}

bool is_folder(const fs::path& path) {
  std::error_code error;
  return fs::is_directory(path, error);
}

// The key with the group it belongs to, so that a group file lost from the
// folder can be put back as it was.
struct StoredKey {
  GroupFile group;
  SyncKey key{};
};

Result<std::optional<StoredKey>> load_key(const fs::path& data_dir) {
  const fs::path file = data_dir / JournalSync::kKeyFileName;
  std::error_code error;
  if (!fs::exists(file, error)) {
    return std::optional<StoredKey>();
  }
  SHIYE_ASSIGN(const std::string text, read_file(file));
  const auto json = nlohmann::json::parse(text, nullptr, false);
  if (json.is_discarded() || !json.is_object() || !json.contains("group") ||
      !json.contains("key") || !json["key"].is_string()) {
    return fail("同步密钥文件已损坏，请重新设置同步口令");
  }
  StoredKey stored;
  SHIYE_ASSIGN(stored.group, parse_group_file(json["group"].dump()));
  SHIYE_ASSIGN(stored.key, key_from_text(json["key"].get<std::string>()));
  return std::optional<StoredKey>(std::move(stored));
}

Status save_key(const fs::path& data_dir, const StoredKey& stored) {
  nlohmann::json json;
  json["group"] = nlohmann::json::parse(group_file_json(stored.group));
  json["key"] = key_to_text(stored.key);
  SHIYE_TRY(create_owner_only_directories(data_dir));
  return write_file_atomically(data_dir / JournalSync::kKeyFileName, json.dump(2), fs::perms(0600));
}

Result<std::optional<GroupFile>> read_group(const fs::path& root) {
  const fs::path file = root / kGroupFileName;
  std::error_code error;
  if (!fs::exists(file, error)) {
    return std::optional<GroupFile>();
  }
  SHIYE_ASSIGN(const std::string text, read_file(file));
  SHIYE_ASSIGN(GroupFile group, parse_group_file(text));
  return std::optional<GroupFile>(std::move(group));
}

Status write_group(const fs::path& root, const GroupFile& group) {
  SHIYE_TRY(create_owner_only_directories(root));
  return write_file_atomically(root / kGroupFileName, group_file_json(group), fs::perms(0600));
}

// The numbered files of one device's folder.
struct DeviceFiles {
  std::set<std::uint64_t> changes;
  std::set<std::uint64_t> snapshots;
};

DeviceFiles list_device_files(const fs::path& dir) {
  DeviceFiles files;
  std::error_code error;
  for (fs::directory_iterator it(dir, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (const auto seq = parse_change_file_name(name)) {
      files.changes.insert(*seq);
    } else if (const auto snap = parse_snapshot_file_name(name)) {
      files.snapshots.insert(*snap);
    }
  }
  return files;
}

std::uint64_t highest(const DeviceFiles& files) {
  std::uint64_t top = 0;
  if (!files.changes.empty()) {
    top = *files.changes.rbegin();
  }
  if (!files.snapshots.empty()) {
    top = std::max(top, *files.snapshots.rbegin());
  }
  return top;
}

// The other devices' folders under the group's folder.
std::vector<std::string> peer_ids(const fs::path& root, std::string_view me) {
  std::vector<std::string> ids;
  std::error_code error;
  for (fs::directory_iterator it(root, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (is_device_id(name) && name != me && is_folder(it->path())) {
      ids.push_back(name);
    }
  }
  std::sort(ids.begin(), ids.end());
  return ids;
}

Result<OpenedChangeFile> open_file(const SyncKey& key, const fs::path& file) {
  auto bytes = read_file(file);
  if (!bytes.ok()) {
    return fail("无法读取同步文件：" + bytes.error());
  }
  return open_change_file(key, bytes.value());
}

bool later(std::string_view time, std::string_view device, std::string_view than_time,
           std::string_view than_device) {
  return std::pair(time, device) > std::pair(than_time, than_device);
}

// The local form of a reminder's definition: its next fire time on this
// device's clock.
std::string next_fire_text(const Clock& clock, const db::ReminderState& r) {
  const auto next = db::compute_next_fire(clock, r.kind, r.time_of_day, r.weekday, r.fire_date);
  return next ? db::fmt_fire_time(*next) : now_str(clock);
}

}  // namespace

// What one pass works with, prepared at its start.
struct JournalSync::Pass {
  fs::path root;
  fs::path own_dir;
  std::string device_id;
  std::string device_name;
  SyncKey key{};
  PassOutcome outcome;
  SyncProgress progress;
  std::map<std::string, std::uint64_t> applied;  // per peer, after the import
};

std::string default_device_name() {
  std::array<char, 256> host{};
  if (::gethostname(host.data(), host.size() - 1) != 0 || host[0] == '\0') {
    return "拾页";
  }
  return std::string(host.data());
}

JournalSync::JournalSync(fs::path data_dir, std::shared_ptr<const Clock> clock,
                         HybridClock::WallClock wall_ms)
    : data_dir_(std::move(data_dir)), clock_(std::move(clock)), hlc_(std::move(wall_ms)) {}

Status JournalSync::set_passphrase(const SyncSettings& settings, std::string_view passphrase) {
  SHIYE_TRY(check_passphrase(passphrase));
  if (settings.folder.empty()) {
    return fail(std::string(kNoFolder));
  }
  if (!is_folder(settings.folder)) {
    return fail(folder_missing(settings.folder));
  }
  std::lock_guard lock(pass_mutex_);
  const fs::path root = group_root(settings.folder);
  SHIYE_ASSIGN(auto existing, read_group(root));
  StoredKey stored;
  if (existing) {
    stored.group = *existing;
    SHIYE_ASSIGN(stored.key, derive_key(passphrase, stored.group));
    if (!key_fits(stored.key, stored.group)) {
      return fail(std::string(kOtherPassphrase));
    }
  } else {
    stored.group = new_group();
    SHIYE_ASSIGN(const DeviceIdentity identity, load_device_identity(data_dir_, this_machine_id()));
    stored.group.first_device = identity.device_id;
    SHIYE_ASSIGN(stored.key, derive_key(passphrase, stored.group));
    stored.group.key_check = key_check(stored.key);
    SHIYE_TRY(write_group(root, stored.group));
  }
  SHIYE_TRY(save_key(data_dir_, stored));
  log_lib()->info("同步口令已设置（同步文件夹 {}）", settings.folder.string());
  std::lock_guard status_lock(status_mutex_);
  last_error_.clear();
  return {};
}

bool JournalSync::key_set() const {
  const auto stored = load_key(data_dir_);
  return stored.ok() && stored.value().has_value();
}

bool JournalSync::writes_scheduled_reports(std::string_view report_device) const {
  const auto stored = load_key(data_dir_);
  if (!stored.ok() || !stored.value()) {
    return true;  // no group: this device writes its own
  }
  const std::string chosen =
      report_device.empty() ? stored.value()->group.first_device : std::string(report_device);
  if (chosen.empty()) {
    return true;
  }
  const auto identity = load_device_identity(data_dir_, this_machine_id());
  return identity.ok() && identity.value().device_id == chosen;
}

std::string JournalSync::swap_alerted_error(std::string error) {
  std::lock_guard lock(status_mutex_);
  std::swap(alerted_error_, error);
  return error;
}

std::string JournalSync::last_error() const {
  std::lock_guard lock(status_mutex_);
  return last_error_;
}

std::vector<fs::path> JournalSync::watched_folders(const SyncSettings& settings) const {
  std::vector<fs::path> folders;
  if (settings.folder.empty()) {
    return folders;
  }
  folders.push_back(settings.folder);
  const fs::path root = group_root(settings.folder);
  if (!is_folder(root)) {
    return folders;
  }
  folders.push_back(root);
  for (const std::string& id : peer_ids(root, "")) {
    folders.push_back(root / id);
  }
  return folders;
}

Status JournalSync::prepare(const SyncSettings& settings, Pass& pass) {
  if (settings.folder.empty()) {
    return fail(std::string(kNoFolder));
  }
  if (!is_folder(settings.folder)) {
    return fail(folder_missing(settings.folder));
  }
  SHIYE_ASSIGN(const auto stored, load_key(data_dir_));
  if (!stored) {
    return fail(std::string(kNotSet));
  }
  pass.root = group_root(settings.folder);
  SHIYE_ASSIGN(const auto group, read_group(pass.root));
  if (!group) {
    // A folder new to the group (or one whose group file was lost): the
    // group is the one this device's key belongs to.
    SHIYE_TRY(write_group(pass.root, stored->group));
  } else if (!key_fits(stored->key, *group)) {
    return fail(std::string(kOtherPassphrase));
  }
  pass.key = stored->key;
  SHIYE_ASSIGN(const DeviceIdentity identity, load_device_identity(data_dir_, this_machine_id()));
  pass.device_id = identity.device_id;
  pass.device_name = settings.device_name.empty() ? default_device_name() : settings.device_name;
  pass.own_dir = pass.root / pass.device_id;
  return create_owner_only_directories(pass.own_dir);
}

PassOutcome JournalSync::run_pass(const SyncSettings& settings, const WithDb& with_db,
                                  const std::function<void(const SyncProgress&)>& on_progress) {
  std::lock_guard lock(pass_mutex_);
  Pass pass;
  Status status = prepare(settings, pass);
  if (status.ok() && !clock_loaded_) {
    // The clock goes on from the last time this journal wrote or saw.
    status = with_db([&](db::Connection& conn) -> Status {
      SHIYE_ASSIGN(const auto saved, db::get_sync_state(conn, "clock"));
      if (saved) {
        if (const auto time = HlcTime::parse(*saved)) {
          hlc_.observe(*time);
        }
      }
      return {};
    });
    clock_loaded_ = status.ok();
  }
  if (status.ok()) {
    status = export_changes(pass, with_db);
    if (!status.ok()) {
      pass.outcome.errors.push_back("写出更改失败：" + status.error());
    }
    import_changes(pass, with_db, on_progress);
    publish_state(pass, settings);
    const Status folded = compact(pass, with_db);
    if (!folded.ok()) {
      log_lib()->warn("同步文件合并失败：{}", folded.error());
    }
  } else {
    pass.outcome.errors.push_back(status.error());
  }
  std::lock_guard status_lock(status_mutex_);
  last_error_ = pass.outcome.errors.empty() ? std::string() : pass.outcome.errors.front();
  progress_.reset();
  return std::move(pass.outcome);
}

Status JournalSync::export_changes(Pass& pass, const WithDb& with_db) {
  const std::uint64_t on_disk = highest(list_device_files(pass.own_dir));
  bool more = true;
  while (more) {
    more = false;
    SHIYE_TRY(with_db([&](db::Connection& conn) -> Status {
      SHIYE_ASSIGN(auto tx, db::Transaction::begin(conn));
      SHIYE_ASSIGN(const auto items, db::pending_sync_items(conn, kChangesPerFile));
      if (items.empty()) {
        return {};
      }
      std::vector<Change> changes;
      changes.reserve(items.size());
      for (const db::SyncItem& item : items) {
        Change c;
        c.kind = item.kind;
        c.gid = item.gid;
        c.time = hlc_.now().text();
        c.device = pass.device_id;
        c.recorder = item.recorder.empty() ? pass.device_id : item.recorder;
        c.deleted = item.deleted;
        if (!c.deleted && item.kind == db::kEntryKind && item.local_id) {
          SHIYE_ASSIGN(c.entry, db::read_entry_state(conn, *item.local_id));
          c.deleted = !c.entry;
        } else if (!c.deleted && item.kind == db::kReminderKind && item.local_id) {
          SHIYE_ASSIGN(c.reminder, db::read_reminder_state(conn, *item.local_id));
          c.deleted = !c.reminder;
        } else if (!c.deleted && item.kind == db::kReportKind) {
          SHIYE_ASSIGN(c.report, db::read_report_state(conn, item.gid));
          c.deleted = !c.report;
        } else {
          c.deleted = true;
        }
        changes.push_back(std::move(c));
      }
      SHIYE_ASSIGN(const auto saved, db::get_sync_state(conn, "sequence"));
      const std::uint64_t last =
          std::max<std::uint64_t>(on_disk, saved ? std::strtoull(saved->c_str(), nullptr, 10) : 0);
      const std::uint64_t sequence = std::max(last, highest(list_device_files(pass.own_dir))) + 1;
      const std::string bytes = seal_change_file(
          pass.key, {kChangeFormatVersion, pass.device_id, sequence}, encode_changes(changes));
      // Written before the journal marks the changes as out: a failure to
      // commit sends them again in the next file, which applies the same.
      SHIYE_TRY(write_change_file(pass.own_dir, sequence, bytes));
      for (const Change& c : changes) {
        SHIYE_TRY(db::mark_sync_item_written(conn, c.kind, c.gid, c.time, c.device));
      }
      SHIYE_TRY(db::put_sync_state(conn, "sequence", std::to_string(sequence)));
      SHIYE_TRY(db::put_sync_state(conn, "clock", hlc_.last().text()));
      SHIYE_TRY(tx.commit());
      pass.outcome.exported += static_cast<std::int64_t>(changes.size());
      more = static_cast<std::int64_t>(items.size()) == kChangesPerFile;
      return {};
    }));
  }
  return {};
}

namespace {

// Applies one change inside the caller's transaction; counts what it did.
class ChangeApplier {
 public:
  ChangeApplier(db::Connection& conn, const Clock& clock, Applied& applied)
      : conn_(conn), clock_(clock), applied_(applied) {}

  // Before the first change of a step, inside its transaction.
  Status begin() {
    SHIYE_ASSIGN(indexed_upto_, db::last_entry_id(conn_));
    return {};
  }

  // After the last change of a step, before its transaction commits.
  Status finish() { return index_added(); }

  Status apply(const Change& c) {
    SHIYE_ASSIGN(const auto item, db::get_sync_item(conn_, c.kind, c.gid));
    if (item && item->deleted) {
      return {};  // deleted for good, whatever arrives later
    }
    if (c.deleted) {
      return apply_deletion(c, item);
    }
    if (c.entry) {
      return apply_entry(c, item);
    }
    if (c.reminder) {
      return apply_reminder(c, item);
    }
    if (c.report) {
      return apply_report(c, item);
    }
    return {};  // a kind from a newer build
  }

 private:
  db::SyncItem received(const Change& c, std::optional<std::int64_t> local_id) const {
    db::SyncItem item;
    item.kind = c.kind;
    item.gid = c.gid;
    item.local_id = local_id;
    item.recorder = c.recorder;
    item.changed_at = c.time;
    item.changed_by = c.device;
    item.deleted = c.deleted;
    return item;
  }

  // New entries get their full-text rows and lookups together, once the
  // step's inserts end or before anything reads or rewrites those of an
  // entry (an edit, a deletion, a report's full-text row): a joining device
  // writes thousands of them in a few statements instead of one set each.
  Status index_added() {
    if (!added_unindexed_) {
      return {};
    }
    SHIYE_TRY(db::index_received_entries(conn_, indexed_upto_));
    SHIYE_ASSIGN(indexed_upto_, db::last_entry_id(conn_));
    added_unindexed_ = false;
    return {};
  }

  Status apply_deletion(const Change& c, const std::optional<db::SyncItem>& item) {
    SHIYE_TRY(index_added());
    if (item && item->local_id) {
      const std::int64_t id = *item->local_id;
      if (c.kind == db::kEntryKind) {
        const std::array<std::int64_t, 1> ids{id};
        SHIYE_ASSIGN(const auto gone, db::delete_entries(conn_, ids));
        applied_.deleted_entry_ids.insert(applied_.deleted_entry_ids.end(), gone.begin(),
                                          gone.end());
      } else if (c.kind == db::kReminderKind) {
        SHIYE_TRY(db::delete_reminder(conn_, id));
        ++applied_.reminders;
      }
    }
    // The row's other global ids (a folded entry's) became tombstones with
    // it and go out as such, so a device that knows only one of them cannot
    // bring the entry back through the other.
    return db::put_received_sync_item(conn_, received(c, std::nullopt));
  }

  // The row's global ids: when one has a change made here still to go out,
  // that change is later than anything received and will win everywhere,
  // so what arrives is not applied over it.
  Result<bool> row_has_local_change(std::string_view kind, std::int64_t id) {
    SHIYE_ASSIGN(const auto items, db::sync_items_of_row(conn_, kind, id));
    return std::any_of(items.begin(), items.end(), [](const db::SyncItem& i) { return i.pending; });
  }

  Result<bool> newer_than_row(const Change& c, std::string_view kind, std::int64_t id) {
    SHIYE_ASSIGN(const auto items, db::sync_items_of_row(conn_, kind, id));
    for (const db::SyncItem& i : items) {
      if (!later(c.time, c.device, i.changed_at, i.changed_by)) {
        return false;
      }
    }
    return true;
  }

  // Maps the change's global id to the row, and settles the row's ids: the
  // row now holds what was received, nothing of it is left to send.
  Status settle(const Change& c, std::int64_t id, bool write_over) {
    SHIYE_TRY(db::put_received_sync_item(conn_, received(c, id)));
    if (write_over) {
      SHIYE_TRY(db::settle_sync_items_of_row(conn_, c.kind, id));
    }
    return {};
  }

  Status apply_entry(const Change& c, const std::optional<db::SyncItem>& item) {
    std::optional<std::int64_t> id = item ? item->local_id : std::nullopt;
    if (!id) {
      // The same text recorded here in the same de-duplication scope: one
      // entry with both global ids.
      SHIYE_ASSIGN(id, db::entry_id_by_hash(conn_, c.entry->content_hash));
    }
    if (!id) {
      SHIYE_ASSIGN(const std::int64_t added, db::add_received_entry(conn_, *c.entry));
      added_unindexed_ = true;
      SHIYE_TRY(db::forget_sync_items_of_row(conn_, c.kind, added));
      ++applied_.entries;
      return settle(c, added, false);
    }
    SHIYE_ASSIGN(const bool local_change, row_has_local_change(c.kind, *id));
    if (local_change) {
      if (item && item->local_id) {
        return {};  // keeps its own pending mark
      }
      return db::put_received_sync_item(conn_, received(c, id));
    }
    SHIYE_ASSIGN(const bool newer, newer_than_row(c, c.kind, *id));
    if (newer) {
      SHIYE_TRY(index_added());
      SHIYE_TRY(db::overwrite_entry_state(conn_, *id, *c.entry));
      ++applied_.entries;
    }
    return settle(c, *id, newer);
  }

  Status apply_reminder(const Change& c, const std::optional<db::SyncItem>& item) {
    const std::string next = next_fire_text(clock_, *c.reminder);
    if (!item || !item->local_id) {
      SHIYE_ASSIGN(const std::int64_t added, db::insert_reminder_state(conn_, *c.reminder, next));
      SHIYE_TRY(db::forget_sync_items_of_row(conn_, c.kind, added));
      ++applied_.reminders;
      return settle(c, added, false);
    }
    if (item->pending) {
      return {};
    }
    if (!later(c.time, c.device, item->changed_at, item->changed_by)) {
      return {};
    }
    SHIYE_TRY(db::overwrite_reminder_state(conn_, *item->local_id, *c.reminder, next));
    ++applied_.reminders;
    return settle(c, *item->local_id, true);
  }

  Status apply_report(const Change& c, const std::optional<db::SyncItem>& item) {
    if (item && (item->pending || !later(c.time, c.device, item->changed_at, item->changed_by))) {
      return {};
    }
    SHIYE_TRY(index_added());
    SHIYE_TRY(db::put_report_state(conn_, c.gid, *c.report));
    SHIYE_TRY(db::put_received_sync_item(conn_, received(c, std::nullopt)));
    ++applied_.reports;
    applied_.report_keys.push_back(c.gid);
    return {};
  }

  db::Connection& conn_;
  const Clock& clock_;
  Applied& applied_;
  std::int64_t indexed_upto_ = 0;  // entries above it were added without their index rows
  bool added_unindexed_ = false;
};

// The connection's settings while changes are applied, put back after.
// The page cache holds what a step touches (global ids and hashes are
// random keys: each step writes pages all over their trees, and a small
// cache writes them out and reads them back again within the step), and
// SQLite's statement journals stay in memory rather than a temporary file
// written a page at a time for every statement.
class ApplySettings {
 public:
  explicit ApplySettings(const WithDb& with_db) : with_db_(with_db) {}
  ApplySettings(const ApplySettings&) = delete;
  ApplySettings& operator=(const ApplySettings&) = delete;
  ~ApplySettings() {
    if (!held_) {
      return;
    }
    const Status restored = with_db_([&](db::Connection& conn) {
      return conn.exec("PRAGMA cache_size = " + std::to_string(cache_size_) +
                       "; PRAGMA temp_store = " + std::to_string(temp_store_));
    });
    if (!restored.ok()) {
      log_lib()->warn("数据库设置无法恢复：{}", restored.error());
    }
  }

  // Before the first step; a failure only leaves the settings as they were.
  void hold() {
    if (held_) {
      return;
    }
    const Status set = with_db_([&](db::Connection& conn) -> Status {
      SHIYE_ASSIGN(cache_size_, db::query_integer(conn, "PRAGMA cache_size"));
      SHIYE_ASSIGN(temp_store_, db::query_integer(conn, "PRAGMA temp_store"));
      held_ = true;
      return conn.exec("PRAGMA cache_size = -65536; PRAGMA temp_store = MEMORY");  // 64 MiB
    });
    if (!set.ok()) {
      log_lib()->warn("数据库设置无法调整：{}", set.error());
    }
  }

 private:
  const WithDb& with_db_;
  bool held_ = false;
  std::int64_t cache_size_ = 0;
  std::int64_t temp_store_ = 0;
};

}  // namespace

void JournalSync::import_changes(Pass& pass, const WithDb& with_db,
                                 const std::function<void(const SyncProgress&)>& on_progress) {
  ApplySettings settings(with_db);
  for (const std::string& peer_id : peer_ids(pass.root, pass.device_id)) {
    const fs::path dir = pass.root / peer_id;
    db::SyncPeer peer;
    peer.device_id = peer_id;
    const Status loaded = with_db([&](db::Connection& conn) -> Status {
      SHIYE_ASSIGN(const auto known, db::get_sync_peer(conn, peer_id));
      if (known) {
        peer = *known;
      }
      return {};
    });
    if (!loaded.ok()) {
      pass.outcome.errors.push_back(loaded.error());
      continue;
    }
    const db::SyncPeer as_loaded = peer;
    if (const auto state = open_file(pass.key, dir / kStateFileName); state.ok()) {
      if (const auto decoded = decode_device_state(state.value().body); decoded.ok()) {
        peer.name = decoded.value().name;
      }
    }
    const std::string shown = peer.name.empty() ? peer_id.substr(0, 8) : peer.name;
    const DeviceFiles files = list_device_files(dir);
    std::vector<std::pair<fs::path, std::uint64_t>> queue;
    std::uint64_t next = peer.applied;
    if (!files.snapshots.empty() && *files.snapshots.rbegin() > next) {
      // Files up to the snapshot may be gone: the snapshot holds them all.
      next = *files.snapshots.rbegin();
      queue.emplace_back(dir / snapshot_file_name(next), next);
    }
    while (files.changes.contains(next + 1)) {
      ++next;
      queue.emplace_back(dir / change_file_name(next), next);
    }
    std::string error;
    if (!queue.empty()) {
      settings.hold();
    }
    for (const auto& [file, sequence] : queue) {
      auto opened = open_file(pass.key, file);
      Result<std::vector<Change>> changes = fail("");
      if (!opened.ok()) {
        error = opened.error();
      } else if (opened.value().header.device_id != peer_id ||
                 opened.value().header.sequence != sequence) {
        error = "同步文件的名称与内容不符";
      } else if (changes = decode_changes(opened.value().body); !changes.ok()) {
        error = changes.error();
      }
      if (!error.empty()) {
        error += "（" + file.filename().string() + "）";
        break;
      }
      const auto& list = changes.value();
      pass.progress.total += list.size();
      std::size_t at = 0;
      // What the file's earlier steps applied, noted with the last one.
      std::int64_t file_entries = 0;
      bool file_any = false;
      Status status;
      while (status.ok() && at <= list.size()) {
        const std::size_t end = std::min(list.size(), at + kChangesPerStep);
        const bool last_step = end == list.size();
        Applied step;
        status = with_db([&](db::Connection& conn) -> Status {
          SHIYE_ASSIGN(auto tx, db::Transaction::begin(conn));
          ChangeApplier applier(conn, *clock_, step);
          SHIYE_TRY(applier.begin());
          for (std::size_t i = at; i < end; ++i) {
            if (const auto time = HlcTime::parse(list[i].time)) {
              hlc_.observe(*time);
            }
            SHIYE_TRY(applier.apply(list[i]));
          }
          SHIYE_TRY(applier.finish());
          SHIYE_TRY(db::put_sync_state(conn, "clock", hlc_.last().text()));
          if (last_step) {
            // How far this device got, in the same transaction as the
            // changes: a file is applied once, whatever stops the process.
            db::SyncPeer after = peer;
            after.applied = sequence;
            after.entries_received += file_entries + step.entries;
            if (file_any || step.any() || after.entries_received != peer.entries_received) {
              after.last_change_at = now_str(*clock_);
            }
            after.error.clear();
            SHIYE_TRY(db::put_sync_peer(conn, after));
            SHIYE_TRY(tx.commit());
            peer = after;
            return {};
          }
          return tx.commit();
        });
        if (!status.ok()) {
          break;
        }
        file_entries += step.entries;
        file_any = file_any || step.any();
        Applied& total = pass.outcome.applied;
        total.entries += step.entries;
        total.reminders += step.reminders;
        total.reports += step.reports;
        total.deleted_entry_ids.insert(total.deleted_entry_ids.end(),
                                       step.deleted_entry_ids.begin(),
                                       step.deleted_entry_ids.end());
        total.report_keys.insert(total.report_keys.end(), step.report_keys.begin(),
                                 step.report_keys.end());
        const std::uint64_t before = pass.progress.done;
        pass.progress.done += end - at;
        pass.outcome.imported += static_cast<std::int64_t>(end - at);
        if (pass.progress.done / kProgressLogEvery != before / kProgressLogEvery) {
          log_lib()->info("正在应用设备「{}」的更改：{} / {}", shown, pass.progress.done,
                          pass.progress.total);
        }
        {
          std::lock_guard lock(status_mutex_);
          progress_ = pass.progress;
        }
        if (on_progress) {
          on_progress(pass.progress);
        }
        if (last_step) {
          break;
        }
        at = end;
      }
      if (!status.ok()) {
        error = "应用更改失败：" + status.error();
        break;
      }
    }
    peer.error = error;
    // Written only when something changed: a write wakes the watcher of the
    // journal, and an idle pass must not start another.
    if (peer != as_loaded) {
      const Status saved =
          with_db([&](db::Connection& conn) { return db::put_sync_peer(conn, peer); });
      if (!saved.ok()) {
        log_lib()->warn("同步进度无法保存：{}", saved.error());
      }
    }
    if (!error.empty()) {
      pass.outcome.errors.push_back("设备「" + shown + "」：" + error);
      if (error != as_loaded.error) {
        log_lib()->warn("设备「{}」的同步文件无法应用：{}", shown, error);
      }
    }
    pass.applied[peer_id] = peer.applied;
  }
}

void JournalSync::publish_state(Pass& pass, const SyncSettings&) {
  DeviceState state;
  state.name = pass.device_name;
  state.applied = pass.applied;
  const std::string body = encode_device_state(state);
  const fs::path file = pass.own_dir / kStateFileName;
  std::error_code error;
  if (body == published_state_ && fs::exists(file, error)) {
    return;
  }
  const std::string bytes =
      seal_change_file(pass.key, {kChangeFormatVersion, pass.device_id, 0}, body);
  const Status written = write_file_atomically(file, bytes, fs::perms(0600));
  if (!written.ok()) {
    pass.outcome.errors.push_back("写出设备状态失败：" + written.error());
    return;
  }
  published_state_ = body;
}

Status JournalSync::compact(Pass& pass, const WithDb& with_db) {
  const DeviceFiles files = list_device_files(pass.own_dir);
  if (files.changes.empty()) {
    return {};
  }
  // Folded only what every device known here has applied.
  std::uint64_t foldable_to = *files.changes.rbegin();
  for (const std::string& peer_id : peer_ids(pass.root, pass.device_id)) {
    const auto state = open_file(pass.key, pass.root / peer_id / kStateFileName);
    if (!state.ok()) {
      return {};  // a device whose progress is unknown keeps every file
    }
    SHIYE_ASSIGN(const DeviceState decoded, decode_device_state(state.value().body));
    const auto it = decoded.applied.find(pass.device_id);
    foldable_to = std::min(foldable_to, it == decoded.applied.end() ? 0 : it->second);
  }
  const std::optional<std::uint64_t> snapshot =
      files.snapshots.empty() ? std::nullopt : std::optional(*files.snapshots.rbegin());
  std::uintmax_t snapshot_bytes = 0;
  std::uintmax_t foldable_bytes = 0;
  std::vector<std::uint64_t> folded;
  std::error_code error;
  if (snapshot) {
    snapshot_bytes = fs::file_size(pass.own_dir / snapshot_file_name(*snapshot), error);
  }
  for (const std::uint64_t seq : files.changes) {
    if (seq > foldable_to || (snapshot && seq <= *snapshot)) {
      continue;
    }
    foldable_bytes += fs::file_size(pass.own_dir / change_file_name(seq), error);
    folded.push_back(seq);
  }
  if (folded.empty() || foldable_bytes < std::max(snapshot_bytes / 2, kMinFoldBytes)) {
    return {};
  }
  // The latest change of each item, from the snapshot and the files in order.
  std::map<std::pair<std::string, std::string>, Change> latest;
  std::vector<fs::path> sources;
  if (snapshot) {
    sources.push_back(pass.own_dir / snapshot_file_name(*snapshot));
  }
  for (const std::uint64_t seq : folded) {
    sources.push_back(pass.own_dir / change_file_name(seq));
  }
  for (const fs::path& source : sources) {
    SHIYE_ASSIGN(const OpenedChangeFile opened, open_file(pass.key, source));
    SHIYE_ASSIGN(auto changes, decode_changes(opened.body));
    for (Change& c : changes) {
      auto key = std::pair(c.kind, c.gid);
      const auto it = latest.find(key);
      if (it == latest.end() || !later(it->second.time, it->second.device, c.time, c.device)) {
        latest.insert_or_assign(std::move(key), std::move(c));
      }
    }
  }
  // Deleted since, by any device: the snapshot keeps only the tombstone, so
  // a deleted text does not stay in the folder.
  SHIYE_TRY(with_db([&](db::Connection& conn) -> Status {
    for (auto& [key, c] : latest) {
      if (c.deleted) {
        continue;
      }
      SHIYE_ASSIGN(const auto item, db::get_sync_item(conn, key.first, key.second));
      if (item && item->deleted) {
        c.deleted = true;
        c.entry.reset();
        c.reminder.reset();
        c.report.reset();
      }
    }
    return {};
  }));
  std::vector<Change> kept;
  kept.reserve(latest.size());
  for (auto& [key, c] : latest) {
    kept.push_back(std::move(c));
  }
  const std::uint64_t upto = folded.back();
  const std::string bytes = seal_change_file(pass.key, {kChangeFormatVersion, pass.device_id, upto},
                                             encode_changes(kept));
  SHIYE_TRY(write_file_atomically(pass.own_dir / snapshot_file_name(upto), bytes, fs::perms(0600)));
  for (const std::uint64_t seq : folded) {
    fs::remove(pass.own_dir / change_file_name(seq), error);
  }
  if (snapshot) {
    fs::remove(pass.own_dir / snapshot_file_name(*snapshot), error);
  }
  log_lib()->info("同步文件已合并：{} 个更改文件并入快照（{} 项）", folded.size(), kept.size());
  return {};
}

Result<ordered_json> JournalSync::status(const SyncSettings& settings, const WithDb& with_db) {
  ordered_json out;
  const bool has_key = key_set();
  out["enabled"] = !settings.folder.empty() && has_key;
  out["keySet"] = has_key;
  SHIYE_ASSIGN(const DeviceIdentity identity, load_device_identity(data_dir_, this_machine_id()));
  out["deviceId"] = identity.device_id;
  out["deviceName"] = settings.device_name.empty() ? default_device_name() : settings.device_name;
  ordered_json devices = ordered_json::array();
  std::int64_t pending = 0;
  SHIYE_TRY(with_db([&](db::Connection& conn) -> Status {
    SHIYE_ASSIGN(const auto peers, db::sync_peers(conn));
    for (const db::SyncPeer& peer : peers) {
      ordered_json d;
      d["deviceId"] = peer.device_id;
      d["name"] = peer.name;
      d["lastChangeAt"] =
          peer.last_change_at ? ordered_json(*peer.last_change_at) : ordered_json(nullptr);
      d["entriesReceived"] = peer.entries_received;
      d["error"] = peer.error;
      devices.push_back(std::move(d));
    }
    SHIYE_ASSIGN(pending, db::count_pending_sync_items(conn));
    return {};
  }));
  out["devices"] = std::move(devices);
  out["pending"] = pending;
  std::lock_guard lock(status_mutex_);
  out["lastError"] = last_error_;
  out["progress"] = progress_ ? ordered_json{{"done", progress_->done}, {"total", progress_->total}}
                              : ordered_json(nullptr);
  return out;
}

}  // namespace shiye::sync
