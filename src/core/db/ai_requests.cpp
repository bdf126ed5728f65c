#include "db/ai_requests.h"

#include <chrono>

#include <nlohmann/json.hpp>

namespace shiye::db {
namespace {

constexpr const char* kColumns =
    "id, requested_at, purpose, host, model, bytes_sent, bytes_received, entry_ids, status, "
    "error, attempts, load_ms";

std::string ids_text(const std::vector<std::int64_t>& ids) {
  return nlohmann::json(ids).dump();
}

// The stored list as written by ids_text. Only this module writes the
// column, but a row from elsewhere must not fail the whole page: anything
// that is not an integer is left out.
std::vector<std::int64_t> ids_of(std::string_view text) {
  std::vector<std::int64_t> ids;
  const auto value = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
  if (!value.is_array()) {
    return ids;
  }
  for (const auto& element : value) {
    if (element.is_number_integer()) {
      ids.push_back(element.get<std::int64_t>());
    }
  }
  return ids;
}

Result<AiRequestRow> row_to_request(const Query& q) {
  AiRequestRow r;
  SHIYE_ASSIGN(r.id, q.integer(0));
  SHIYE_ASSIGN(r.time, q.text(1));
  SHIYE_ASSIGN(r.request.purpose, q.text(2));
  SHIYE_ASSIGN(r.request.host, q.text(3));
  SHIYE_ASSIGN(r.request.model, q.text(4));
  SHIYE_ASSIGN(r.request.bytes_sent, q.integer(5));
  SHIYE_ASSIGN(r.request.bytes_received, q.integer(6));
  SHIYE_ASSIGN(const std::string ids, q.text(7));
  r.request.entry_ids = ids_of(ids);
  SHIYE_ASSIGN(r.request.status, q.text(8));
  SHIYE_ASSIGN(r.request.error, q.text(9));
  SHIYE_ASSIGN(r.request.attempts, q.integer(10));
  SHIYE_ASSIGN(r.request.load_ms, q.optional_integer(11));
  return r;
}

Result<AiRequestDay> row_to_day(const Query& q) {
  AiRequestDay d;
  SHIYE_ASSIGN(d.day, q.text(0));
  SHIYE_ASSIGN(d.requests, q.integer(1));
  SHIYE_ASSIGN(d.bytes_sent, q.integer(2));
  SHIYE_ASSIGN(d.bytes_received, q.integer(3));
  return d;
}

// The time text before which rows are dropped: the same wall-clock time
// kAiRequestKeepDays days back.
std::string prune_cutoff(const Clock& clock) {
  LocalDateTime cutoff = local_now(clock);
  cutoff.date = add_days(cutoff.date, -kAiRequestKeepDays);
  return format_datetime(cutoff);
}

Status prune_before(Connection& conn, const std::string& cutoff) {
  SHIYE_ASSIGN(auto q, conn.prepare("DELETE FROM ai_requests WHERE requested_at < ?1"));
  return q.bind(1, cutoff).run();
}

// The day after a date text, for the upper bound of a range of days; the
// text itself when it is not a date (a row from elsewhere): the range is
// then empty rather than wrong.
std::string next_day(const std::string& day) {
  const auto date = parse_ymd(day);
  return date ? format_date(add_days(*date, 1)) : day;
}

}  // namespace

Status insert_ai_request(Connection& conn, const Clock& clock, const AiRequestInput& request) {
  const std::string now = now_str(clock);
  SHIYE_ASSIGN(auto tx, Transaction::begin(conn));
  {
    SHIYE_ASSIGN(
        auto q,
        conn.prepare("INSERT INTO ai_requests (requested_at, purpose, host, model, "
                     "bytes_sent, bytes_received, entry_ids, status, error, attempts, load_ms) "
                     "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)"));
    SHIYE_TRY(q.bind_all(now, request.purpose, request.host, request.model, request.bytes_sent,
                         request.bytes_received, ids_text(request.entry_ids), request.status,
                         request.error, request.attempts, request.load_ms)
                  .run());
  }
  // Cheap through the time index: usually nothing, at most the rows of the
  // day that just fell out of the window.
  SHIYE_TRY(prune_before(conn, prune_cutoff(clock)));
  return tx.commit();
}

Result<std::int64_t> prune_ai_requests(Connection& conn, const Clock& clock) {
  SHIYE_TRY(prune_before(conn, prune_cutoff(clock)));
  return static_cast<std::int64_t>(conn.changes());
}

Result<AiRequestPage> list_ai_requests(Connection& conn, std::int64_t limit, std::int64_t offset) {
  AiRequestPage page;
  {
    // The time index holds the rowid, so this order is read from it
    // backwards, without a sort.
    SHIYE_ASSIGN(auto q, conn.prepare(std::string("SELECT ") + kColumns +
                                      " FROM ai_requests ORDER BY requested_at DESC, id DESC "
                                      "LIMIT ?1 OFFSET ?2"));
    q.bind_all(limit, offset);
    SHIYE_ASSIGN(page.rows, collect<AiRequestRow>(q, row_to_request));
  }
  SHIYE_ASSIGN(page.total, query_integer(conn, "SELECT COUNT(*) FROM ai_requests"));
  if (page.rows.empty()) {
    return page;
  }
  // The rows are in time order, so the days between the first and the last
  // are exactly the days they touch.
  const std::string newest = page.rows.front().time.substr(0, 10);
  const std::string oldest = page.rows.back().time.substr(0, 10);
  SHIYE_ASSIGN(auto q, conn.prepare("SELECT substr(requested_at, 1, 10) AS day, COUNT(*), "
                                    "SUM(bytes_sent), SUM(bytes_received) FROM ai_requests "
                                    "WHERE requested_at >= ?1 AND requested_at < ?2 "
                                    "GROUP BY day ORDER BY day DESC"));
  q.bind_all(oldest, next_day(newest));
  SHIYE_ASSIGN(page.days, collect<AiRequestDay>(q, row_to_day));
  return page;
}

ordered_json to_json(const AiRequestRow& r) {
  return ordered_json{
      {"id", r.id},
      {"time", r.time},
      {"purpose", r.request.purpose},
      {"host", r.request.host},
      {"model", r.request.model},
      {"bytesSent", r.request.bytes_sent},
      {"bytesReceived", r.request.bytes_received},
      {"entryIds", r.request.entry_ids},
      {"status", r.request.status},
      {"error", r.request.error},
      {"attempts", r.request.attempts},
      {"loadMs", r.request.load_ms ? ordered_json(*r.request.load_ms) : ordered_json(nullptr)}};
}

ordered_json to_json(const AiRequestDay& d) {
  return ordered_json{{"day", d.day},
                      {"requests", d.requests},
                      {"bytesSent", d.bytes_sent},
                      {"bytesReceived", d.bytes_received}};
}

ordered_json to_json(const AiRequestPage& p) {
  return ordered_json{
      {"rows", to_json_array(p.rows)}, {"days", to_json_array(p.days)}, {"total", p.total}};
}

}  // namespace shiye::db
