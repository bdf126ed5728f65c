#pragma once

#include <string>
#include <string_view>

namespace shiye {

// Decodes a response body to UTF-8 the way browsers do: a byte-order mark
// wins, then the charset of the Content-Type, else UTF-8. Malformed bytes
// become U+FFFD. Never fails.
std::string decode_body(std::string_view bytes, std::string_view content_type);

// The charset parameter of a Content-Type value, lower-cased; empty when none.
std::string charset_of(std::string_view content_type);

}  // namespace shiye
