#include "shared/app_identity.h"

#include <QApplication>
#include <QLocale>
#include <QString>

#include "shared/version.h"

namespace shiye::desktop {

bool apply_app_identity() {
  QApplication::setApplicationName(QStringLiteral("Shiye"));
  QApplication::setApplicationVersion(QString::fromLatin1(kAppVersion.data(), kAppVersion.size()));
  QApplication::setDesktopFileName(QString::fromLatin1(kAppId.data(), kAppId.size()));
  QApplication::setQuitOnLastWindowClosed(false);
  // The page is Chinese throughout; its date and time fields follow the web
  // engine's locale, which comes from Qt's default (a 12-hour clock under an
  // English system locale, next to labels that say HH:MM).
  QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China));
  QIcon icon;
  for (const char* file : {":/icons/32x32.png", ":/icons/128x128.png", ":/icons/128x128@2x.png"}) {
    icon.addFile(QString::fromLatin1(file));
  }
  if (icon.isNull()) {
    return false;
  }
  QApplication::setWindowIcon(icon);
  return true;
}

}  // namespace shiye::desktop
