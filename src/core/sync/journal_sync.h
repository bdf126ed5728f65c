#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "db/connection.h"
#include "sync/hybrid_clock.h"
#include "sync/sync_key.h"
#include "util/result.h"
#include "util/time.h"

namespace shiye::sync {

// One unit of journal work, run by the caller under its connection lock.
using DbWork = std::function<Status(db::Connection&)>;
using WithDb = std::function<Status(const DbWork&)>;

struct SyncSettings {
  std::filesystem::path folder;  // empty: sync is off
  std::string device_name;       // empty: the host name
};

// What a pass brought from the other devices.
struct Applied {
  std::int64_t entries = 0;
  std::int64_t reminders = 0;
  std::int64_t reports = 0;
  // Local ids of entries deleted by another device's change.
  std::vector<std::int64_t> deleted_entry_ids;
  // Reports written or rewritten: their Markdown files are this device's to write.
  std::vector<std::string> report_keys;

  bool any() const { return entries + reminders + reports > 0 || !deleted_entry_ids.empty(); }
};

struct PassOutcome {
  std::int64_t exported = 0;  // changes written out
  std::int64_t imported = 0;  // changes applied from other devices
  std::vector<std::string> errors;
  Applied applied;
};

// Applying a large set of changes (a device joining a group): changes
// applied in this pass so far, out of those read so far.
struct SyncProgress {
  std::uint64_t done = 0;
  std::uint64_t total = 0;
};

// The journal's side of sync (docs/sync.md): writes this device's changes
// as change files into its folder, applies the other devices' files exactly
// once, publishes how far it got, and folds its own files into a snapshot
// once every device has them. One pass at a time; safe to call from any
// thread.
class JournalSync {
 public:
  JournalSync(std::filesystem::path data_dir, std::shared_ptr<const Clock> clock,
              HybridClock::WallClock wall_ms = HybridClock::system_wall_ms);

  // Joins the group in the folder with this passphrase, or starts one there.
  // The passphrase is not kept; the key derived from it is (0600, in the
  // data folder).
  Status set_passphrase(const SyncSettings& settings, std::string_view passphrase);

  // One pass: export, import, publish, compact. Errors do not stop the
  // pass where the rest can go on (one device's damaged file leaves the
  // others to be read); each is in the outcome and the status.
  PassOutcome run_pass(const SyncSettings& settings, const WithDb& with_db,
                       const std::function<void(const SyncProgress&)>& on_progress = {});

  // What the settings show: the object of the command sync_status.
  Result<nlohmann::ordered_json> status(const SyncSettings& settings, const WithDb& with_db);

  bool key_set() const;
  // Whether this device writes the group's scheduled reports: the one named
  // by the setting, else the device that started the group; any device
  // outside a group writes its own.
  bool writes_scheduled_reports(std::string_view report_device) const;
  std::string last_error() const;
  // The failure the person was last told of, replaced by `error`.
  std::string swap_alerted_error(std::string error);
  // Folders a watcher should follow: the group's folder and each device's.
  std::vector<std::filesystem::path> watched_folders(const SyncSettings& settings) const;

  // Sync's files in the data folder.
  static constexpr std::string_view kKeyFileName = "sync-key.json";

 private:
  struct Pass;

  Status prepare(const SyncSettings& settings, Pass& pass);
  Status export_changes(Pass& pass, const WithDb& with_db);
  void import_changes(Pass& pass, const WithDb& with_db,
                      const std::function<void(const SyncProgress&)>& on_progress);
  void publish_state(Pass& pass, const SyncSettings& settings);
  Status compact(Pass& pass, const WithDb& with_db);

  std::filesystem::path data_dir_;
  std::shared_ptr<const Clock> clock_;
  std::mutex pass_mutex_;  // one pass at a time
  HybridClock hlc_;
  bool clock_loaded_ = false;
  std::string published_state_;

  mutable std::mutex status_mutex_;  // what status() reads while a pass runs
  std::string last_error_;
  std::optional<SyncProgress> progress_;
  std::string alerted_error_;
};

// The name this device goes by when the setting is empty: the host name.
std::string default_device_name();

}  // namespace shiye::sync
