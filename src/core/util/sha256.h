#pragma once

#include <string>
#include <string_view>

namespace shiye {

// SHA-256 of the bytes, as 64 lowercase hexadecimal characters.
std::string sha256(std::string_view bytes);

}  // namespace shiye
