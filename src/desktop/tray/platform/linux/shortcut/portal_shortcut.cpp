/*
 * Binds one global shortcut through the desktop portal and reports its state and its activations
 * as signals. bind() starts a chain of CreateSession and then BindShortcuts, or only the latter
 * when a session exists. Each step goes through request(), which listens for the Response signal
 * and keeps the continuation in pending_ for on_response() to run. A single request is listened to
 * at a time; a new one replaces the last. When the portal leaves the bus the session is forgotten,
 * and when it comes back the remembered trigger is bound again.
 */
#include "tray/platform/linux/shortcut/portal_shortcut.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusReply>
#include <QDBusVariant>

#include <map>
#include <optional>

#include "util/logging.h"

namespace shiye::desktop {
namespace {

const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kInterface = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");
const QString kRequestInterface = QStringLiteral("org.freedesktop.portal.Request");
const QString kShortcutId = QStringLiteral("toggle-window");

// One shortcut as BindShortcuts takes it: an id and its properties.
struct ShortcutEntry {
  QString id;
  QVariantMap properties;
};

// Writes the D-Bus structure (sa{sv}). The reading operator below must keep the same field order.
QDBusArgument& operator<<(QDBusArgument& argument, const ShortcutEntry& entry) {
  argument.beginStructure();
  argument << entry.id << entry.properties;
  argument.endStructure();
  return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, ShortcutEntry& entry) {
  argument.beginStructure();
  argument >> entry.id >> entry.properties;
  argument.endStructure();
  return argument;
}

}  // namespace
}  // namespace shiye::desktop

// The macro specialises a template of the global namespace, so both declarations stand outside
// shiye::desktop, ahead of the first use in a QVariant.
Q_DECLARE_METATYPE(shiye::desktop::ShortcutEntry)
Q_DECLARE_METATYPE(QList<shiye::desktop::ShortcutEntry>)

