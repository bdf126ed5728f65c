#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/sync_items.h"
#include "util/result.h"

namespace shiye::sync {

// One change as it travels in a change file: an item's whole state after
// the change (or its deletion), with the time and device that made it. A
// state rather than an operation, so that applying a change twice, or two
// changes in either order, ends the same.
struct Change {
  std::string kind;  // db::kEntryKind, kReminderKind or kReportKind
  std::string gid;
  std::string time;      // hybrid clock text
  std::string device;    // the device that made the change
  std::string recorder;  // entries: the device that recorded it
  bool deleted = false;
  std::optional<db::EntryState> entry;
  std::optional<db::ReminderState> reminder;
  std::optional<db::ReportState> report;
};

// A change file's body: the changes, as JSON.
std::string encode_changes(const std::vector<Change>& changes);
// Errors name the first thing that is not as written above ("同步文件内容无效：…").
Result<std::vector<Change>> decode_changes(std::string_view body);

// What a device publishes of itself beside its change files: its name and
// how far it has applied every other device's files (for compaction).
struct DeviceState {
  std::string name;
  std::map<std::string, std::uint64_t> applied;
};

std::string encode_device_state(const DeviceState& state);
Result<DeviceState> decode_device_state(std::string_view body);

}  // namespace shiye::sync
