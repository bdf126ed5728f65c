// A stand-in for the desktop's Settings portal on the session bus: it serves
// org.freedesktop.portal.Settings with one value, org.freedesktop.appearance
// color-scheme, and sets it from the lines read on standard input ("0" no
// preference, "1" dark, "2" light), announcing each change with
// SettingChanged as a real portal does. Prints "ready" once it serves.
//
//   fake_portal [INITIAL_VALUE]

#include <unistd.h>

#include <QCoreApplication>
#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusError>
#include <QDBusVariant>
#include <QSocketNotifier>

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

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const uint initial = argc > 1 ? static_cast<uint>(std::stoul(argv[1])) : 0;
  QObject root;
  auto* portal = new SettingsPortal(&root, initial);
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.registerObject(QStringLiteral("/org/freedesktop/portal/desktop"), &root) ||
      !bus.registerService(QStringLiteral("org.freedesktop.portal.Desktop"))) {
    std::cerr << "fake_portal: " << bus.lastError().message().toStdString() << std::endl;
    return 1;
  }
  QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
  QObject::connect(&input, &QSocketNotifier::activated, &app, [portal, &app] {
    std::string line;
    if (!std::getline(std::cin, line)) {
      app.quit();
      return;
    }
    if (!line.empty()) {
      portal->set(static_cast<uint>(std::stoul(line)));
      std::cout << "set " << line << std::endl;
    }
  });
  std::cout << "ready" << std::endl;
  return QCoreApplication::exec();
}

#include "fake_portal.moc"
