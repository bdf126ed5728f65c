#pragma once

#include <cstddef>
#include <string_view>

namespace shiye {

// The longest text kept as one entry: 1 MiB of UTF-8, counted on the trimmed
// text as it would be stored. Outside input beyond it (a program that fills
// the clipboard, a script's add_entry) is refused whole, never cut: a cut
// entry is a text nobody wrote, and a few such texts would make the journal,
// its indexes and every search over them slow.
inline constexpr std::size_t kMaxEntryBytes = 1024 * 1024;

// The error of a command given a longer text.
inline constexpr std::string_view kEntryTooLongText = "内容过长（超过 1 MiB）";

}  // namespace shiye
