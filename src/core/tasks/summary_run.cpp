#include "tasks/summary_run.h"

#include <cstdint>
#include <filesystem>
#include <system_error>
#include <utility>

#include "app/ai_client.h"
#include "db/ai_requests.h"
#include "db/entries.h"
#include "db/summaries.h"
#include "settings/settings.h"
#include "tasks/alerts.h"
#include "tasks/date_ranges.h"
#include "util/atomic_file.h"
#include "util/text.h"

namespace shiye {
namespace {

// How many pending entries a run organises before reporting; any beyond
// enter the report unorganised rather than delaying it further.
constexpr std::int64_t kDailyPendingLimit = 100;
constexpr std::int64_t kWeeklyPendingLimit = 200;
constexpr std::size_t kHeadingChars = 30;
constexpr std::size_t kBodyChars = 400;

// The fixed wording that tells a daily run from a weekly one.
struct KindTexts {
  std::string_view system;
  std::string_view done_heading;
  std::string_view done_title_suffix;
  std::string_view failed_heading;
  std::string_view missing_row;
  std::string_view invalid_key;
};

constexpr KindTexts kDailyTexts{
    "你是「拾页」的每日汇总助手。严格按用户模板生成 Markdown "
    "汇总，输出中文，不要编造条目中不存在的内容。",
    "每日汇总完成",
    " 的汇总已生成",
    "每日汇总生成失败",
    "汇总写入失败",
    "无效的日期：",
};

constexpr KindTexts kWeeklyTexts{
    "你是「拾页」的每周汇总助手。严格按用户模板生成 Markdown "
    "周报，输出中文，不要编造条目中不存在的内容。",
    "每周汇总完成",
    " 的周报已生成",
    "每周汇总生成失败",
    "周汇总写入失败",
    "无效的周次：",
};

const KindTexts& texts_of(ReportKind kind) {
  return kind == ReportKind::kDaily ? kDailyTexts : kWeeklyTexts;
}

// One run: the key names the stored row and the file; start and end are the
// first and last day covered (both the key itself for a day).
struct ReportJob {
  ReportKind kind;
  std::string key;
  std::string start;
  std::string end;
  std::stop_token stop;
};

// Between the steps of a run: a quitting program does not start the next.
Status not_stopped(const ReportJob& job) {
  if (job.stop.stop_requested()) {
    return fail(std::string(kCancelledText));
  }
  return {};
}

bool api_key_configured(const Settings& settings) {
  return !trim(settings.api_key).empty();
}

// The key becomes a file name, and a day can be asked for by hand, so a key
// that could name something outside the report folder is refused outright.
bool is_safe_file_key(std::string_view key) {
  return !key.empty() && key.find('/') == std::string_view::npos &&
         key.find('\\') == std::string_view::npos && key.find("..") == std::string_view::npos &&
         key.find('\0') == std::string_view::npos;
}

std::string entry_heading(const db::EntryRow& entry) {
  return entry.title && !entry.title->empty() ? *entry.title
                                              : clip(entry.raw_content, kHeadingChars);
}

bool is_utf8_continuation(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// The date part of a stored time. A text too short to hold one, or whose
// tenth byte ends inside a character, is shown whole rather than cut.
std::string_view day_of(std::string_view created_at) {
  if (created_at.size() < 10 || (created_at.size() > 10 && is_utf8_continuation(created_at[10]))) {
    return created_at;
  }
  return created_at.substr(0, 10);
}

std::string joined_entry_lines(ReportKind kind, const std::vector<db::EntryRow>& entries,
                               const DigestMap& digests) {
  std::string out;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i > 0) {
      out += "\n";
    }
    out += entry_line(kind, entries[i], digests);
  }
  return out;
}

std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  std::size_t pos = 0;
  for (std::size_t hit = text.find(from); hit != std::string_view::npos;
       hit = text.find(from, pos)) {
    out.append(text.substr(pos, hit - pos)).append(to);
    pos = hit + from.size();
  }
  out.append(text.substr(pos));
  return out;
}

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// A template without placeholders still gets the day and its entries, after
// the user's own text.
std::string daily_user_text(std::string_view templ, std::string_view date, std::string_view lines) {
  if (contains(templ, "{date}") || contains(templ, "{entries}")) {
    return replace_all(replace_all(templ, "{date}", date), "{entries}", lines);
  }
  std::string out(templ);
  out.append("\n\n日期：").append(date).append("\n当日条目：\n").append(lines);
  return out;
}

// "{range}" alone does not make a template complete: without the week or the
// entries the appended part is still needed.
std::string weekly_user_text(std::string_view templ, std::string_view key, std::string_view range,
                             std::string_view lines) {
  if (contains(templ, "{week}") || contains(templ, "{entries}")) {
    return replace_all(replace_all(replace_all(templ, "{week}", key), "{range}", range),
                       "{entries}", lines);
  }
  std::string out(templ);
  out.append("\n\n周次：")
      .append(key)
      .append("（")
      .append(range)
      .append("）\n本周条目：\n")
      .append(lines);
  return out;
}

