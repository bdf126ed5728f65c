#pragma once

#include <string_view>

#include "platform/hotkey_service.h"
#include "util/result.h"

namespace shiye {

// Parses the shortcut text, drops every registration of this program and
// registers the new shortcut. A text that does not parse changes nothing.
Status apply_hotkey(HotkeyService& service, std::string_view text);

}  // namespace shiye
