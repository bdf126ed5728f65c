#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QProcess>
#include <QThread>

#include "desktop_support.h"
#include "tray/platform/linux/idle/mutter_idle.h"

namespace shiye::desktop {
namespace {

// GNOME's idle monitor as far as the app asks it.
class FakeIdleMonitor : public QDBusAbstractAdaptor {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.gnome.Mutter.IdleMonitor")

 public:
  explicit FakeIdleMonitor(QObject* parent) : QDBusAbstractAdaptor(parent) {}
  std::atomic<quint64> idle_ms{0};

 public Q_SLOTS:
  quint64 GetIdletime() { return idle_ms; }
};

// A session bus of the test's own, and the monitor served from a thread of
// its own: the source asks with a blocking call, as it does from the idle
// loop, and the test's thread must not be the one to answer.
class MutterIdleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    bus_ = testing::PrivateSessionBus::start(why);
    if (!bus_) {
      GTEST_SKIP() << why;
    }
    address_ = bus_->address();
    service_thread_.start();
  }

  void TearDown() override {
    stop_monitor();
    service_thread_.quit();
    service_thread_.wait();
  }

  void start_monitor() {
    root_ = std::make_unique<QObject>();
    monitor_ = new FakeIdleMonitor(root_.get());  // owned by root_
    root_->moveToThread(&service_thread_);
    auto bus = QDBusConnection::connectToBus(address_, QStringLiteral("fake-mutter"));
    ASSERT_TRUE(
        bus.registerObject(QStringLiteral("/org/gnome/Mutter/IdleMonitor/Core"), root_.get()));
    ASSERT_TRUE(bus.registerService(QStringLiteral("org.gnome.Mutter.IdleMonitor")));
  }

  void stop_monitor() {
    if (root_) {
      QDBusConnection::disconnectFromBus(QStringLiteral("fake-mutter"));
      QObject* root = root_.release();
      QMetaObject::invokeMethod(
          root, [root] { delete root; }, Qt::BlockingQueuedConnection);
      monitor_ = nullptr;
    }
  }

  // As the idle loop asks: from a thread that is not Qt's.
  static double ask_from_worker(IdleTime& idle) {
    double seconds = -1;
    std::thread worker([&] { seconds = idle.seconds_since_last_input(); });
    worker.join();
    return seconds;
  }

  std::unique_ptr<testing::PrivateSessionBus> bus_;
  QString address_;
  QThread service_thread_;
  std::unique_ptr<QObject> root_;
  FakeIdleMonitor* monitor_ = nullptr;
};

TEST_F(MutterIdleTest, WithoutAMonitorThereIsNoSource) {
  const auto idle = MutterIdleTime::connect(address_);
  ASSERT_FALSE(idle.ok());
  EXPECT_NE(idle.error().find("没有 GNOME 空闲监视器"), std::string::npos) << idle.error();
}

TEST_F(MutterIdleTest, ReadsTheMonitorsMillisecondsAndCountsALostMonitorAsNotIdle) {
  start_monitor();
  auto idle = MutterIdleTime::connect(address_);
  ASSERT_TRUE(idle.ok()) << idle.error();
  struct Case {
    quint64 idle_ms;
    double seconds;
  } cases[] = {{0, 0.0}, {1500, 1.5}, {600000, 600.0}, {40, 0.04}};
  for (const auto& c : cases) {
    monitor_->idle_ms = c.idle_ms;
    EXPECT_DOUBLE_EQ(ask_from_worker(**idle), c.seconds) << c.idle_ms;
  }
  // The monitor goes away (the compositor restarts): not idle, no hang.
  stop_monitor();
  EXPECT_EQ(ask_from_worker(**idle), 0.0);
}

}  // namespace
}  // namespace shiye::desktop

#include "mutter_idle_test.moc"
