#pragma once

#include <stop_token>

#include "app/app.h"
#include "openai/openai_client.h"
#include "settings/settings.h"

namespace shiye {

// A chat client built from a copy of the settings, for one use; it waits
// between attempts with the application's sleeper. `stop` ends its requests
// and waits early: the caller's loop token, or the task runner's for
// commands.
inline OpenAiClient make_ai_client(const App& app, const Settings& settings, std::stop_token stop) {
  OpenAiClient client = OpenAiClient::from_settings(settings);
  client.set_stop_token(std::move(stop));
  client.set_sleeper(app.services->sleeper);
  return client;
}

}  // namespace shiye