std::string user_text(const Settings& settings, const ReportJob& job, std::string_view lines) {
  if (job.kind == ReportKind::kDaily) {
    return daily_user_text(settings.prompt_template, job.key, lines);
  }
  return weekly_user_text(settings.weekly_prompt_template, job.key, range_label(job.start, job.end),
                          lines);
}

std::string empty_report(const ReportJob& job) {
  if (job.kind == ReportKind::kDaily) {
    return "# " + job.key + " 汇总\n\n（当天没有记录）\n";
  }
  return "# " + job.key + " 周汇总\n\n（本周没有记录）\n";
}

std::string listing_label(const ReportJob& job) {
  if (job.kind == ReportKind::kDaily) {
    return job.key;
  }
  return job.key + "（" + range_label(job.start, job.end) + "）";
}

Result<std::vector<db::UnprocessedRow>> read_pending(const App& app, const ReportJob& job) {
  return app.state->with_db([&](db::Connection& conn) {
    return job.kind == ReportKind::kDaily
               ? db::unprocessed_for_date(conn, job.key, kDailyPendingLimit)
               : db::unprocessed_for_range(conn, job.start, job.end, kWeeklyPendingLimit);
  });
}

// Best effort: an entry left unorganised only lacks its title, category and
// tags in the report, which is no reason to withhold the report.
void organise_pending(const App& app, const Settings& settings, const ReportJob& job) {
  const auto pending = read_pending(app, job);
  if (!pending.ok() || pending->empty()) {
    return;
  }
  const auto processed =
      make_ai_client(app, settings, job.stop, db::ai_purpose::kOrganize).preprocess_batch(*pending);
  if (!processed.ok()) {
    return;
  }
  for (const ProcessedRow& row : *processed) {
    // One unit of work per row, so the lock is released between writes and
    // one failed write does not cost the others.
    const Status written = app.state->with_db([&](db::Connection& conn) {
      return db::mark_processed(conn, *app.state->clock, row.id, row.clean, row.title, row.category,
                                row.tags_json());
    });
    (void)written;
  }
}

Result<std::vector<db::EntryRow>> read_entries(const App& app, const ReportJob& job) {
  SHIYE_ASSIGN(std::vector<db::EntryRow> entries, app.state->with_db([&](db::Connection& conn) {
    return job.kind == ReportKind::kDaily ? db::entries_for_date(conn, job.key)
                                          : db::entries_for_range(conn, job.start, job.end);
  }));
  // An image whose text is not read yet, or that holds none, has nothing
  // for a report: its text is all a report (or the AI) ever sees of it.
  std::erase_if(entries, [](const db::EntryRow& entry) { return entry.raw_content.empty(); });
  return entries;
}

Result<std::string> build_content(const App& app, const Settings& settings, const ReportJob& job,
                                  const std::vector<db::EntryRow>& entries) {
  if (!api_key_configured(settings)) {
    return plain_listing(listing_label(job), entries);
  }
  if (entries.empty()) {
    return empty_report(job);
  }
  const OpenAiClient client =
      make_ai_client(app, settings, job.stop,
                     job.kind == ReportKind::kDaily ? db::ai_purpose::kDailyReport
                                                    : db::ai_purpose::kWeeklyReport);
  SHIYE_ASSIGN(const DigestMap digests, client.entry_digests(entries));
  SHIYE_TRY(not_stopped(job));
  const std::string lines = joined_entry_lines(job.kind, entries, digests);
  std::vector<std::int64_t> ids;
  ids.reserve(entries.size());
  for (const db::EntryRow& entry : entries) {
    ids.push_back(entry.id);
  }
  return client.chat(texts_of(job.kind).system, user_text(settings, job, lines), ids);
}

Result<std::string> write_report_file(const std::string& folder, const std::string& key,
                                      std::string_view content) {
  // A report without a key holds every entry's raw text: folders made here
  // and the files are the owner's only, as the journal is. A folder the user
  // chose and made keeps its mode.
  SHIYE_TRY(create_owner_only_directories(folder));
  const std::filesystem::path path = std::filesystem::path(folder) / (key + ".md");
  // A report is made again on demand and two runs of one key may overlap:
  // each writes a temporary of its own and the last rename wins whole. A
  // crash leaves the previous report, and a link planted in the folder is
  // replaced, not followed.
  constexpr auto kPrivate =
      std::filesystem::perms::owner_read | std::filesystem::perms::owner_write;
  SHIYE_TRY(write_file_atomically(path, content, kPrivate));
  return path.string();
}

Result<db::SummaryRow> store_report(const App& app, const ReportJob& job,
                                    const std::string& content, const std::string& path) {
  SHIYE_TRY(app.state->with_db([&](db::Connection& conn) {
    return db::insert_summary(conn, *app.state->clock, job.key, content, path);
  }));
  SHIYE_ASSIGN(auto row, app.state->with_db(
                             [&](db::Connection& conn) { return db::get_summary(conn, job.key); }));
  if (!row) {
    return fail(std::string(texts_of(job.kind).missing_row));
  }
  return std::move(*row);
}

