#pragma once

#include <optional>
#include <string>

#include "platform/clipboard.h"

namespace shiye {

// The hash the capture loop compares for this clipboard content: of the
// trimmed text, or the one the shell gave for a text over the cap. None for
// no text, blank text or content marked secret.
std::optional<std::string> clipboard_content_hash(const ClipboardSnapshot::Content& content);

}  // namespace shiye
