/*
 * Keeps one current scheme, fed by two sources that meet in apply(): the reply to a single Read
 * call and the later SettingChanged signals. The constructor starts from the Qt palette, so
 * current() has an answer before any reply comes and keeps it when there is no session bus. Both
 * sources unwrap the value and map it with scheme_of(), and apply() emits changed() only when the
 * result differs.
 */
#include "tray/platform/linux/session/portal_color_scheme.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPalette>

namespace shiye::desktop {
namespace {

const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString kNamespace = QStringLiteral("org.freedesktop.appearance");
const QString kKey = QStringLiteral("color-scheme");

// Read answers a variant inside a variant (older portals) or a plain one.
QVariant unwrapped(QVariant value) {
  // Peels layer after layer, so a wrapped 1 and a plain 1 both come out as 1. toUInt() on a value
  // still wrapped would give 0, which reads as "no preference".
  while (value.canConvert<QDBusVariant>() && value.userType() == qMetaTypeId<QDBusVariant>()) {
    value = value.value<QDBusVariant>().variant();
  }
  return value;
}

// Only a session bus that is there: without one, D-Bus would try to start
// a bus of its own for this display.
bool session_bus_exists() {
  if (qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS")) {
    return true;
  }
  const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
  return !runtime.isEmpty() && QFileInfo::exists(runtime + QStringLiteral("/bus"));
}

}  // namespace

PortalColorScheme::PortalColorScheme(QObject* parent)
    : QObject(parent), current_(palette_scheme()) {
  if (!session_bus_exists()) {
    return;
  }
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) {
    return;
  }
  // Subscribed before the first read, so a change made between the two is not missed.
  bus.connect(kService, kPath, kInterface, QStringLiteral("SettingChanged"), this,
              SLOT(on_setting_changed(QDBusMessage)));
  read_once();
}

QString PortalColorScheme::scheme_of(uint value) {
  switch (value) {
    case 1:
      return QStringLiteral("dark");
    case 2:
      return QStringLiteral("light");
    default:
      return {};
  }
}

void PortalColorScheme::read_once() {
  QDBusMessage call =
      QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Read"));
  call << kNamespace << kKey;
  // Asynchronous: a portal that is slow to start must not hold up the tray.
  auto* watcher =
      new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call, 5000), this);
  // With `this` as context and as the watcher's parent, the lambda cannot run once the object is
  // gone.
  connect(watcher, &QDBusPendingCallWatcher::finished, this,
          [this](QDBusPendingCallWatcher* finished) {
            finished->deleteLater();
            const QDBusPendingReply<QVariant> reply = *finished;
            if (reply.isError()) {
              return;  // no portal: the palette's answer stands
            }
            apply(scheme_of(unwrapped(reply.value()).toUInt()));
          });
}

void PortalColorScheme::on_setting_changed(const QDBusMessage& message) {
  const QVariantList arguments = message.arguments();
  // The signal also carries other settings, so namespace and key are compared; the size test comes
  // first because the indexing relies on it.
  if (arguments.size() == 3 && arguments[0].toString() == kNamespace &&
      arguments[1].toString() == kKey) {
    apply(scheme_of(unwrapped(arguments[2]).toUInt()));
  }
}

// An empty scheme asks the palette afresh instead of keeping the last value: with "dark" current,
// a portal value of 0 and a light palette, "light" is emitted.
void PortalColorScheme::apply(const QString& portal_scheme) {
  const QString scheme = portal_scheme.isEmpty() ? palette_scheme() : portal_scheme;
  if (scheme != current_) {
    current_ = scheme;
    Q_EMIT changed(current_);
  }
}

QString PortalColorScheme::palette_scheme() {
  // Lightness runs from 0 to 255, so 127 still counts as dark and 128 as light.
  const QColor window = QGuiApplication::palette().color(QPalette::Window);
  return window.lightness() < 128 ? QStringLiteral("dark") : QStringLiteral("light");
}

}  // namespace shiye::desktop
