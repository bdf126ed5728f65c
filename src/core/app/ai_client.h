#pragma once

#include <memory>
#include <stop_token>
#include <string_view>

#include "app/ai_request_log.h"
#include "app/app.h"
#include "openai/openai_client.h"
#include "settings/settings.h"

namespace shiye {

// A chat client built from a copy of the settings, for one use; it waits
// between attempts with the application's sleeper. `stop` ends its requests
// and waits early: the caller's loop token, or the task runner's for
// commands. Each of its calls goes into the journal's request log under
// `purpose` (one of db::ai_purpose).
inline OpenAiClient make_ai_client(const App& app, const Settings& settings, std::stop_token stop,
                                   std::string_view purpose) {
  OpenAiClient client = OpenAiClient::from_settings(settings);
  client.set_stop_token(std::move(stop));
  client.set_sleeper(app.services->sleeper);
  client.set_request_log(std::make_shared<JournalRequestLog>(app.state), purpose);
  return client;
}

}  // namespace shiye
