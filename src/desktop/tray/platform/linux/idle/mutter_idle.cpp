#include "tray/platform/linux/idle/mutter_idle.h"

#include <QDBusMessage>
#include <QDBusReply>

#include <atomic>

#include "util/logging.h"

namespace shiye::desktop {
namespace {

const QString kService = QStringLiteral("org.gnome.Mutter.IdleMonitor");
const QString kPath = QStringLiteral("/org/gnome/Mutter/IdleMonitor/Core");
const QString kInterface = QStringLiteral("org.gnome.Mutter.IdleMonitor");
constexpr int kTimeoutMs = 1000;

// Milliseconds since the last input, or the error text.
Result<quint64> ask(const QDBusConnection& bus) {
  const auto call =
      QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("GetIdletime"));
  const QDBusReply<quint64> reply = bus.call(call, QDBus::Block, kTimeoutMs);
  if (!reply.isValid()) {
    return fail(reply.error().message().toStdString());
  }
  return reply.value();
}

// Each object has a connection of its own: several may live in one process
// (tests), and none shares the GUI thread's.
QString connection_name() {
  static std::atomic<int> next{0};
  return QStringLiteral("shiye-idle-%1").arg(next++);
}

}  // namespace

Result<std::unique_ptr<MutterIdleTime>> MutterIdleTime::connect(const QString& bus_address) {
  const QString name = connection_name();
  QDBusConnection bus = bus_address.isEmpty()
                            ? QDBusConnection::connectToBus(QDBusConnection::SessionBus, name)
                            : QDBusConnection::connectToBus(bus_address, name);
  if (!bus.isConnected()) {
    QDBusConnection::disconnectFromBus(name);
    return fail("无法连接会话总线");
  }
  if (const auto first = ask(bus); !first.ok()) {
    QDBusConnection::disconnectFromBus(name);
    return fail("没有 GNOME 空闲监视器（" + first.error() + "）");
  }
  return std::make_unique<MutterIdleTime>(PrivateTag{}, bus);
}

MutterIdleTime::MutterIdleTime(PrivateTag, QDBusConnection bus) : bus_(std::move(bus)) {}

MutterIdleTime::~MutterIdleTime() {
  const QString name = bus_.name();
  bus_ = QDBusConnection(QString());
  QDBusConnection::disconnectFromBus(name);
}

double MutterIdleTime::seconds_since_last_input() {
  const auto idle_ms = ask(bus_);
  if (!idle_ms.ok()) {
    if (!warned_) {
      warned_ = true;
      log_lib()->warn("查询 GNOME 空闲时间失败（{}），按 0 计", idle_ms.error());
    }
    return 0;
  }
  return static_cast<double>(*idle_ms) / 1000.0;
}

}  // namespace shiye::desktop
