/*
 * Replaces the registered shortcut, parsing before unregistering because nothing here restores the
 * old registrations once they are dropped.
 */
#include "platform/apply_hotkey.h"

#include <string>

#include "hotkey/shortcut.h"

namespace shiye {

Status apply_hotkey(HotkeyService& service, std::string_view text) {
  auto shortcut = parse_shortcut(text);
  if (!shortcut.ok()) {
    return fail("快捷键解析失败: " + shortcut.error());
  }
  SHIYE_TRY(service.unregister_all());
  return service.register_shortcut(*shortcut);
}

}  // namespace shiye
