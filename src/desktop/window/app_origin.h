#pragma once

#include <QString>
#include <QUrl>

namespace shiye::desktop {

// The page is served under the app's own scheme and host; nothing else is
// ever shown in the window or allowed to reach the bridge.
inline const QString kAppScheme = QStringLiteral("shiye");
inline const QString kAppHost = QStringLiteral("app");

inline QUrl app_url(const QString& path) {
  QUrl url;
  url.setScheme(kAppScheme);
  url.setHost(kAppHost);
  url.setPath(path);
  return url;
}

inline bool is_app_url(const QUrl& url) {
  return url.scheme() == kAppScheme && url.host() == kAppHost && url.port() == -1 &&
         url.userInfo().isEmpty();
}

// Links the page may hand to the browser: the same rule as `open_url`.
inline bool is_web_link(const QString& url) {
  return url.startsWith(QStringLiteral("https://")) || url.startsWith(QStringLiteral("http://"));
}

}  // namespace shiye::desktop
