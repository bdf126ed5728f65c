/*
 * Handlers that add, edit, read, search and delete entries. They decode and check their arguments
 * first, then do the database work inside a callback given to with_db or, for search, with_search,
 * and turn the rows into JSON. Both deleting commands end in after_deletion, which asks for the
 * journal purge and tells the page which ids went; it runs once the with_db call has returned. The
 * table at the end puts every handler on the serial executor.
 */
#include <array>
#include <chrono>
#include <string>
#include <vector>

#include "commands/registry.h"
#include "db/entries.h"
#include "db/images.h"
#include "db/removal.h"
#include "db/search.h"
#include "util/entry_limits.h"
#include "util/json_decode.h"
#include "util/text.h"
#include "util/time.h"

namespace shiye {
namespace {

// The complete set update_entry accepts besides the empty string; names are compared byte for
// byte, so a new category has to be added here, and the array size with it, before it can be
// saved.
constexpr std::array<std::string_view, 6> kCategories = {"灵感", "代码", "文章",
                                                         "链接", "待办", "其他"};

// "a, b,,c " → ["a","b","c"]: split at ASCII commas, trim, drop empties.
std::string tags_to_json(std::string_view tags) {
  nlohmann::json list = nlohmann::json::array();
  std::size_t start = 0;
  // The bound includes size() because a trailing comma leaves start there: for "a," the second
  // round has start 2, takes an empty piece, finds no further comma and stops. Empty input gives
  // "[]".
  while (start <= tags.size()) {
    const std::size_t comma = tags.find(',', start);
    const std::size_t end = comma == std::string_view::npos ? tags.size() : comma;
    const std::string_view piece = trim(tags.substr(start, end - start));
    if (!piece.empty()) {
      list.push_back(std::string(piece));
    }
    if (comma == std::string_view::npos) {
      break;
    }
    start = comma + 1;
  }
  // With the replace handler, bytes that are not UTF-8 become replacement characters; the default
  // handler would throw from dump.
  return list.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Result<ordered_json> add_entry(App& app, const Args& args) {
  SHIYE_ASSIGN(const std::string content, args.text("content"));
  const std::string text = trimmed(content);
  if (text.empty()) {
    return fail("内容为空");
  }
  // The limit counts bytes after trimming, not characters: a common Chinese character takes three
  // in UTF-8.
  if (text.size() > kMaxEntryBytes) {
    return fail(std::string(kEntryTooLongText));
  }
  AppState& state = *app.state;
  return state.with_db([&](db::Connection& conn) -> Result<ordered_json> {
    // The scope is read anew on each call, so a changed setting applies to the next entry. Any
    // value other than "all" limits the duplicate check to today.
    const bool global = state.settings_copy().dedup_scope == "all";
    SHIYE_ASSIGN(const auto id, db::insert_entry(conn, *state.clock, text, "manual", !global));
    // An empty id means the text was a duplicate; a database failure has already returned through
    // SHIYE_ASSIGN with its own text.
    if (!id) {
      return fail(global ? "重复内容，已存在" : "重复内容，今天已记录过");
    }
    SHIYE_ASSIGN(const auto row, db::get_entry(conn, *id));
    if (!row) {
      return fail("读取失败");
    }
    return db::to_json(*row);
  });
}

Result<ordered_json> update_entry(App& app, const Args& args) {
  SHIYE_ASSIGN(const std::int64_t id, args.i64("id"));
  SHIYE_ASSIGN(const std::optional<bool> pinned, args.optional_boolean("pinned"));
  SHIYE_ASSIGN(const auto sent_title, args.optional_text("title"));
  SHIYE_ASSIGN(const auto sent_category, args.optional_text("category"));
  SHIYE_ASSIGN(const auto sent_tags, args.optional_text("tags"));
  // One text field is enough to leave this shortcut, and then all three are required: {"id": 5,
  // "pinned": true} sets the pin, while {"id": 5, "title": "x"} is rejected for the missing
  // category. A null field counts as not sent.
  if (pinned && !sent_title && !sent_category && !sent_tags) {
    // The pin alone, as the detail pane's pin button sends it.
    return app.state->with_db([&](db::Connection& conn) -> Result<ordered_json> {
      SHIYE_TRY(db::set_pinned(conn, id, *pinned));
      return ordered_json(nullptr);
    });
  }
  SHIYE_ASSIGN(const std::string title, args.text("title"));
  SHIYE_ASSIGN(const std::string category, args.text("category"));
  SHIYE_ASSIGN(const std::string tags, args.text("tags"));
  // Checked first, so an unknown category's error never quotes a huge text.
  for (const std::string* field : {&title, &category, &tags}) {
    if (trim(*field).size() > kMaxEntryBytes) {
      return fail(std::string(kEntryTooLongText));
    }
  }
  if (!category.empty() &&
      std::find(kCategories.begin(), kCategories.end(), category) == kCategories.end()) {
    return fail("未知分类：" + category);
  }
  const std::string tags_json = tags_to_json(tags);
  return app.state->with_db([&](db::Connection& conn) -> Result<ordered_json> {
    // Texts and pin belong to one transaction: if either write fails, the early return skips the
    // commit, so a call never commits the new title without the pin sent along with it.
    SHIYE_ASSIGN(auto tx, db::Transaction::begin(conn));
    SHIYE_TRY(db::update_entry_meta(conn, id, trim(title), trim(category), tags_json));
    if (pinned) {
      SHIYE_TRY(db::set_pinned(conn, id, *pinned));
    }
    SHIYE_TRY(tx.commit());
    return ordered_json(nullptr);
  });
}

Result<ordered_json> get_entry(App& app, const Args& args) {
  SHIYE_ASSIGN(const std::int64_t id, args.i64("id"));
  return app.state->with_db([&](db::Connection& conn) -> Result<ordered_json> {
    SHIYE_ASSIGN(const auto row, db::get_entry(conn, id));
    if (!row) {
      return fail("条目不存在");
    }
    return db::to_json(*row);
  });
}

Result<ordered_json> count_today_entries(App& app, const Args&) {
  AppState& state = *app.state;
  return state.with_db([&](db::Connection& conn) -> Result<ordered_json> {
    // The first ten characters of the local time text are its date, YYYY-MM-DD.
    const std::string today = now_str(*state.clock).substr(0, 10);
    SHIYE_ASSIGN(const std::int64_t count, db::count_entries_on(conn, today));
    return ordered_json(count);
  });
}

Result<ordered_json> list_entries_filtered(App& app, const Args& args) {
  db::PageFilter filter;
  SHIYE_ASSIGN(filter.category, args.optional_text("category"));
  SHIYE_ASSIGN(filter.source, args.optional_text("source"));
  SHIYE_ASSIGN(filter.query, args.optional_text("query"));
  SHIYE_ASSIGN(const auto limit, args.optional_u64("limit"));
  SHIYE_ASSIGN(const auto offset, args.optional_u64("offset"));
  filter.limit = limit.value_or(20);
  filter.offset = offset.value_or(0);
  return app.state->with_db([&](db::Connection& conn) -> Result<ordered_json> {
    SHIYE_ASSIGN(const auto page, db::list_entries_page(conn, filter));
    return db::to_json(page);
  });
}

Result<ordered_json> get_tree_stats(App& app, const Args&) {
  return app.state->with_db([&](db::Connection& conn) -> Result<ordered_json> {
    SHIYE_ASSIGN(const auto stats, db::tree_stats(conn));
    return db::to_json(stats);
  });
}

Result<ordered_json> search(App& app, const Args& args) {
  SHIYE_ASSIGN(const std::string query, args.text("query"));
  SHIYE_ASSIGN(const auto limit, args.optional_u64("limit"));
  return app.state->with_search([&](const db::SearchReaders& readers) -> Result<ordered_json> {
    SHIYE_ASSIGN(auto hits, db::search_hits(readers, query, limit.value_or(50)));
    return db::to_json_array(std::move(hits));
  });
}

// The page's open views listen for this: a delete made elsewhere (the
// tray's forgetting, the command-line tool) refreshes them as well. Sent
// after the connection lock is released.
void announce_deleted(App& app, const std::vector<std::int64_t>& ids) {
  if (ids.empty()) {
    return;
  }
  ordered_json payload;
  payload["ids"] = ids;
  app.services->events->emit("entries-deleted", payload);
}

// What the deleted texts left in the journal's files goes next, off this
// thread (purge/journal_purge.h).
void after_deletion(App& app, const std::vector<std::int64_t>& ids) {
  // The purge may be unset in a host, and the deletion then goes on without it. An empty id list
  // asks for nothing, since no text was removed.
  if (!ids.empty() && app.purge) {
    app.purge->request();
  }
  announce_deleted(app, ids);
}

// Counts the ids the database reported as deleted, not the ids asked for.
ordered_json deleted_reply(const std::vector<std::int64_t>& ids) {
  ordered_json reply;
  reply["deleted"] = ids.size();
  return reply;
}

// The whole list is checked before the database is touched, so one bad item rejects the call: [3,
// 0] deletes nothing, not even entry 3. The length check comes first, which bounds the reserve and
// the loop.
Result<ordered_json> delete_entries(App& app, const Args& args) {
  SHIYE_ASSIGN(const nlohmann::json* list, args.value("ids"));
  if (!list->is_array()) {
    return args.invalid("ids", type_mismatch(*list, "a sequence"));
  }
  if (list->size() > db::kMaxDeleteIds) {
    return args.invalid("ids", "invalid length " + std::to_string(list->size()) +
                                   ", expected at most " + std::to_string(db::kMaxDeleteIds) +
                                   " ids");
  }
  std::vector<std::int64_t> ids;
  ids.reserve(list->size());
  for (const nlohmann::json& item : *list) {
    auto decoded = decode_integer<std::int64_t>(item);
    if (!decoded.ok()) {
      return args.invalid("ids", decoded.error());
    }
    const std::int64_t id = *decoded;
    if (id <= 0) {
      return args.invalid("ids", "invalid value: integer `" + std::to_string(id) +
                                     "`, expected a positive entry id");
    }
    ids.push_back(id);
  }
  SHIYE_ASSIGN(const auto deleted, app.state->with_db([&](db::Connection& conn) {
    return db::delete_entries(conn, ids);
  }));
  after_deletion(app, deleted);
  return deleted_reply(deleted);
}

// Minutes "forget_recent" may reach back: a year and a day.
constexpr std::int64_t kMaxForgetMinutes = 366 * 24 * 60;

// Deletes the entries written since a cut in time, or only counts them when preview is true. The
// cut is worked out anew in each call, so a delete that follows a preview may take a different
// number of entries.
Result<ordered_json> forget_recent(App& app, const Args& args) {
  SHIYE_ASSIGN(const auto minutes, args.optional_i64("minutes"));
  SHIYE_ASSIGN(const auto today, args.optional_boolean("today"));
  SHIYE_ASSIGN(const auto preview, args.optional_boolean("preview"));
  // Equal has_value() means both or neither were sent. Presence counts here, not the value:
  // {"minutes": 30, "today": false} is rejected as both, and only a lone "today": false gets to
  // the check further down.
  if (minutes.has_value() == today.has_value()) {
    return args.invalid("minutes", "exactly one of `minutes` and `today` is required");
  }
  // The upper bound is 366 * 24 * 60 = 527040, itself still accepted.
  if (minutes && (*minutes < 1 || *minutes > kMaxForgetMinutes)) {
    return args.invalid("minutes", "invalid value: integer `" + std::to_string(*minutes) +
                                       "`, expected 1 to " + std::to_string(kMaxForgetMinutes));
  }
  if (today && !*today) {
    return args.invalid("today", "invalid value: boolean `false`, expected `true`");
  }
  AppState& state = *app.state;
  // Entry times are local wall-clock texts, so the cut is one as well: an
  // entry written exactly at the cut goes with the later ones. When the
  // clock was set back within the last minutes, an entry written a moment
  // ago shows an earlier time than the one the minutes reach back to: the
  // cut is the earliest time shown since then, and forgetting then takes
  // some older entries too rather than leave a recent one.
  const auto now = state.clock->now();
  // Example: summer time ended twenty minutes ago, setting 03:00 back to 02:00, and it is now
  // 02:20. Sixty minutes ago the clock also showed 02:20, but the earliest time shown since is
  // 02:00, so that is the cut. Both ends come from the one reading of now. For today the cut is
  // local midnight.
  const std::string since =
      minutes ? format_datetime(earliest_local_between(now - std::chrono::minutes(*minutes), now))
              : format_date(to_local(now).date) + " 00:00:00";
  // Returns before after_deletion, so a preview neither requests a purge nor sends an event.
  if (preview.value_or(false)) {
    SHIYE_ASSIGN(const std::int64_t count, state.with_db([&](db::Connection& conn) {
      return db::count_entries_since(conn, since);
    }));
    ordered_json reply;
    reply["count"] = count;
    return reply;
  }
  SHIYE_ASSIGN(const auto deleted, state.with_db([&](db::Connection& conn) {
    return db::delete_entries_since(conn, since);
  }));
  after_deletion(app, deleted);
  return deleted_reply(deleted);
}

}  // namespace

// Running in turn keeps these handlers from overlapping each other on the desktop. The names are
// what callers send; emplace keeps the first entry for a name, so a second registration under it
// would be ignored without an error.
void register_entry_commands(CommandTable& table) {
  table.emplace("add_entry", CommandSpec{RunsOn::kExecutor, add_entry});
  table.emplace("update_entry", CommandSpec{RunsOn::kExecutor, update_entry});
  table.emplace("get_entry", CommandSpec{RunsOn::kExecutor, get_entry});
  table.emplace("count_today_entries", CommandSpec{RunsOn::kExecutor, count_today_entries});
  table.emplace("list_entries_filtered", CommandSpec{RunsOn::kExecutor, list_entries_filtered});
  table.emplace("get_tree_stats", CommandSpec{RunsOn::kExecutor, get_tree_stats});
  table.emplace("search", CommandSpec{RunsOn::kExecutor, search});
  table.emplace("delete_entries", CommandSpec{RunsOn::kExecutor, delete_entries});
  table.emplace("forget_recent", CommandSpec{RunsOn::kExecutor, forget_recent});
}

}  // namespace shiye
