#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/connection.h"
#include "db/rows.h"
#include "util/time.h"

namespace shiye::db {

// The record of what went to the chat service: one row per call of the
// client (its retries included), never the request text itself, only which
// entries it carried. Rows older than kAiRequestKeepDays are dropped.

// What a call was for: the stored purpose texts.
namespace ai_purpose {
inline constexpr std::string_view kOrganize = "organize";
inline constexpr std::string_view kDailyReport = "daily-report";
inline constexpr std::string_view kWeeklyReport = "weekly-report";
inline constexpr std::string_view kSearchTerms = "search-terms";
inline constexpr std::string_view kAnswer = "answer";
}  // namespace ai_purpose

// The status of a call that failed before any response came ("网络错误"),
// of one whose 2xx response was unusable (no JSON, no content, a reply the
// caller could not read as JSON), of one whose body passed the cap, and of
// one ended by a stop request. A successful call is "ok"; a call ended by an
// HTTP error status records the status's three digits.
namespace ai_status {
inline constexpr std::string_view kOk = "ok";
inline constexpr std::string_view kNetwork = "network";
inline constexpr std::string_view kBadReply = "bad-reply";
inline constexpr std::string_view kTooLarge = "too-large";
inline constexpr std::string_view kCancelled = "cancelled";
}  // namespace ai_status

inline constexpr int kAiRequestKeepDays = 90;

// What the client reports of one call.
struct AiRequestInput {
  std::string purpose;
  // host[:port] of the endpoint; never its path, query or user info.
  std::string host;
  std::string model;
  // Request and response body bytes over all attempts, as they crossed the
  // wire.
  std::int64_t bytes_sent = 0;
  std::int64_t bytes_received = 0;
  std::vector<std::int64_t> entry_ids;
  std::string status;
  // The call's error text with the API key masked; empty when it succeeded.
  std::string error;
  std::int64_t attempts = 0;
  // How long the model took to load, where the service says (Ollama does).
  std::optional<std::int64_t> load_ms;
};

struct AiRequestRow {
  std::int64_t id = 0;
  std::string time;  // time text of the call's end
  AiRequestInput request;
};

// The totals of one day ("YYYY-MM-DD", the first ten characters of the time).
struct AiRequestDay {
  std::string day;
  std::int64_t requests = 0;
  std::int64_t bytes_sent = 0;
  std::int64_t bytes_received = 0;
};

struct AiRequestPage {
  std::vector<AiRequestRow> rows;
  // Every day the rows touch, newest first, counted over all of that day's
  // rows (not only those on this page).
  std::vector<AiRequestDay> days;
  std::int64_t total = 0;
};

// Stores the call under the clock's time and drops the rows that have grown
// too old, in one transaction.
Status insert_ai_request(Connection& conn, const Clock& clock, const AiRequestInput& request);
// Drops rows older than kAiRequestKeepDays before the clock's time; returns
// how many went.
Result<std::int64_t> prune_ai_requests(Connection& conn, const Clock& clock);
// Newest first (time, then insertion order), `limit` rows after `offset`.
Result<AiRequestPage> list_ai_requests(Connection& conn, std::int64_t limit, std::int64_t offset);

ordered_json to_json(const AiRequestRow& row);
ordered_json to_json(const AiRequestDay& day);
ordered_json to_json(const AiRequestPage& page);

}  // namespace shiye::db
