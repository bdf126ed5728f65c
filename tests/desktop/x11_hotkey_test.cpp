#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QStandardPaths>
#include <QWindow>

#include "desktop_support.h"
#include "hotkey/shortcut.h"
#include "platform/apply_hotkey.h"
#include "tray/platform/linux/shortcut/x11_hotkey.h"
#include "tray/platform/linux/shortcut/x11_keys.h"

#include <xcb/xcb.h>
// Last: X.h's macros stay out of the headers above.
#include <X11/keysym.h>

namespace shiye::desktop {
namespace {

using testing::run_program;
using testing::wait_until;

constexpr std::uint16_t kCtrlAlt = kControlMask | kMod1Mask;

Shortcut parsed(const std::string& text) {
  auto shortcut = parse_shortcut(text);
  EXPECT_TRUE(shortcut.ok()) << text;
  return shortcut.ok() ? shortcut.value() : Shortcut{};
}

// A second X client, as another program on the desktop.
class OtherClient {
 public:
  OtherClient() : connection_(xcb_connect(nullptr, nullptr)) {}
  ~OtherClient() { xcb_disconnect(connection_); }
  OtherClient(const OtherClient&) = delete;
  OtherClient& operator=(const OtherClient&) = delete;

  bool ok() const { return xcb_connection_has_error(connection_) == 0; }
  xcb_connection_t* get() const { return connection_; }
  xcb_window_t root() const {
    return xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
  }

  // 0 when the server granted the grab, else the X error code (10: taken).
  int grab(std::uint8_t keycode, std::uint16_t modifiers) {
    const auto cookie = xcb_grab_key_checked(connection_, 0, root(), modifiers, keycode,
                                             XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
    xcb_generic_error_t* error = xcb_request_check(connection_, cookie);
    const int code = error != nullptr ? error->error_code : 0;
    std::free(error);
    return code;
  }
  void ungrab(std::uint8_t keycode, std::uint16_t modifiers) {
    std::free(xcb_request_check(connection_,
                                xcb_ungrab_key_checked(connection_, keycode, root(), modifiers)));
  }

 private:
  xcb_connection_t* connection_;
};

// Counts the server's presses of one key as they reach the application,
// before any other filter sees them; remembers the last press's state.
class RawPressCounter final : public QAbstractNativeEventFilter {
 public:
  explicit RawPressCounter(std::uint8_t keycode) : keycode_(keycode) {
    QCoreApplication::instance()->installNativeEventFilter(this);
  }
  ~RawPressCounter() override { QCoreApplication::instance()->removeNativeEventFilter(this); }

  bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
    if (type == "xcb_generic_event_t") {
      const auto* event = static_cast<const xcb_key_press_event_t*>(message);
      if ((event->response_type & 0x7f) == XCB_KEY_PRESS && event->detail == keycode_) {
        ++presses;
        last_state = event->state;
      }
    }
    return false;
  }

  int presses = 0;
  std::uint16_t last_state = 0;

 private:
  std::uint8_t keycode_;
};

class XvfbHotkeyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (QGuiApplication::platformName() != "xcb") {
      GTEST_SKIP() << testing::x11_unavailable_reason();
    }
    ASSERT_TRUE(other_.ok());
    const auto space = keycode_for_keysym(other_.get(), XK_space);
    ASSERT_TRUE(space.has_value());
    space_ = *space;
  }

  void require_xdotool() {
    if (QStandardPaths::findExecutable("xdotool").isEmpty()) {
      GTEST_SKIP() << "没有找到 xdotool";
    }
  }

  // Types keys with xdotool ("key", "keydown" or "keyup").
  static void xdotool(const QString& action, const QString& keys) {
    ASSERT_EQ(run_program("xdotool", {action, keys}), 0)
        << action.toStdString() << " " << keys.toStdString();
  }

  OtherClient other_;
  std::uint8_t space_ = 0;
};

// Key events reach the application in the order the server sent them, so
// once a later marker shortcut has been seen every event before it has been
// handled: the count is final, with no timing involved. (Not Ctrl+Alt+F<n>:
// the server's keymap turns that into a console switch, never delivered.)
class Marker {
 public:
  Marker() : service_([this] { ++seen_; }) {
    const auto status = service_.register_shortcut(parsed("Control+Shift+M"));
    EXPECT_TRUE(status.ok()) << status.error();
  }
  void pass() {
    const int expected = seen_ + 1;
    ASSERT_EQ(run_program("xdotool", {"key", "ctrl+shift+m"}), 0);
    ASSERT_TRUE(wait_until([&] { return seen_ == expected; }));
  }

 private:
  int seen_ = 0;
  X11HotkeyService service_;
};

