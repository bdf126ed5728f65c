#pragma once

#include <QString>
#include <QWebEngineUrlSchemeHandler>

namespace shiye::desktop {

// Serves the embedded page (Qt resources under :/web), the channel's client
// script and the journal's images (/images/<name>, from `images_dir`: see
// image_file_for) under the app's scheme, so the page never needs file:
// URLs. Read-only: every other method or path is refused.
class AppSchemeHandler : public QWebEngineUrlSchemeHandler {
  Q_OBJECT

 public:
  // `images_dir` empty: no images are served.
  AppSchemeHandler(QString images_dir, QObject* parent);
  void requestStarted(QWebEngineUrlRequestJob* job) override;

  // Registers the scheme with the web engine; before any engine object.
  static void register_scheme();

 private:
  QString images_dir_;
};

}  // namespace shiye::desktop
