/*
 * Raises the main window and passes events to the interface through the app's services. push_alert
 * makes its window requests first, then sends through emit_event; a missing window or event
 * service skips only its own half.
 */
#include "tasks/alerts.h"

namespace shiye {

nlohmann::ordered_json to_json(const AppAlert& alert) {
  return {{"heading", alert.heading}, {"title", alert.title}, {"note", alert.note}};
}

void push_alert(const App& app, std::string heading, std::string title, std::string note) {
  // Fire-and-forget: the shell drops the requests when there is no window.
  if (const auto& shell = app.services->window) {
    shell->unminimize("main");
    shell->show("main");
    shell->set_focus("main");
  }
  emit_event(app, "app-alert",
             to_json(AppAlert{std::move(heading), std::move(title), std::move(note)}));
}

void emit_event(const App& app, std::string_view name, const nlohmann::ordered_json& payload) {
  if (app.services->events) {
    app.services->events->emit(name, payload);
  }
}

}  // namespace shiye
