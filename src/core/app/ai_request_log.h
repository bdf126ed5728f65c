#pragma once

#include <memory>

#include "openai/openai_client.h"
#include "state/app_state.h"

namespace shiye {

// The request log in the journal: each call a client reports becomes a row
// of ai_requests under the application's clock. A row that cannot be written
// is a warning in the log, never a failure of the call it describes.
class JournalRequestLog final : public AiRequestRecorder {
 public:
  explicit JournalRequestLog(std::shared_ptr<AppState> state) : state_(std::move(state)) {}
  void record(const db::AiRequestInput& request) override;

 private:
  std::shared_ptr<AppState> state_;
};

// Drops the rows past the keeping time; at start-up, so that a journal whose
// AI use has stopped does not keep old rows for ever. Failures are logged.
void prune_request_log(AppState& state);

}  // namespace shiye
