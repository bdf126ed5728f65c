#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace shiye::fuzz {

// Stops the run at the failed check; libFuzzer reports it as a crash and keeps
// the input.
#define SHIYE_FUZZ_CHECK(condition) \
  do {                              \
    if (!(condition)) {             \
      __builtin_trap();             \
    }                               \
  } while (false)

// The length of the well-formed UTF-8 sequence (RFC 3629: shortest form, no
// surrogates, nothing above U+10FFFF) that starts at text[i], or 0 when the
// bytes there are not one. Written apart from the core's decoder so that each
// can catch a fault in the other.
inline std::size_t sequence_length(std::string_view text, std::size_t i) {
  const auto b0 = static_cast<std::uint8_t>(text[i]);
  if (b0 < 0x80) {
    return 1;
  }
  std::size_t extra = 0;
  std::uint8_t low = 0x80;
  std::uint8_t high = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    extra = 1;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    extra = 2;
    low = b0 == 0xE0 ? 0xA0 : 0x80;   // no overlong three-byte forms
    high = b0 == 0xED ? 0x9F : 0xBF;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    extra = 3;
    low = b0 == 0xF0 ? 0x90 : 0x80;   // no overlong four-byte forms
    high = b0 == 0xF4 ? 0x8F : 0xBF;  // nothing above U+10FFFF
  } else {
    return 0;
  }
  if (text.size() - i <= extra) {
    return 0;
  }
  const auto b1 = static_cast<std::uint8_t>(text[i + 1]);
  if (b1 < low || b1 > high) {
    return 0;
  }
  for (std::size_t k = 2; k <= extra; ++k) {
    const auto b = static_cast<std::uint8_t>(text[i + k]);
    if (b < 0x80 || b > 0xBF) {
      return 0;
    }
  }
  return extra + 1;
}

inline bool well_formed_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t length = sequence_length(text, i);
    if (length == 0) {
      return false;
    }
    i += length;
  }
  return true;
}

// True when `part` lies inside `whole` (an empty part anywhere within or at
// its end).
inline bool is_sub_range(std::string_view part, std::string_view whole) {
  const auto w = reinterpret_cast<std::uintptr_t>(whole.data());
  const auto p = reinterpret_cast<std::uintptr_t>(part.data());
  return p >= w && p + part.size() <= w + whole.size();
}

}  // namespace shiye::fuzz
