#pragma once

#include "app/app.h"
#include "openai/openai_client.h"
#include "settings/settings.h"

namespace shiye {

// A chat client built from a copy of the settings, for one use.
inline OpenAiClient make_ai_client(const App& app, const Settings& settings) {
  OpenAiClient client = OpenAiClient::from_settings(settings);
  if (app.ai_wait_for_tests) {
    client.set_wait_for_tests(app.ai_wait_for_tests);
  }
  return client;
}

}  // namespace shiye
