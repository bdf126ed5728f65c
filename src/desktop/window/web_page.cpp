#include "window/web_page.h"

#include "util/logging.h"
#include "window/app_origin.h"

namespace shiye::desktop {
namespace {

// Stands in for the new window a link asked for: its first navigation names
// the link, which is handed on, and the stand-in goes away.
class LinkCatcher : public QWebEnginePage {
 public:
  LinkCatcher(QWebEngineProfile* profile, WebPage::OpenExternal open_external, QObject* parent)
      : QWebEnginePage(profile, parent), open_external_(std::move(open_external)) {}

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType, bool) override {
    if (!handled_) {
      handled_ = true;
      open_external_(url);
      deleteLater();
    }
    return false;
  }

 private:
  WebPage::OpenExternal open_external_;
  bool handled_ = false;
};

}  // namespace

WebPage::WebPage(QWebEngineProfile* profile, OpenExternal open_external, QObject* parent)
    : QWebEnginePage(profile, parent), open_external_(std::move(open_external)) {}

bool WebPage::acceptNavigationRequest(const QUrl& url, NavigationType, bool is_main_frame) {
  if (is_app_url(url)) {
    return true;
  }
  log_lib()->warn("拒绝离开应用页面的导航: {}{}", is_main_frame ? "" : "(frame) ",
                  url.scheme().toStdString());
  return false;
}

QWebEnginePage* WebPage::createWindow(WebWindowType) {
  return new LinkCatcher(profile(), open_external_, this);  // deletes itself
}

void WebPage::javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message,
                                       int line, const QString& source) {
  // Page errors help with support; the journal's texts never go to the log.
  if (level == ErrorMessageLevel) {
    log_lib()->warn("页面错误: {} ({}:{})", message.left(200).toStdString(), source.toStdString(),
                    line);
  }
}

}  // namespace shiye::desktop