std::string report_folder(const App& app, const Settings& settings, ReportKind kind) {
  return kind == ReportKind::kDaily ? resolve_markdown_dir(settings, app.services->paths)
                                    : resolve_weekly_markdown_dir(settings, app.services->paths);
}

}  // namespace

Result<std::string> write_received_report(const App& app, const std::string& key,
                                          std::string_view content) {
  if (!is_safe_file_key(key)) {
    return fail("收到的报告名称无效：" + key);
  }
  const ReportKind kind =
      key.find("-W") != std::string::npos ? ReportKind::kWeekly : ReportKind::kDaily;
  return write_report_file(report_folder(app, app.state->settings_copy(), kind), key, content);
}

namespace {

Result<db::SummaryRow> run_inner(const App& app, const ReportJob& job) {
  if (!is_safe_file_key(job.key)) {
    return fail(std::string(texts_of(job.kind).invalid_key) + job.key);
  }
  // One copy for the whole run, so a settings change halfway through cannot
  // mix two configurations in one report.
  const Settings settings = app.state->settings_copy();
  if (api_key_configured(settings)) {
    organise_pending(app, settings, job);
  }
  SHIYE_TRY(not_stopped(job));
  SHIYE_ASSIGN(const auto entries, read_entries(app, job));
  SHIYE_ASSIGN(const std::string content, build_content(app, settings, job, entries));
  SHIYE_TRY(not_stopped(job));
  SHIYE_ASSIGN(const std::string path,
               write_report_file(report_folder(app, settings, job.kind), job.key, content));
  return store_report(app, job, content, path);
}

Result<db::SummaryRow> run_announced(const App& app, const ReportJob& job) {
  const KindTexts& texts = texts_of(job.kind);
  emit_event(app, "summary-started", nlohmann::ordered_json(job.key));
  auto result = run_inner(app, job);
  if (result.ok()) {
    push_alert(app, std::string(texts.done_heading), job.key + std::string(texts.done_title_suffix),
               "");
    emit_event(app, "summary-done", db::to_json(*result));
  } else if (job.stop.stop_requested()) {
    // The program is quitting: an alert would only bring the window back.
  } else {
    push_alert(app, std::string(texts.failed_heading), job.key, result.error());
    emit_event(app, "summary-failed", nlohmann::ordered_json(job.key));
  }
  return result;
}

ReportJob daily_job(const std::string& date, std::stop_token stop) {
  return ReportJob{ReportKind::kDaily, date, date, date, std::move(stop)};
}

ReportJob weekly_job(const std::string& key, const std::string& start, const std::string& end,
                     std::stop_token stop) {
  return ReportJob{ReportKind::kWeekly, key, start, end, std::move(stop)};
}

}  // namespace

std::string entry_line(ReportKind kind, const db::EntryRow& entry, const DigestMap& digests) {
  std::string out;
  const auto line = [&out](std::string_view name, std::string_view value) {
    out.append(name).append(value).append("\n");
  };
  if (kind == ReportKind::kWeekly) {
    line("日期：", day_of(entry.created_at));
  }
  line("标题：", entry_heading(entry));
  line("分类：", entry.category ? *entry.category : "其他");
  line("标签：", entry.tags ? *entry.tags : "[]");
  const auto digest = digests.find(entry.id);
  line("摘要：", digest != digests.end() ? std::string_view(digest->second) : "");
  const std::string& body = entry.clean_content && !entry.clean_content->empty()
                                ? *entry.clean_content
                                : entry.raw_content;
  line("内容：", clip(body, kBodyChars));
  return out;
}

std::string plain_listing(std::string_view label, const std::vector<db::EntryRow>& entries) {
  std::string out = "# ";
  out.append(label).append(" 汇总\n\n> 未配置 API Key，以下为原始条目列表。\n");
  for (const db::EntryRow& entry : entries) {
    // The raw text, whole: this report stands in for the AI one, so it must
    // not lose anything the user copied.
    out.append("\n## ").append(entry_heading(entry)).append("\n\n");
    out.append(entry.raw_content).append("\n");
  }
  return out;
}

Result<db::SummaryRow> run_daily_summary(const App& app, const std::string& date,
                                         std::stop_token stop) {
  return run_announced(app, daily_job(date, std::move(stop)));
}

Result<db::SummaryRow> run_daily_summary_inner(const App& app, const std::string& date,
                                               std::stop_token stop) {
  return run_inner(app, daily_job(date, std::move(stop)));
}

Result<db::SummaryRow> run_weekly_summary(const App& app, const std::string& key,
                                          const std::string& start, const std::string& end,
                                          std::stop_token stop) {
  return run_announced(app, weekly_job(key, start, end, std::move(stop)));
}

Result<db::SummaryRow> run_weekly_summary_inner(const App& app, const std::string& key,
                                                const std::string& start, const std::string& end,
                                                std::stop_token stop) {
  return run_inner(app, weekly_job(key, start, end, std::move(stop)));
}

}  // namespace shiye
