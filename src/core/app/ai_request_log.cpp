#include "app/ai_request_log.h"

#include "db/ai_requests.h"
#include "util/logging.h"

namespace shiye {

void JournalRequestLog::record(const db::AiRequestInput& request) {
  // Taken after the network call has ended: the connection lock is never
  // held across one.
  const Status written = state_->with_db(
      [&](db::Connection& conn) { return db::insert_ai_request(conn, *state_->clock, request); });
  if (!written.ok()) {
    // The error is the database's; the request's texts are not repeated.
    log_lib()->warn("AI 请求记录写入失败: {}", written.error());
  }
}

void prune_request_log(AppState& state) {
  const auto pruned = state.with_db(
      [&](db::Connection& conn) { return db::prune_ai_requests(conn, *state.clock); });
  if (!pruned.ok()) {
    log_lib()->warn("AI 请求记录清理失败: {}", pruned.error());
  }
}

}  // namespace shiye
