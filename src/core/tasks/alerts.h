#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "app/app.h"

namespace shiye {

// An in-app alert: headline, main line, secondary text (may be empty).
struct AppAlert {
  std::string heading;
  std::string title;
  std::string note;
};

nlohmann::ordered_json to_json(const AppAlert& alert);

// Brings the main window forward (unminimise, show, focus) and sends the
// "app-alert" event. Never fails; the window requests are not awaited.
void push_alert(const App& app, std::string heading, std::string title, std::string note);

// Sends an event to every listener of the interface; delivery failures are
// the sink's business.
void emit_event(const App& app, std::string_view name, const nlohmann::ordered_json& payload);

}  // namespace shiye