TEST_F(XvfbHotkeyTest, EachKeystrokeCallsOnPressOnceInEveryLockState) {
  require_xdotool();
  int pressed = 0;
  X11HotkeyService service([&] { ++pressed; });
  const auto status = apply_hotkey(service, "CommandOrControl+Alt+Space");
  ASSERT_TRUE(status.ok()) << status.error();
  Marker marker;
  RawPressCounter raw(space_);

  struct Step {
    const char* toggle;  // lock key pressed before the keystroke
    std::uint16_t locks;
  } steps[] = {
      {nullptr, 0},
      {"Num_Lock", kMod2Mask},
      {"Caps_Lock", kMod2Mask | kLockMask},
      {"Num_Lock", kLockMask},
      {"Caps_Lock", 0},
  };
  int expected = 0;
  for (const auto& step : steps) {
    SCOPED_TRACE(step.locks);
    if (step.toggle != nullptr) {
      xdotool("key", step.toggle);
    }
    xdotool("key", "ctrl+alt+space");
    marker.pass();
    ++expected;
    EXPECT_EQ(pressed, expected);
    // The server really had these locks on.
    EXPECT_EQ(raw.last_state & kIgnoredLockBits, step.locks);
  }
}

TEST_F(XvfbHotkeyTest, HeldKeyWithAutoRepeatCallsOnPressOnce) {
  require_xdotool();
  int pressed = 0;
  X11HotkeyService service([&] { ++pressed; });
  ASSERT_TRUE(service.register_shortcut(parsed("Ctrl+Alt+Space")).ok());
  Marker marker;
  RawPressCounter raw(space_);

  xdotool("keydown", "ctrl+alt+space");
  // Held until the server has repeated the key a few times.
  ASSERT_TRUE(wait_until([&] { return raw.presses >= 4; }));
  xdotool("keyup", "ctrl+alt+space");
  marker.pass();
  EXPECT_EQ(pressed, 1);
  EXPECT_GE(raw.presses, 4);

  // The next keystroke counts again.
  xdotool("key", "ctrl+alt+space");
  marker.pass();
  EXPECT_EQ(pressed, 2);
}

// The shortcut hides the window the user is typing in, so a press must
// reach the grab while one of our own windows has the keyboard focus.
TEST_F(XvfbHotkeyTest, PressWhileOurWindowHasFocusStillCounts) {
  require_xdotool();
  int pressed = 0;
  X11HotkeyService service([&] { ++pressed; });
  ASSERT_TRUE(service.register_shortcut(parsed("Ctrl+Alt+Space")).ok());
  Marker marker;
  QWindow window;
  window.resize(200, 100);
  window.show();
  window.requestActivate();
  ASSERT_TRUE(wait_until([&] { return window.isActive(); }));

  xdotool("key", "ctrl+alt+space");
  marker.pass();
  EXPECT_EQ(pressed, 1);
}

// Auto-repeat arrives as release+press pairs with one timestamp, or (with
// detectable auto-repeat) as presses without releases; both are one press.
TEST_F(XvfbHotkeyTest, RepeatsInEitherFormAreOnePress) {
  struct Event {
    bool press = true;
    std::uint32_t time = 0;
    std::uint16_t state = kCtrlAlt;
    int keycode_offset = 0;
    bool other_window = false;
    bool sent = false;
  };
  auto press = [](std::uint32_t time, std::uint16_t state = kCtrlAlt) {
    return Event{true, time, state};
  };
  auto release = [](std::uint32_t time, std::uint16_t state = kCtrlAlt) {
    return Event{false, time, state};
  };
  struct Case {
    const char* name;
    std::vector<Event> events;
    int calls;
  } cases[] = {
      {"two keystrokes", {press(100), release(150), press(300), release(350)}, 2},
      {"release and press pairs",
       {press(100), release(600), press(600), release(640), press(640), release(700)},
       1},
      {"presses without releases", {press(100), press(600), press(640), release(700)}, 1},
      {"repeats after a modifier was let go",
       {press(100), release(600, kMod1Mask), press(600, kMod1Mask), release(700, 0)},
       1},
      {"new keystroke after repeats",
       {press(100), release(600), press(600), release(700), press(900), release(950)},
       2},
      {"lock and group bits are ignored",
       {press(100, kCtrlAlt | kMod2Mask | kLockMask | (1U << 13)), release(150)},
       1},
      {"other modifiers", {press(100, kControlMask), press(200, kCtrlAlt | kShiftMask)}, 0},
      {"release alone", {release(100)}, 0},
      {"other key", {Event{true, 100, kCtrlAlt, 1}}, 0},
      {"other window", {Event{true, 100, kCtrlAlt, 0, true}}, 0},
      {"sent by a client", {Event{true, 100, kCtrlAlt, 0, false, true}}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int pressed = 0;
    X11HotkeyService service([&] { ++pressed; });
    ASSERT_TRUE(service.register_shortcut(parsed("Ctrl+Alt+Space")).ok());
    for (const auto& e : c.events) {
      xcb_key_press_event_t event{};
      event.response_type = static_cast<std::uint8_t>((e.press ? XCB_KEY_PRESS : XCB_KEY_RELEASE) |
                                                      (e.sent ? 0x80 : 0));
      event.detail = static_cast<std::uint8_t>(space_ + e.keycode_offset);
      event.time = e.time;
      event.root = other_.root();
      event.event = e.other_window ? other_.root() + 1 : other_.root();
      event.state = e.state;
      service.nativeEventFilter("xcb_generic_event_t", &event, nullptr);
    }
    EXPECT_EQ(pressed, c.calls);
  }
}

TEST_F(XvfbHotkeyTest, CombinationHeldByAnotherClientFailsAndGrabsNothing) {
  for (const auto held : lock_variants(kCtrlAlt)) {
    SCOPED_TRACE(held);
    OtherClient holder;
    ASSERT_EQ(holder.grab(space_, held), 0);

    int pressed = 0;
    X11HotkeyService service([&] { ++pressed; });
    const auto status = service.register_shortcut(parsed("CommandOrControl+Alt+Space"));
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error(), std::string(kHotkeyTakenText) + "Control+Alt+Space");

    // Every other lock state is still free: the partial grab was undone.
    OtherClient third;
    for (const auto variant : lock_variants(kCtrlAlt)) {
      if (variant != held) {
        EXPECT_EQ(third.grab(space_, variant), 0) << variant;
        third.ungrab(space_, variant);
      }
    }

    // Once the other program lets go, the same service succeeds.
    holder.ungrab(space_, held);
    EXPECT_TRUE(service.register_shortcut(parsed("CommandOrControl+Alt+Space")).ok());
  }
}

