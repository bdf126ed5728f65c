#include "tray/platform/linux/shortcut/x11_hotkey.h"

#include <array>
#include <cstdlib>
#include <memory>
#include <string>

#include <QtGui/qguiapplication_platform.h>
#include <QCoreApplication>
#include <QGuiApplication>

#include <xcb/xcb.h>

#include "tray/platform/linux/session/xlib_display.h"
#include "tray/platform/linux/shortcut/x11_keys.h"

namespace shiye::desktop {
namespace {

constexpr std::uint8_t kBadAccess = 10;

// Replies and errors from xcb are malloc'ed and owned by the caller.
struct FreeDeleter {
  void operator()(void* pointer) const noexcept { std::free(pointer); }
};
template <class T>
using XcbPtr = std::unique_ptr<T, FreeDeleter>;

// The root window of the screen Qt opened: Xlib's default screen when Qt
// has an Xlib display, else the first screen of the connection.
std::uint32_t root_window_of(Display* display, xcb_connection_t* connection) {
  if (display != nullptr) {
    return default_root_window(display);
  }
  return xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
}

}  // namespace

std::optional<std::uint8_t> keycode_for_keysym(xcb_connection_t* connection, std::uint32_t keysym) {
  const xcb_setup_t* setup = xcb_get_setup(connection);
  const std::uint8_t min_keycode = setup->min_keycode;
  const std::uint8_t max_keycode = setup->max_keycode;
  const XcbPtr<xcb_get_keyboard_mapping_reply_t> reply(xcb_get_keyboard_mapping_reply(
      connection,
      xcb_get_keyboard_mapping(connection, min_keycode,
                               static_cast<std::uint8_t>(max_keycode - min_keycode + 1)),
      nullptr));
  if (!reply) {
    return std::nullopt;
  }
  const int per_keycode = reply->keysyms_per_keycode;
  const int count = xcb_get_keyboard_mapping_keysyms_length(reply.get());
  const xcb_keysym_t* keysyms = xcb_get_keyboard_mapping_keysyms(reply.get());
  // Column by column: a key that has the symbol unshifted wins over one that
  // needs Shift or another level for it.
  for (int column = 0; column < per_keycode; ++column) {
    for (int index = column; index < count; index += per_keycode) {
      if (keysyms[index] == keysym) {
        return static_cast<std::uint8_t>(min_keycode + index / per_keycode);
      }
    }
  }
  return std::nullopt;
}

X11HotkeyService::X11HotkeyService(std::function<void()> on_press)
    : on_press_(std::move(on_press)) {
  if (qGuiApp != nullptr && QGuiApplication::platformName() == QLatin1String("xcb")) {
    if (auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>()) {
      connection_ = x11->connection();
      if (connection_ != nullptr) {
        root_ = root_window_of(x11->display(), connection_);
      }
    }
  }
  if (connection_ != nullptr) {
    QCoreApplication::instance()->installNativeEventFilter(this);
    filter_installed_ = true;
  }
}

X11HotkeyService::~X11HotkeyService() {
  // Ungrabbing can only fail when the connection is gone, and then the
  // grabs are gone with it.
  (void)unregister_all();
  if (filter_installed_ && QCoreApplication::instance() != nullptr) {
    QCoreApplication::instance()->removeNativeEventFilter(this);
  }
}

Status X11HotkeyService::ungrab(const Grab& grab) {
  std::array<xcb_void_cookie_t, 4> cookies{};
  const auto variants = lock_variants(grab.modifiers);
  for (std::size_t i = 0; i < variants.size(); ++i) {
    cookies[i] = xcb_ungrab_key_checked(connection_, grab.keycode, root_, variants[i]);
  }
  std::uint8_t error_code = 0;
  // Checking each request waits for the server, so once this returns
  // another client can take the combination.
  for (const auto cookie : cookies) {
    const XcbPtr<xcb_generic_error_t> error(xcb_request_check(connection_, cookie));
    if (error && error_code == 0) {
      error_code = error->error_code;
    }
  }
  if (error_code != 0) {
    return fail("取消全局快捷键失败（X 错误码 " + std::to_string(error_code) + "）");
  }
  return {};
}

Status X11HotkeyService::unregister_all() {
  held_keycode_.reset();
  last_release_.reset();
  if (connection_ == nullptr) {
    return {};
  }
  Status result;
  for (const auto& grab : grabs_) {
    auto status = ungrab(grab);
    if (!status.ok() && result.ok()) {
      result = std::move(status);
    }
  }
  grabs_.clear();
  return result;
}

Status X11HotkeyService::register_shortcut(const Shortcut& shortcut) {
  if (connection_ == nullptr) {
    return fail(std::string(kNoGlobalHotkeyText));
  }
  SHIYE_ASSIGN(const X11KeyGrab key, x11_key_grab(shortcut));
  const auto keycode = keycode_for_keysym(connection_, key.keysym);
  if (!keycode) {
    return fail("当前键盘布局中没有快捷键的按键：" + to_string(shortcut));
  }
  for (const auto& grab : grabs_) {
    if (grab.keycode == *keycode && grab.modifiers == key.modifiers) {
      return {};  // Already ours; grabbing again would change nothing.
    }
  }

  // Owner events off: while one of our own windows has the focus the key
  // still reaches the root window grab instead of that window.
  const auto variants = lock_variants(key.modifiers);
  std::array<xcb_void_cookie_t, 4> cookies{};
  for (std::size_t i = 0; i < variants.size(); ++i) {
    cookies[i] = xcb_grab_key_checked(connection_, 0, root_, variants[i], *keycode,
                                      XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
  }
  std::uint8_t error_code = 0;
  std::vector<std::uint16_t> granted;
  for (std::size_t i = 0; i < cookies.size(); ++i) {
    const XcbPtr<xcb_generic_error_t> error(xcb_request_check(connection_, cookies[i]));
    if (!error) {
      granted.push_back(variants[i]);
    } else if (error_code == 0) {
      error_code = error->error_code;
    }
  }
  if (error_code != 0) {
    // All or nothing: a half-grabbed shortcut would work only in some lock
    // states and would block the other program in the rest.
    std::vector<xcb_void_cookie_t> undo;
    for (const auto mask : granted) {
      undo.push_back(xcb_ungrab_key_checked(connection_, *keycode, root_, mask));
    }
    for (const auto cookie : undo) {
      const XcbPtr<xcb_generic_error_t> ignored(xcb_request_check(connection_, cookie));
    }
    if (error_code == kBadAccess) {
      return fail(std::string(kHotkeyTakenText) + to_string(shortcut));
    }
    return fail("注册全局快捷键失败（X 错误码 " + std::to_string(error_code) + "）：" +
                to_string(shortcut));
  }
  grabs_.push_back(Grab{*keycode, key.modifiers});
  return {};
}

bool X11HotkeyService::is_grabbed_key(std::uint8_t keycode) const {
  for (const auto& grab : grabs_) {
    if (grab.keycode == keycode) {
      return true;
    }
  }
  return false;
}

bool X11HotkeyService::on_key_press(std::uint8_t keycode, std::uint16_t state, std::uint32_t time) {
  if (!is_grabbed_key(keycode)) {
    return false;
  }
  // Repeats are recognised before the modifiers are compared: the user may
  // let go of a modifier first while the key keeps repeating.
  if (held_keycode_ == keycode) {
    return true;
  }
  if (last_release_ && last_release_->keycode == keycode && last_release_->time == time) {
    held_keycode_ = keycode;
    return true;
  }
  const auto modifiers = static_cast<std::uint16_t>(state & kAllModifierBits & ~kIgnoredLockBits);
  bool matches = false;
  for (const auto& grab : grabs_) {
    matches = matches || (grab.keycode == keycode && grab.modifiers == modifiers);
  }
  if (!matches) {
    return false;
  }
  held_keycode_ = keycode;
  // Last: the handler may register another shortcut, which changes grabs_.
  if (on_press_) {
    on_press_();
  }
  return true;
}

bool X11HotkeyService::on_key_release(std::uint8_t keycode, std::uint32_t time) {
  if (!is_grabbed_key(keycode)) {
    return false;
  }
  // The release ends the hold whatever modifiers are still down: the grab
  // that the press activated reports it to us in any case.
  if (held_keycode_ == keycode) {
    held_keycode_.reset();
  }
  last_release_ = Release{keycode, time};
  return true;
}

bool X11HotkeyService::nativeEventFilter(const QByteArray& event_type, void* message,
                                         qintptr* /*result*/) {
  if (grabs_.empty() || event_type != "xcb_generic_event_t") {
    return false;
  }
  const auto* event = static_cast<const xcb_generic_event_t*>(message);
  // The high bit marks an event another client sent with SendEvent: anyone
  // could forge those, so only the server's own key events count.
  const std::uint8_t type = event->response_type;
  if (type != XCB_KEY_PRESS && type != XCB_KEY_RELEASE) {
    return false;
  }
  const auto* key = reinterpret_cast<const xcb_key_press_event_t*>(event);
  if (key->event != root_) {
    return false;
  }
  if (type == XCB_KEY_PRESS) {
    return on_key_press(key->detail, key->state, key->time);
  }
  return on_key_release(key->detail, key->time);
}

}  // namespace shiye::desktop
