#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusServiceWatcher>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>

#include "hotkey/shortcut.h"
#include "platform/hotkey_service.h"

namespace shiye::desktop {

// The XDG shortcut text of a shortcut ("CTRL+ALT+space"), the desktop's
// starting point when it asks the person to confirm or change it.
QString portal_trigger(const Shortcut& shortcut);

// The global shortcut through the desktop portal's GlobalShortcuts interface
// (KDE Plasma, GNOME 48+, Hyprland): the app asks for a session and binds one
// shortcut in it; the desktop decides the keys (often after asking the
// person) and says when they are pressed. The one way to a system-wide
// shortcut on a Wayland session.
//
// All calls are asynchronous on the GUI thread. When the portal goes away
// (the desktop restarts it), the session goes with it; when it comes back,
// the shortcut is bound again.
class PortalShortcut final : public QObject {
  Q_OBJECT

 public:
  explicit PortalShortcut(QDBusConnection bus, QObject* parent = nullptr);
  ~PortalShortcut() override;

  // True when a portal on the bus offers GlobalShortcuts (a blocking call).
  bool offered() const;

  // Binds the shortcut, with `trigger` as the preferred keys, in a session
  // made now or kept from before (the desktop keeps what the person chose for
  // it there). The session ends with the program's bus connection.
  void bind(const QString& trigger);

  // What the portal last said: "绑定中", the keys it bound, or its refusal.
  const QString& state() const { return state_; }

 Q_SIGNALS:
  void activated();
  void state_changed(const QString& state);

 private Q_SLOTS:
  void on_activated(const QDBusMessage& signal);
  void on_response(uint response, const QVariantMap& results);

 private:
  using Handler = std::function<void(uint response, const QVariantMap& results)>;

  void create_session();
  void bind_shortcuts();
  // Calls `method` with `arguments` after listening for the answer of the
  // request it starts, so an early answer is not missed.
  void request(const QString& method, QList<QVariant> arguments, const QString& token,
               Handler handler);
  void stop_listening();
  void set_state(const QString& state);
  void portal_gone();
  void portal_back();

  QDBusConnection bus_;
  QDBusServiceWatcher watcher_;
  QString trigger_;
  QString session_;  // object path of the session, empty while there is none
  QString pending_path_;
  Handler pending_;
  QString state_;
  bool wanted_ = false;  // bind() was asked: bind again when the portal comes back
  int next_token_ = 0;
};

// The HotkeyService of a Wayland session with a GlobalShortcuts portal.
// Registering binds asynchronously: the outcome is the portal's state.
class PortalHotkeyService final : public HotkeyService {
 public:
  explicit PortalHotkeyService(std::shared_ptr<PortalShortcut> portal)
      : portal_(std::move(portal)) {}
  // Nothing to do: the next bind replaces the session's shortcut, and a new
  // session would make the desktop ask the person all over again.
  Status unregister_all() override { return {}; }
  Status register_shortcut(const Shortcut& shortcut) override;

 private:
  std::shared_ptr<PortalShortcut> portal_;
};

}  // namespace shiye::desktop