TEST_F(XvfbHotkeyTest, UnregisterAndDestructionReleaseTheGrabs) {
  const auto taken = [&] {
    int granted = 0;
    for (const auto variant : lock_variants(kCtrlAlt)) {
      if (other_.grab(space_, variant) == 0) {
        ++granted;
        other_.ungrab(space_, variant);
      }
    }
    return granted == 0;
  };
  {
    X11HotkeyService service([] {});
    ASSERT_TRUE(service.register_shortcut(parsed("Ctrl+Alt+Space")).ok());
    // Registering the same shortcut again keeps it.
    ASSERT_TRUE(service.register_shortcut(parsed("Control+Alt+Space")).ok());
    EXPECT_TRUE(taken());
    ASSERT_TRUE(service.unregister_all().ok());
    EXPECT_FALSE(taken());
    // apply_hotkey drops the old shortcut before it grabs the new one.
    ASSERT_TRUE(apply_hotkey(service, "Ctrl+Alt+Space").ok());
    ASSERT_TRUE(apply_hotkey(service, "Ctrl+Alt+Space").ok());
    EXPECT_TRUE(taken());
    ASSERT_TRUE(apply_hotkey(service, "Ctrl+Shift+K").ok());
    EXPECT_FALSE(taken());
    ASSERT_TRUE(apply_hotkey(service, "Ctrl+Alt+Space").ok());
    EXPECT_TRUE(taken());
  }
  EXPECT_FALSE(taken());
}

TEST_F(XvfbHotkeyTest, KeyWithoutX11EquivalentIsRejected) {
  X11HotkeyService service([] {});
  Shortcut shortcut;
  shortcut.control = true;
  shortcut.key = "MediaPlayPause";
  const auto status = service.register_shortcut(shortcut);
  ASSERT_FALSE(status.ok());
  EXPECT_NE(status.error().find("MediaPlayPause"), std::string::npos) << status.error();
}

// Under a platform other than xcb (Wayland, here offscreen) every
// registration fails with one clear text and nothing else breaks.
TEST(HotkeyServiceTest, WithoutX11RegistrationFailsAndTheRestWorks) {
  ASSERT_NE(QGuiApplication::platformName(), "xcb");
  int pressed = 0;
  X11HotkeyService service([&] { ++pressed; });
  for (const char* text : {"CommandOrControl+Alt+Space", "Ctrl+K", "F5"}) {
    const auto status = service.register_shortcut(parsed(text));
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error(), kNoGlobalHotkeyText);
  }
  EXPECT_TRUE(service.unregister_all().ok());
  const auto applied = apply_hotkey(service, "Ctrl+Alt+Space");
  ASSERT_FALSE(applied.ok());
  EXPECT_EQ(applied.error(), kNoGlobalHotkeyText);
  EXPECT_EQ(pressed, 0);
}

}  // namespace
}  // namespace shiye::desktop
