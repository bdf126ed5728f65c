#pragma once

#include <QDBusMessage>
#include <QObject>
#include <QString>

namespace shiye::desktop {

// The desktop's light or dark preference, as the Settings portal
// (org.freedesktop.portal.Settings, namespace "org.freedesktop.appearance",
// key "color-scheme": 1 dark, 2 light, 0 no preference) reports it, followed
// live through its SettingChanged signal. Without a portal, or with no
// preference, the Qt palette decides. Lives on the GUI thread.
class PortalColorScheme : public QObject {
  Q_OBJECT

 public:
  explicit PortalColorScheme(QObject* parent = nullptr);

  // "dark" or "light".
  const QString& current() const { return current_; }

  // The portal's value as a scheme; empty for "no preference" or anything
  // unknown.
  static QString scheme_of(uint value);

 Q_SIGNALS:
  void changed(const QString& scheme);

 private Q_SLOTS:
  // SettingChanged(namespace, key, value), taken as the whole message: its
  // variant argument needs no registered type that way.
  void on_setting_changed(const QDBusMessage& message);

 private:
  void read_once();
  void apply(const QString& portal_scheme);
  static QString palette_scheme();

  QString current_;
};

}  // namespace shiye::desktop
