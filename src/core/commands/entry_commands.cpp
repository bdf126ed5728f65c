#include <array>
#include <string>
#include <vector>

#include "commands/registry.h"
#include "db/entries.h"
#include "db/search.h"
#include "util/entry_limits.h"
#include "util/text.h"

namespace shiye {
namespace {

constexpr std::array<std::string_view, 6> kCategories = {"灵感", "代码", "文章",
                                                         "链接", "待办", "其他"};

// "a, b,,c " → ["a","b","c"]: split at ASCII commas, trim, drop empties.
std::string tags_to_json(std::string_view tags) {
  nlohmann::json list = nlohmann::json::array();
  std::size_t start = 0;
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
  return list.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Result<ordered_json> add_entry(App& app, const Args& args) {
  SHIYE_ASSIGN(const std::string content, args.text("content"));
  const std::string text = trimmed(content);
  if (text.empty()) {
    return fail("内容为空");
  }
  if (text.size() > kMaxEntryBytes) {
    return fail(std::string(kEntryTooLongText));
  }
  AppState& state = *app.state;
  return state.with_db([&](db::Connection& conn) -> Result<ordered_json> {
    const bool global = state.settings_copy().dedup_scope == "all";
    SHIYE_ASSIGN(const auto id, db::insert_entry(conn, *state.clock, text, "manual", !global));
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
    SHIYE_TRY(db::update_entry_meta(conn, id, trim(title), trim(category), tags_json));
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
  return app.state->with_db([&](db::Connection& conn) -> Result<ordered_json> {
    SHIYE_ASSIGN(auto hits, db::search_hits(conn, query, limit.value_or(50)));
    return db::to_json_array(std::move(hits));
  });
}

}  // namespace

void register_entry_commands(CommandTable& table) {
  table.emplace("add_entry", CommandSpec{RunsOn::kExecutor, add_entry});
  table.emplace("update_entry", CommandSpec{RunsOn::kExecutor, update_entry});
  table.emplace("get_entry", CommandSpec{RunsOn::kExecutor, get_entry});
  table.emplace("count_today_entries", CommandSpec{RunsOn::kExecutor, count_today_entries});
  table.emplace("list_entries_filtered", CommandSpec{RunsOn::kExecutor, list_entries_filtered});
  table.emplace("get_tree_stats", CommandSpec{RunsOn::kExecutor, get_tree_stats});
  table.emplace("search", CommandSpec{RunsOn::kExecutor, search});
}

}  // namespace shiye
