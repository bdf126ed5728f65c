/*
 * Translates changes and device states to JSON and back. Encoding builds ordered objects, so keys
 * come out in the order they are set here. Decoding parses without exceptions, checks the outer
 * shape and then reads field by field through `required` and `nullable`, whose errors all carry
 * one common prefix. The first error ends the whole decode, so a caller gets either a complete
 * result or none. Each encoder and its decoder must agree on the key names, which are spelled out
 * in both.
 */
#include "sync/change_records.h"

#include <nlohmann/json.hpp>

#include "util/json_decode.h"

namespace shiye::sync {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

constexpr std::string_view kInvalid = "同步文件内容无效：";

// A missing text is written as an explicit null rather than left out; `nullable` reads both the
// same way.
ordered_json optional_text(const std::optional<std::string>& text) {
  return text ? ordered_json(*text) : ordered_json(nullptr);
}

ordered_json entry_json(const db::EntryState& e) {
  ordered_json out;
  out["text"] = e.raw_content;
  out["hash"] = e.content_hash;
  out["source"] = e.source;
  out["createdAt"] = e.created_at;
  out["cleanContent"] = optional_text(e.clean_content);
  out["title"] = optional_text(e.title);
  out["category"] = optional_text(e.category);
  out["tags"] = optional_text(e.tags);
  out["processed"] = e.processed;
  out["processedAt"] = optional_text(e.processed_at);
  out["pinned"] = e.pinned;
  return out;
}

ordered_json reminder_json(const db::ReminderState& r) {
  ordered_json out;
  out["title"] = r.title;
  out["note"] = r.note;
  out["kind"] = r.kind;
  out["timeOfDay"] = r.time_of_day;
  out["weekday"] = r.weekday ? ordered_json(*r.weekday) : ordered_json(nullptr);
  out["fireDate"] = optional_text(r.fire_date);
  out["enabled"] = r.enabled;
  out["createdAt"] = r.created_at;
  return out;
}

ordered_json report_json(const db::ReportState& r) {
  ordered_json out;
  out["content"] = r.content;
  out["status"] = r.status;
  out["createdAt"] = r.created_at;
  return out;
}

Error invalid(std::string_view what) {
  return Error{std::string(kInvalid) + std::string(what)};
}

// A field that must be there.
template <class T>
Status required(const json& object, const char* key, T& out) {
  // On a value that is not an object, contains is false, so that case ends as a missing field too.
  if (!object.contains(key)) {
    return invalid(std::string("缺少 `") + key + "`");
  }
  const Status status = decode_field(object, key, out);
  if (!status.ok()) {
    return invalid(status.error());
  }
  return {};
}

// A field that may be null or absent.
template <class T>
Status nullable(const json& object, const char* key, std::optional<T>& out) {
  const auto it = object.find(key);
  // Only null and absence count as no value. A value of the wrong type goes on to `required` and
  // is an error, so damage is not mistaken for an empty field.
  if (it == object.end() || it->is_null()) {
    out.reset();
    return {};
  }
  // Decoded into a local first, so that `out` is set only once the value has proved good.
  T value{};
  SHIYE_TRY(required(object, key, value));
  out = std::move(value);
  return {};
}

Result<db::EntryState> decode_entry(const json& v) {
  db::EntryState e;
  SHIYE_TRY(required(v, "text", e.raw_content));
  SHIYE_TRY(required(v, "hash", e.content_hash));
  SHIYE_TRY(required(v, "source", e.source));
  SHIYE_TRY(required(v, "createdAt", e.created_at));
  SHIYE_TRY(nullable(v, "cleanContent", e.clean_content));
  SHIYE_TRY(nullable(v, "title", e.title));
  SHIYE_TRY(nullable(v, "category", e.category));
  SHIYE_TRY(nullable(v, "tags", e.tags));
  SHIYE_TRY(required(v, "processed", e.processed));
  SHIYE_TRY(nullable(v, "processedAt", e.processed_at));
  // Absent in files written before pins travelled.
  if (v.contains("pinned")) {
    SHIYE_TRY(required(v, "pinned", e.pinned));
  }
  return e;
}

Result<db::ReminderState> decode_reminder(const json& v) {
  db::ReminderState r;
  SHIYE_TRY(required(v, "title", r.title));
  SHIYE_TRY(required(v, "note", r.note));
  SHIYE_TRY(required(v, "kind", r.kind));
  SHIYE_TRY(required(v, "timeOfDay", r.time_of_day));
  SHIYE_TRY(nullable(v, "weekday", r.weekday));
  SHIYE_TRY(nullable(v, "fireDate", r.fire_date));
  SHIYE_TRY(required(v, "enabled", r.enabled));
  SHIYE_TRY(required(v, "createdAt", r.created_at));
  return r;
}

Result<db::ReportState> decode_report(const json& v) {
  db::ReportState r;
  SHIYE_TRY(required(v, "content", r.content));
  SHIYE_TRY(required(v, "status", r.status));
  SHIYE_TRY(required(v, "createdAt", r.created_at));
  return r;
}

Result<Change> decode_change(const json& v) {
  if (!v.is_object()) {
    return invalid("一项更改不是对象");
  }
  Change c;
  SHIYE_TRY(required(v, "kind", c.kind));
  SHIYE_TRY(required(v, "gid", c.gid));
  SHIYE_TRY(required(v, "time", c.time));
  SHIYE_TRY(required(v, "device", c.device));
  SHIYE_TRY(required(v, "deleted", c.deleted));
  // Read ahead of the deletion check, because the encoder writes the recorder for deleted entries
  // as well.
  if (c.kind == db::kEntryKind) {
    SHIYE_TRY(required(v, "recorder", c.recorder));
  }
  // A deletion carries no state: the three optionals stay empty, and a `state` that is there
  // anyway is ignored.
  if (c.deleted) {
    return c;
  }
  // Demanded before the kind is looked at, so a change of an unknown kind must also bring an
  // object here.
  const auto state = v.find("state");
  if (state == v.end() || !state->is_object()) {
    return invalid("缺少 `state`");
  }
  // The kind picks the decoder, so at most one of the three optionals is filled.
  if (c.kind == db::kEntryKind) {
    SHIYE_ASSIGN(c.entry, decode_entry(*state));
  } else if (c.kind == db::kReminderKind) {
    SHIYE_ASSIGN(c.reminder, decode_reminder(*state));
  } else if (c.kind == db::kReportKind) {
    SHIYE_ASSIGN(c.report, decode_report(*state));
  }
  // A kind this build does not know came from a newer one; it is kept out
  // by the caller, the rest of the file still applies.
  return c;
}

Result<json> parse_object(std::string_view body) {
  // With exceptions off, malformed text gives a discarded value. Valid JSON of another shape, such
  // as `[]`, is refused by the same test.
  json value = json::parse(body, nullptr, false);
  if (value.is_discarded() || !value.is_object()) {
    return invalid("不是 JSON 对象");
  }
  return value;
}

}  // namespace