namespace shiye::desktop {
namespace {

// Keysym names of the keys whose W3C code does not say it.
const std::map<std::string, QString, std::less<>>& named_keys() {
  static const std::map<std::string, QString, std::less<>> names = {
      {"Space", "space"},
      {"Enter", "Return"},
      {"Escape", "Escape"},
      {"Tab", "Tab"},
      {"Backspace", "BackSpace"},
      {"Delete", "Delete"},
      {"Insert", "Insert"},
      {"Home", "Home"},
      {"End", "End"},
      {"PageUp", "Prior"},
      {"PageDown", "Next"},
      {"ArrowUp", "Up"},
      {"ArrowDown", "Down"},
      {"ArrowLeft", "Left"},
      {"ArrowRight", "Right"},
      {"Minus", "minus"},
      {"Equal", "equal"},
      {"Comma", "comma"},
      {"Period", "period"},
      {"Slash", "slash"},
      {"Backslash", "backslash"},
      {"Semicolon", "semicolon"},
      {"Quote", "apostrophe"},
      {"Backquote", "grave"},
      {"BracketLeft", "bracketleft"},
      {"BracketRight", "bracketright"},
  };
  return names;
}

// "KeyA" gives "a", "Digit7" gives "7", "PageUp" gives "Prior" and "F5" stays "F5". The exact
// lengths keep longer names with the same prefix out of the first two cases.
QString key_name(const std::string& key) {
  if (key.size() == 4 && key.starts_with("Key")) {
    return QString(QChar(key[3]).toLower());
  }
  if (key.size() == 6 && key.starts_with("Digit")) {
    return QString(QChar(key[5]));
  }
  if (const auto it = named_keys().find(key); it != named_keys().end()) {
    return it->second;
  }
  return QString::fromStdString(key);  // F1…F24, Numpad keys and the like
}

// The last part of a request's object path is chosen by the caller; the part
// before it is the caller's unique bus name, without ":" and with "_" for ".".
QString request_path_for(const QDBusConnection& bus, const QString& token) {
  // A bus name of ":1.42" and the token "shiye_bind_2" end the path in "1_42/shiye_bind_2".
  QString sender = bus.baseService().mid(1);
  sender.replace(QLatin1Char('.'), QLatin1Char('_'));
  return QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2").arg(sender, token);
}

}  // namespace

// Modifiers come in a fixed order with the key last: control and alt with "KeyK" give
// "CTRL+ALT+k". Without modifiers the key name stands alone, with no plus sign.
QString portal_trigger(const Shortcut& shortcut) {
  QStringList parts;
  if (shortcut.control) {
    parts << QStringLiteral("CTRL");
  }
  if (shortcut.alt) {
    parts << QStringLiteral("ALT");
  }
  if (shortcut.shift) {
    parts << QStringLiteral("SHIFT");
  }
  if (shortcut.super) {
    parts << QStringLiteral("LOGO");
  }
  parts << key_name(shortcut.key);
  return parts.join(QLatin1Char('+'));
}

PortalShortcut::PortalShortcut(QDBusConnection bus, QObject* parent)
    : QObject(parent),
      bus_(std::move(bus)),
      watcher_(kService, bus_, QDBusServiceWatcher::WatchForOwnerChange) {
  // QtDBus can marshal these types only once they are registered, so this has to precede the first
  // BindShortcuts call.
  qDBusRegisterMetaType<ShortcutEntry>();
  qDBusRegisterMetaType<QList<ShortcutEntry>>();
  // Taken as the whole message: a slot with the signal's own argument types
  // is refused for this signal by QtDBus's matching.
  bus_.connect(kService, kPath, kInterface, QStringLiteral("Activated"), this,
               SLOT(on_activated(QDBusMessage)));
  connect(&watcher_, &QDBusServiceWatcher::serviceOwnerChanged, this,
          [this](const QString&, const QString&, const QString& new_owner) {
            // An empty new owner means that the name has left the bus.
            if (new_owner.isEmpty()) {
              portal_gone();
            } else {
              portal_back();
            }
          });
}

PortalShortcut::~PortalShortcut() {
  stop_listening();
}

// Blocks the caller for up to two seconds. Only whether the property can be read matters, since a
// portal without this interface answers with an error; the version itself is not looked at.
bool PortalShortcut::offered() const {
  auto call = QDBusMessage::createMethodCall(
      kService, kPath, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
  call << kInterface << QStringLiteral("version");
  const QDBusReply<QDBusVariant> reply = bus_.call(call, QDBus::Block, 2000);
  return reply.isValid();
}

// Returns before anything is bound; the outcome arrives later through set_state(). The wish and
// the trigger are stored first so that portal_back() can repeat them.
void PortalShortcut::bind(const QString& trigger) {
  wanted_ = true;
  trigger_ = trigger;
  set_state(QStringLiteral("绑定中"));
  if (session_.isEmpty()) {
    create_session();
  } else {
    bind_shortcuts();
  }
}

void PortalShortcut::create_session() {
  // The counter gives every request a path of its own, so a late Response to a replaced request
  // cannot be taken for the current one. The same token must go into handle_token and to
  // request(), which derives the path from it.
  const QString token = QStringLiteral("shiye_session_%1").arg(next_token_++);
  QVariantMap options;
  options[QStringLiteral("handle_token")] = token;
  options[QStringLiteral("session_handle_token")] = token;
  request(QStringLiteral("CreateSession"), {options}, token,
          [this](uint response, const QVariantMap& results) {
            session_ = results.value(QStringLiteral("session_handle")).toString();
            // A success code without a session handle counts as a refusal too. Clearing session_
            // makes the next bind() create a session instead of using a failed one.
            if (response != 0 || session_.isEmpty()) {
              session_.clear();
              set_state(QStringLiteral("桌面拒绝了快捷键会话（%1）").arg(response));
              return;
            }
            bind_shortcuts();
          });
}

// Needs a session: it is reached from bind() when session_ is set, or from the handler that has
// just stored it.
void PortalShortcut::bind_shortcuts() {
  const QString token = QStringLiteral("shiye_bind_%1").arg(next_token_++);
  ShortcutEntry entry;
  entry.id = kShortcutId;
  entry.properties[QStringLiteral("description")] = QStringLiteral("显示或隐藏拾页窗口");
  entry.properties[QStringLiteral("preferred_trigger")] = trigger_;
  QVariantMap options;
  options[QStringLiteral("handle_token")] = token;
  request(QStringLiteral("BindShortcuts"),
          {QVariant::fromValue(QDBusObjectPath(session_)),
           QVariant::fromValue(QList<ShortcutEntry>{entry}), QString(), options},
          token, [this](uint response, const QVariantMap& results) {
            if (response != 0) {
              set_state(QStringLiteral("桌面没有绑定快捷键（%1）").arg(response));
              return;
            }
            // The keys the desktop chose, as it describes them; a desktop may
            // answer yes and bind nothing.
            std::optional<QString> described;
            // A reply without "shortcuts" casts to an empty list and so ends in the "not bound"
            // state below.
            const auto bound =
                qdbus_cast<QList<ShortcutEntry>>(results.value(QStringLiteral("shortcuts")));
            for (const auto& shortcut : bound) {
              if (shortcut.id == kShortcutId) {
                const QString text =
                    shortcut.properties.value(QStringLiteral("trigger_description")).toString();
                // A matching entry without a description still counts as bound and shows the
                // trigger that was asked for; the optional stays empty only when no entry matches.
                described = text.isEmpty() ? trigger_ : text;
              }
            }
            if (!described) {
              set_state(
                  QStringLiteral("桌面没有绑定快捷键，请在桌面的键盘设置中把 shiye --toggle "
                                 "设为快捷键"));
              return;
            }
            set_state(QStringLiteral("已绑定：%1").arg(*described));
          });
}

void PortalShortcut::request(const QString& method, QList<QVariant> arguments, const QString& token,
                             Handler handler) {
  // Gives up the previous request: its handler is dropped and will not run.
  stop_listening();
  pending_path_ = request_path_for(bus_, token);
  pending_ = std::move(handler);
  // Subscribed before the call is sent, because the portal may emit Response very soon. This is
  // why the path is worked out from the token and not taken from the reply.
  bus_.connect(kService, pending_path_, kRequestInterface, QStringLiteral("Response"), this,
               SLOT(on_response(uint, QVariantMap)));
  auto call = QDBusMessage::createMethodCall(kService, kPath, kInterface, method);
  call.setArguments(arguments);
  auto* watch = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
  // Only an error matters here. A successful reply means the portal has accepted the request; its
  // result comes with the Response signal.
  connect(watch, &QDBusPendingCallWatcher::finished, this, [this, watch, method] {
    watch->deleteLater();
    if (watch->isError()) {
      stop_listening();
      set_state(QStringLiteral("门户调用 %1 失败：%2").arg(method, watch->error().message()));
    }
  });
}

// The handler is moved out and the subscription ended before it runs, because it may start the
// next request: CreateSession's handler calls bind_shortcuts(). Cleaning up afterwards would wipe
// the new path and handler.
void PortalShortcut::on_response(uint response, const QVariantMap& results) {
  Handler handler = std::move(pending_);
  stop_listening();
  if (handler) {
    handler(response, results);
  }
}

// An empty pending_path_ means nothing is subscribed, so repeated calls do no harm. The arguments
// must match those of the connect in request(), or the slot stays attached.
void PortalShortcut::stop_listening() {
  if (!pending_path_.isEmpty()) {
    bus_.disconnect(kService, pending_path_, kRequestInterface, QStringLiteral("Response"), this,
                    SLOT(on_response(uint, QVariantMap)));
    pending_path_.clear();
  }
  pending_ = nullptr;
}

void PortalShortcut::on_activated(const QDBusMessage& signal) {
  // (o session_handle, s shortcut_id, t timestamp, a{sv} options)
  const QList<QVariant> arguments = signal.arguments();
  if (arguments.size() < 2) {
    return;
  }
  const QString session = qvariant_cast<QDBusObjectPath>(arguments[0]).path();
  const QString id = arguments[1].toString();
  // The subscription is not narrowed to one session, so both session and id are compared. The
  // first test rejects activations while no session is held.
  if (!session_.isEmpty() && session == session_ && id == kShortcutId) {
    Q_EMIT activated();
  }
}

// A repeated state is neither logged nor emitted, so listeners see changes only.
void PortalShortcut::set_state(const QString& state) {
  if (state == state_) {
    return;
  }
  state_ = state;
  log_lib()->info("全局快捷键（桌面门户）: {}", state.toStdString());
  Q_EMIT state_changed(state_);
}

// The session ended with the portal process; with the handle cleared, the next bind() starts from
// CreateSession. The state changes only if a shortcut had been asked for.
void PortalShortcut::portal_gone() {
  stop_listening();
  session_.clear();
  if (wanted_) {
    set_state(QStringLiteral("桌面门户已退出，等待它回来"));
  }
}

// Does nothing until bind() has been called once, so a portal that starts late does not cause an
// unasked binding.
void PortalShortcut::portal_back() {
  if (wanted_) {
    bind(trigger_);
  }
}

// The returned status does not tell whether the desktop agreed, because bind() only starts the
// exchange; a refusal shows up in the portal's state.
Status PortalHotkeyService::register_shortcut(const Shortcut& shortcut) {
  portal_->bind(portal_trigger(shortcut));
  return {};
}

}  // namespace shiye::desktop
