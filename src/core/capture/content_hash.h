#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/clipboard.h"

namespace shiye {

// The hash the capture loop compares for this clipboard content: of the
// trimmed text, or the one the shell gave for a text over the cap. None for
// no text, blank text or content marked secret. An image offer (without
// text) is named by its offer number instead (image_offer_key): its hash is
// known only once the loop has decoded it, and a caller on the GUI thread
// must not decode.
std::optional<std::string> clipboard_content_hash(const ClipboardSnapshot::Content& content);

std::string image_offer_key(std::uint64_t offer);
// The offer number of a key image_offer_key made; none for any other hash.
std::optional<std::uint64_t> offer_of_key(std::string_view key);

}  // namespace shiye
