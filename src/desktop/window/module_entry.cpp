// The window module's entry point, resolved by name when the window is first
// shown.

#include <memory>

#include "main_window.h"
#include "scheme_handler.h"
#include "window_api.h"

extern "C" __attribute__((visibility("default"))) void shiye_create_window(
    shiye::desktop::PageBackend* backend, std::unique_ptr<shiye::desktop::MainWindowHost>* out) {
  // The scheme must be known before the engine makes its first profile.
  static const bool registered = [] {
    shiye::desktop::AppSchemeHandler::register_scheme();
    return true;
  }();
  (void)registered;
  *out = std::make_unique<shiye::desktop::MainWindow>(backend);
}
