#pragma once

#include <QWebEngineUrlSchemeHandler>

namespace shiye::desktop {

// Serves the embedded page (Qt resources under :/web) and the channel's
// client script under the app's scheme. Read-only: every other method or
// path is refused.
class AppSchemeHandler : public QWebEngineUrlSchemeHandler {
  Q_OBJECT

 public:
  using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;
  void requestStarted(QWebEngineUrlRequestJob* job) override;

  // Registers the scheme with the web engine; before any engine object.
  static void register_scheme();
};

}  // namespace shiye::desktop
