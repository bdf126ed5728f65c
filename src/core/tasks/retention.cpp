#include "tasks/retention.h"

#include <algorithm>
#include <chrono>
#include <span>
#include <system_error>
#include <unordered_set>

#include "db/images.h"
#include "images/image_files.h"
#include "tasks/alerts.h"
#include "util/logging.h"
#include "util/time.h"

namespace shiye {
namespace {

constexpr std::uint64_t kMiB = 1024 * 1024;

std::string cut_before(const Clock& clock, std::uint64_t days) {
  if (days == 0) {
    return {};
  }
  return format_datetime(
      to_local(clock.now() - std::chrono::days(static_cast<std::int64_t>(days))));
}

db::RetentionCuts cuts_of(const Clock& clock, const RetentionChoice& choice) {
  return db::RetentionCuts{cut_before(clock, choice.image_max_age_days),
                           cut_before(clock, choice.entry_max_age_days)};
}

std::uint64_t budget_bytes(const RetentionChoice& choice) {
  // Saturating: a budget beyond any disk keeps everything.
  return choice.image_budget_mib > UINT64_MAX / kMiB ? UINT64_MAX : choice.image_budget_mib * kMiB;
}

// A budget that first applies to a large journal frees thousands of files:
// unlinked a few at a time, each step under the connection lock (a copy of
// the same image filed meanwhile must keep its file), so searches and writes
// get the lock in between.
Result<std::int64_t> unlink_unused(const App& app, const std::vector<std::string>& hashes) {
  constexpr std::size_t kStep = 64;
  std::int64_t unlinked = 0;
  for (std::size_t at = 0; at < hashes.size(); at += kStep) {
    const std::span<const std::string> step(hashes.data() + at,
                                            std::min(kStep, hashes.size() - at));
    SHIYE_ASSIGN(const std::int64_t removed, app.state->with_db([&](db::Connection& conn) {
      return db::remove_unused_image_files(conn, step);
    }));
    unlinked += removed;
  }
  return unlinked;
}

}  // namespace

RetentionChoice retention_choice(const Settings& settings) {
  return RetentionChoice{settings.image_budget_mib, settings.image_max_age_days,
                         settings.entry_max_age_days};
}

Result<db::RetentionPlan> preview_retention(const App& app, const RetentionChoice& choice) {
  AppState& state = *app.state;
  return state.with_db([&](db::Connection& conn) {
    return db::plan_retention(conn, budget_bytes(choice), cuts_of(*state.clock, choice));
  });
}

Result<db::RetentionPlan> prune_now(const App& app) {
  AppState& state = *app.state;
  const RetentionChoice choice = retention_choice(state.settings_copy());
  SHIYE_ASSIGN(db::RetentionPlan done, state.with_db([&](db::Connection& conn) {
    return db::apply_retention(conn, budget_bytes(choice), cuts_of(*state.clock, choice));
  }));
  SHIYE_ASSIGN(const std::int64_t unlinked, unlink_unused(app, done.budget_files));
  (void)unlinked;
  if (done.entries.empty() && done.images == 0) {
    return done;
  }
  log_tasks()->info("保留设置清理: 删除 {} 条条目，移除 {} 个图片文件（{} 字节）",
                    done.entries.size(), done.images, done.bytes);
  if (!done.entries.empty()) {
    if (app.purge) {
      app.purge->request();
    }
    nlohmann::ordered_json payload;
    payload["ids"] = done.entries;
    emit_event(app, "entries-deleted", payload);
  }
  return done;
}

Status sweep_image_files(const App& app) {
  AppState& state = *app.state;
  const std::filesystem::path folder = state.images_dir();
  // The rows first, then the folder: an image filed in between has its
  // files listed (young, so left alone) rather than a row whose files were
  // not seen.
  SHIYE_ASSIGN(const std::vector<std::string> kept,
               state.with_db([](db::Connection& conn) { return db::kept_image_hashes(conn); }));
  const StoredImages stored = list_stored_images(folder);
  const std::unordered_set<std::string> referred(kept.begin(), kept.end());
  const std::unordered_set<std::string> present(stored.hashes.begin(), stored.hashes.end());
  const auto now = std::filesystem::file_time_type::clock::now();
  const auto settled = [&](const std::filesystem::path& file) {
    std::error_code error;
    const auto written = std::filesystem::last_write_time(file, error);
    return !error && now - written > std::chrono::minutes(1);
  };
  std::vector<std::string> orphans;
  for (const std::string& hash : stored.hashes) {
    if (!referred.contains(hash) && settled(image_file(folder, hash))) {
      orphans.push_back(hash);
    }
  }
  // Looked at again under the connection lock: an image filed since the
  // list above was read may have given one of them a row.
  SHIYE_ASSIGN(std::int64_t removed, unlink_unused(app, orphans));
  for (const std::filesystem::path& stray : stored.strays) {
    std::error_code error;
    if (settled(stray) && std::filesystem::remove(stray, error)) {
      ++removed;
    }
  }
  std::vector<std::string> lost;
  for (const std::string& hash : kept) {
    if (!present.contains(hash)) {
      lost.push_back(hash);
    }
  }
  std::int64_t marked = 0;
  if (!lost.empty()) {
    SHIYE_ASSIGN(marked, state.with_db([&](db::Connection& conn) {
      return db::mark_images_removed(conn, lost);
    }));
  }
  if (removed > 0 || marked > 0) {
    log_tasks()->info("图片文件整理: 删除 {} 个无条目引用的文件，{} 个条目的图片文件已丢失",
                      removed, marked);
  }
  return {};
}

void retention_loop(const App& app, std::stop_token stop) {
  const Status swept = sweep_image_files(app);
  if (!swept.ok()) {
    log_tasks()->warn("图片文件整理失败: {}", swept.error());
  }
  constexpr auto kPeriod = std::chrono::hours(1);
  while (!stop.stop_requested()) {
    const auto pruned = prune_now(app);
    if (!pruned.ok()) {
      log_tasks()->warn("保留设置清理失败: {}", pruned.error());
    }
    if (!app.services->sleeper->sleep_for(kPeriod, stop)) {
      return;
    }
  }
}

}  // namespace shiye
