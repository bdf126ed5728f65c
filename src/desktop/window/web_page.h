#pragma once

#include <QWebEnginePage>

#include <functional>

namespace shiye::desktop {

// The page of the main window. It never leaves the app's origin: every
// navigation elsewhere is refused, and a link meant for a new window is
// handed to `open_external` (which applies the http/https rule) instead of
// opening one.
class WebPage : public QWebEnginePage {
  Q_OBJECT

 public:
  using OpenExternal = std::function<void(const QUrl&)>;

  WebPage(QWebEngineProfile* profile, OpenExternal open_external, QObject* parent = nullptr);

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool is_main_frame) override;
  QWebEnginePage* createWindow(WebWindowType type) override;
  void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message,
                                int line, const QString& source) override;

 private:
  OpenExternal open_external_;
};

}  // namespace shiye::desktop
