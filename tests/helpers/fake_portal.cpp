// A stand-in for the desktop portal on the session bus. It serves
// org.freedesktop.portal.Settings with one value, org.freedesktop.appearance
// color-scheme, and sets it from the lines read on standard input ("0" no
// preference, "1" dark, "2" light), announcing each change with
// SettingChanged as a real portal does. With --shortcuts it also serves
// org.freedesktop.portal.GlobalShortcuts: sessions are granted, each bound
// shortcut is printed ("bound ID TRIGGER"), and the line "activate" presses
// the last one bound; with --bind-nothing it answers yes and binds nothing, as
// some desktops do. Prints "ready" once it serves.
//
//   fake_portal [--shortcuts [--bind-nothing]] [INITIAL_VALUE]

#include <unistd.h>

#include <QCoreApplication>
#include <QDBusAbstractAdaptor>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDateTime>
#include <QSocketNotifier>
#include <QTimer>

#include <cstdio>
#include <iostream>
#include <string>

namespace {

const QString kNamespace = QStringLiteral("org.freedesktop.appearance");
const QString kKey = QStringLiteral("color-scheme");

class SettingsPortal : public QDBusAbstractAdaptor {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")
  Q_PROPERTY(uint version READ version)

 public:
  SettingsPortal(QObject* parent, uint value) : QDBusAbstractAdaptor(parent), value_(value) {}
  uint version() const { return 1; }

  void set(uint value) {
    value_ = value;
    Q_EMIT SettingChanged(kNamespace, kKey, QDBusVariant(QVariant(value_)));
  }

 public Q_SLOTS:
  // Answered as the portal's Read does: a variant holding the variant.
  QDBusVariant Read(const QString& name_space, const QString& key) {
    const uint value = name_space == kNamespace && key == kKey ? value_ : 0;
    return QDBusVariant(QVariant::fromValue(QDBusVariant(QVariant(value))));
  }

 Q_SIGNALS:
  void SettingChanged(const QString& name_space, const QString& key, const QDBusVariant& value);

 private:
  uint value_;
};

// One shortcut as BindShortcuts takes and answers it.
struct ShortcutEntry {
  QString id;
  QVariantMap properties;
};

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

Q_DECLARE_METATYPE(ShortcutEntry)
Q_DECLARE_METATYPE(QList<ShortcutEntry>)

namespace {

const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");

class ShortcutsPortal : public QDBusAbstractAdaptor {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.GlobalShortcuts")
  Q_PROPERTY(uint version READ version)

 public:
  ShortcutsPortal(QObject* parent, bool bind_nothing)
      : QDBusAbstractAdaptor(parent), bind_nothing_(bind_nothing) {}
  uint version() const { return 1; }

  // Presses the last shortcut bound, as the desktop does on its keys.
  void activate() {
    if (session_.isEmpty() || id_.isEmpty()) {
      std::cout << "nothing bound" << std::endl;
      return;
    }
    auto signal = QDBusMessage::createSignal(
        kPortalPath, QStringLiteral("org.freedesktop.portal.GlobalShortcuts"),
        QStringLiteral("Activated"));
    signal << QVariant::fromValue(QDBusObjectPath(session_)) << id_
           << static_cast<qulonglong>(QDateTime::currentMSecsSinceEpoch()) << QVariantMap();
    QDBusConnection::sessionBus().send(signal);
    std::cout << "activated " << id_.toStdString() << std::endl;
  }

 public Q_SLOTS:
  QDBusObjectPath CreateSession(const QVariantMap& options, const QDBusMessage& call) {
    const QString sender = caller(call);
    session_ = QStringLiteral("%1/session/%2/%3")
                   .arg(kPortalPath, sender,
                        options.value(QStringLiteral("session_handle_token")).toString());
    QVariantMap results;
    results[QStringLiteral("session_handle")] = session_;
    return answer(sender, options, results);
  }

  QDBusObjectPath BindShortcuts(const QDBusObjectPath& session,
                                const QList<ShortcutEntry>& shortcuts, const QString&,
                                const QVariantMap& options, const QDBusMessage& call) {
    QList<ShortcutEntry> bound;
    for (const auto& shortcut : shortcuts) {
      const QString trigger =
          shortcut.properties.value(QStringLiteral("preferred_trigger")).toString();
      ShortcutEntry entry{shortcut.id, {}};
      entry.properties[QStringLiteral("description")] =
          shortcut.properties.value(QStringLiteral("description")).toString();
      entry.properties[QStringLiteral("trigger_description")] = trigger;
      bound << entry;
      id_ = shortcut.id;
      std::cout << "bound " << shortcut.id.toStdString() << " " << trigger.toStdString()
                << std::endl;
    }
    session_ = session.path();
    if (bind_nothing_) {
      bound.clear();
      id_.clear();
    }
    QVariantMap results;
    results[QStringLiteral("shortcuts")] = QVariant::fromValue(bound);
    return answer(caller(call), options, results);
  }

 private:
  // The caller's unique name as request and session paths spell it.
  static QString caller(const QDBusMessage& call) {
    QString sender = call.service().mid(1);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    return sender;
  }

  // The request's path at once, its Response right after the reply.
  QDBusObjectPath answer(const QString& sender, const QVariantMap& options,
                         const QVariantMap& results) {
    const QString path =
        QStringLiteral("%1/request/%2/%3")
            .arg(kPortalPath, sender, options.value(QStringLiteral("handle_token")).toString());
    QTimer::singleShot(0, this, [path, results] {
      auto signal = QDBusMessage::createSignal(
          path, QStringLiteral("org.freedesktop.portal.Request"), QStringLiteral("Response"));
      signal << uint{0} << results;
      QDBusConnection::sessionBus().send(signal);
    });
    return QDBusObjectPath(path);
  }

  bool bind_nothing_;
  QString session_;
  QString id_;
};

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  qDBusRegisterMetaType<ShortcutEntry>();
  qDBusRegisterMetaType<QList<ShortcutEntry>>();
  QStringList arguments = QCoreApplication::arguments().mid(1);
  const bool with_shortcuts = arguments.removeAll(QStringLiteral("--shortcuts")) > 0;
  const bool bind_nothing = arguments.removeAll(QStringLiteral("--bind-nothing")) > 0;
  const uint initial = arguments.isEmpty() ? 0 : arguments.first().toUInt();
  QObject root;
  auto* portal = new SettingsPortal(&root, initial);
  ShortcutsPortal* shortcuts = with_shortcuts ? new ShortcutsPortal(&root, bind_nothing) : nullptr;
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.registerObject(kPortalPath, &root) ||
      !bus.registerService(QStringLiteral("org.freedesktop.portal.Desktop"))) {
    std::cerr << "fake_portal: " << bus.lastError().message().toStdString() << std::endl;
    return 1;
  }
  QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
  QObject::connect(&input, &QSocketNotifier::activated, &app, [portal, shortcuts, &app] {
    std::string line;
    if (!std::getline(std::cin, line)) {
      app.quit();
      return;
    }
    if (line == "activate" && shortcuts != nullptr) {
      shortcuts->activate();
    } else if (!line.empty()) {
      portal->set(static_cast<uint>(std::stoul(line)));
      std::cout << "set " << line << std::endl;
    }
  });
  std::cout << "ready" << std::endl;
  return QCoreApplication::exec();
}

#include "fake_portal.moc"
