#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QAbstractNativeEventFilter>

#include "hotkey/shortcut.h"
#include "platform/hotkey_service.h"
#include "util/result.h"

// xcb's own declaration of the type, as Qt's headers spell it.
struct xcb_connection_t;

namespace shiye::desktop {

// Error of every registration when the session is not an X11 one (Wayland
// has no way for a client to grab a key system-wide).
inline constexpr std::string_view kNoGlobalHotkeyText = "当前会话不支持全局快捷键（仅 X11 可用）";
// Start of the error when another client already grabbed the combination.
inline constexpr std::string_view kHotkeyTakenText = "快捷键已被其他程序占用：";

// The global shortcut on X11: passive key grabs on the root window through
// the application's own X connection, presses picked out of the event
// stream by a native event filter.
//
// Construct, use and destroy it on the GUI thread, after the QGuiApplication
// exists: it shares that thread's connection, and `on_press` runs there, once
// per press of a registered shortcut (releases and auto-repeat are not
// reported).
class X11HotkeyService final : public HotkeyService, public QAbstractNativeEventFilter {
 public:
  explicit X11HotkeyService(std::function<void()> on_press);
  ~X11HotkeyService() override;
  X11HotkeyService(const X11HotkeyService&) = delete;
  X11HotkeyService& operator=(const X11HotkeyService&) = delete;

  Status unregister_all() override;
  // Grabs the shortcut with and without NumLock and CapsLock. Fails, with
  // nothing grabbed, when another client holds any of these combinations.
  Status register_shortcut(const Shortcut& shortcut) override;

  // Sees every event of the application's X connection; consumes the key
  // events of the grabbed keys on the root window.
  bool nativeEventFilter(const QByteArray& event_type, void* message, qintptr* result) override;

 private:
  struct Grab {
    std::uint8_t keycode = 0;
    std::uint16_t modifiers = 0;
  };
  struct Release {
    std::uint8_t keycode = 0;
    std::uint32_t time = 0;
  };

  bool is_grabbed_key(std::uint8_t keycode) const;
  bool on_key_press(std::uint8_t keycode, std::uint16_t state, std::uint32_t time);
  bool on_key_release(std::uint8_t keycode, std::uint32_t time);
  // Ungrabs every lock variant of `grab` and waits for the server.
  Status ungrab(const Grab& grab);

  std::function<void()> on_press_;
  xcb_connection_t* connection_ = nullptr;  // Qt's; null outside X11
  std::uint32_t root_ = 0;
  std::vector<Grab> grabs_;
  // The grabbed key being held down, if any: further presses are repeats.
  std::optional<std::uint8_t> held_keycode_;
  // Without detectable auto-repeat the server reports a repeat as a release
  // and a press with the same timestamp.
  std::optional<Release> last_release_;
  bool filter_installed_ = false;
};

// The keycode that carries `keysym` in the server's current keyboard map,
// preferring the lowest shift level (as XKeysymToKeycode does).
std::optional<std::uint8_t> keycode_for_keysym(xcb_connection_t* connection, std::uint32_t keysym);

}  // namespace shiye::desktop
