/*
 * Checks how a parsed shortcut is written as a portal trigger, and how PortalShortcut binds it,
 * reports presses and recovers when the portal restarts. The fixture gives each test a session bus
 * of its own and runs fake_portal on it as a child process. Tests steer that child through its
 * arguments and standard input, and read its standard output to see what was bound. Messages cross
 * the bus asynchronously, so the tests wait for a condition before they check the result.
 */
#include <string>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QProcess>
#include <QProcessEnvironment>

#include "desktop_support.h"
#include "hotkey/shortcut.h"
#include "tray/platform/linux/shortcut/portal_shortcut.h"

namespace shiye::desktop {
namespace {

using testing::wait_until;

TEST(PortalTriggerTest, ShortcutsAreWrittenAsTheDesktopsShortcutTexts) {
  // Super becomes LOGO and Enter becomes Return, while the letter and space stay in lower case and
  // F5 and Up keep their capitals.
  struct Case {
    const char* shortcut;
    const char* trigger;
  } cases[] = {
      {"Ctrl+Alt+Space", "CTRL+ALT+space"},
      {"ctrl+shift+k", "CTRL+SHIFT+k"},
      {"Super+1", "LOGO+1"},
      {"Alt+F5", "ALT+F5"},
      {"Ctrl+Up", "CTRL+Up"},
      {"Ctrl+Alt+Shift+Super+Enter", "CTRL+ALT+SHIFT+LOGO+Return"},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_shortcut(c.shortcut);
    ASSERT_TRUE(parsed.ok()) << c.shortcut;
    EXPECT_EQ(portal_trigger(*parsed).toStdString(), c.trigger) << c.shortcut;
  }
}

// A session bus of the test's own, and the stand-in portal on it.
class PortalShortcutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    bus_ = testing::PrivateSessionBus::start(why);
    if (!bus_) {
      GTEST_SKIP() << why;
    }
    address_ = bus_->address();
  }

  // GoogleTest runs this even when SetUp skipped, so stop_portal has to cope with a process that
  // was not started.
  void TearDown() override {
    stop_portal();
    // Qt keeps connections by name. Without this, the next test's bus() would get back the old
    // connection, to a bus that is gone.
    QDBusConnection::disconnectFromBus(QStringLiteral("portal-test"));
  }

  void start_portal(QStringList arguments = {QStringLiteral("--shortcuts")}) {
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address_);
    portal_.setProcessEnvironment(env);
    // Output of an earlier run must not count: a stale "ready" or "bound" line would end a wait
    // after a restart too early.
    portal_output_.clear();
    portal_.start(QCoreApplication::applicationDirPath() + QStringLiteral("/fake_portal"),
                  arguments);
    ASSERT_TRUE(portal_.waitForStarted(5000));
    ASSERT_TRUE(wait_until([&] { return portal_printed("ready"); }));
  }

  // Presses the bound shortcut, as the desktop does on its keys.
  void press() {
    portal_.write("activate\n");
    portal_.waitForBytesWritten(5000);
  }

  void stop_portal() {
    if (portal_.state() != QProcess::NotRunning) {
      // Killed rather than asked to quit, so the portal drops off the bus as in a crash. Waiting
      // for the end lets the same QProcess be started again.
      portal_.kill();
      portal_.waitForFinished();
    }
  }

  bool portal_printed(const QByteArray& text, int times = 1) {
    // Reading drains the process, so the text is gathered here and the count covers everything
    // since the last start_portal.
    portal_output_ += portal_.readAllStandardOutput();
    return portal_output_.count(text) >= times;
  }

  QDBusConnection bus() {
    return QDBusConnection::connectToBus(address_, QStringLiteral("portal-test"));
  }

  std::unique_ptr<testing::PrivateSessionBus> bus_;
  QString address_;
  QProcess portal_;
  QByteArray portal_output_;
};

TEST_F(PortalShortcutTest, NoPortalNoOffer) {
  PortalShortcut shortcut(bus());
  EXPECT_FALSE(shortcut.offered());
}

// A desktop may say yes and bind nothing (a portal backend outside its own
// desktop does): the person is told to bind the command instead.
TEST_F(PortalShortcutTest, AYesThatBindsNothingIsNotTakenForABinding) {
  start_portal({QStringLiteral("--shortcuts"), QStringLiteral("--bind-nothing")});
  PortalShortcut shortcut(bus());
  shortcut.bind(QStringLiteral("CTRL+ALT+space"));
  ASSERT_TRUE(wait_until([&] { return shortcut.state() != "绑定中"; }));
  EXPECT_EQ(shortcut.state(),
            "桌面没有绑定快捷键，请在桌面的键盘设置中把 shiye --toggle 设为快捷键");
}

TEST_F(PortalShortcutTest, BindsThePressesToggleAndAReturningPortalBindsAgain) {
  start_portal();
  PortalShortcut shortcut(bus());
  ASSERT_TRUE(shortcut.offered());
  int presses = 0;
  QObject::connect(&shortcut, &PortalShortcut::activated, [&] { ++presses; });

  shortcut.bind(QStringLiteral("CTRL+ALT+space"));
  ASSERT_TRUE(wait_until([&] { return portal_printed("bound toggle-window CTRL+ALT+space"); }))
      << portal_output_.toStdString();
  ASSERT_TRUE(wait_until([&] { return shortcut.state() == "已绑定：CTRL+ALT+space"; }))
      << shortcut.state().toStdString();

  press();
  ASSERT_TRUE(wait_until([&] { return presses == 1; })) << portal_output_.toStdString();

  // A changed shortcut is bound in the same session.
  shortcut.bind(QStringLiteral("CTRL+SHIFT+k"));
  ASSERT_TRUE(wait_until([&] { return shortcut.state() == "已绑定：CTRL+SHIFT+k"; }));
  EXPECT_TRUE(portal_printed("bound toggle-window CTRL+SHIFT+k"));
  // Two binds were made so far, one for each shortcut, so a third "bound" line would mean that a
  // change binds more than once.
  EXPECT_FALSE(portal_printed("bound toggle-window", 3));

  // The desktop restarts its portal: the app waits, then binds again on its own.
  stop_portal();
  ASSERT_TRUE(wait_until([&] { return shortcut.state() == "桌面门户已退出，等待它回来"; }));
  start_portal();
  ASSERT_TRUE(wait_until([&] { return portal_printed("bound toggle-window CTRL+SHIFT+k"); }))
      << portal_output_.toStdString();
  ASSERT_TRUE(wait_until([&] { return shortcut.state() == "已绑定：CTRL+SHIFT+k"; }));
  press();
  // The count goes on from the first press, so 2 shows that the signal still arrives after the
  // restart.
  ASSERT_TRUE(wait_until([&] { return presses == 2; }));
}

}  // namespace
}  // namespace shiye::desktop