std::string encode_changes(const std::vector<Change>& changes) {
  ordered_json list = ordered_json::array();
  for (const Change& c : changes) {
    ordered_json item;
    item["kind"] = c.kind;
    item["gid"] = c.gid;
    item["time"] = c.time;
    item["device"] = c.device;
    if (c.kind == db::kEntryKind) {
      item["recorder"] = c.recorder;
    }
    item["deleted"] = c.deleted;
    if (!c.deleted) {
      // Here the filled optional decides, not `kind`, whereas decode_change goes by `kind`.
      // Whoever builds a Change must keep the two in step and fill one of them unless it is
      // deleted, or the reader will refuse the item.
      if (c.entry) {
        item["state"] = entry_json(*c.entry);
      } else if (c.reminder) {
        item["state"] = reminder_json(*c.reminder);
      } else if (c.report) {
        item["state"] = report_json(*c.report);
      }
    }
    list.push_back(std::move(item));
  }
  ordered_json body;
  body["changes"] = std::move(list);
  // Texts come from the journal and are valid UTF-8; a stray byte is
  // replaced rather than losing the whole file.
  return body.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

Result<std::vector<Change>> decode_changes(std::string_view body) {
  SHIYE_ASSIGN(const json value, parse_object(body));
  const auto list = value.find("changes");
  if (list == value.end() || !list->is_array()) {
    return invalid("缺少 `changes`");
  }
  // An empty array is valid and gives an empty list.
  std::vector<Change> changes;
  changes.reserve(list->size());
  // The order of the file is kept. One bad item fails the whole body, and the changes decoded
  // before it are dropped.
  for (const json& item : *list) {
    SHIYE_ASSIGN(Change change, decode_change(item));
    changes.push_back(std::move(change));
  }
  return changes;
}

std::string encode_device_state(const DeviceState& state) {
  ordered_json out;
  out["name"] = state.name;
  // Made an object from the start: a device that has applied nothing then writes `{}`. A default
  // json value would be written as null, which decode_device_state refuses.
  ordered_json applied = ordered_json::object();
  for (const auto& [device, sequence] : state.applied) {
    applied[device] = sequence;
  }
  out["applied"] = std::move(applied);
  return out.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

Result<DeviceState> decode_device_state(std::string_view body) {
  SHIYE_ASSIGN(const json value, parse_object(body));
  DeviceState state;
  SHIYE_TRY(required(value, "name", state.name));
  const auto applied = value.find("applied");
  if (applied == value.end() || !applied->is_object()) {
    return invalid("缺少 `applied`");
  }
  for (const auto& [device, sequence] : applied->items()) {
    // The number is decoded as an unsigned 64-bit integer, the type of the sequence in a change
    // file's header; a value that fails ends the decode.
    auto number = decode_integer<std::uint64_t>(sequence);
    if (!number.ok()) {
      return invalid(number.error());
    }
    state.applied[device] = number.value();
  }
  return state;
}

}  // namespace shiye::sync
