#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "util/result.h"

namespace shiye {

// Writes `text` to `temp` (a fresh file with exactly `mode`), flushes it to
// disk and renames it over `target`, so readers see either the old or the new
// content, never a torn one. If the rename fails the temporary file is left in
// place and `target` is untouched. Errors are the system's error text.
Status write_file_atomically(const std::filesystem::path& target, const std::filesystem::path& temp,
                             std::string_view text, std::filesystem::perms mode);

// The whole content of a file as bytes, or the system's error text.
// Creates or truncates the file (mode 0666 before the umask) and writes the
// text; the error is the system's text, including a failure reported at close.
Status write_file(const std::filesystem::path& file, std::string_view text);

Result<std::string> read_file(const std::filesystem::path& file);

// Creates `dir` and every missing parent. Folders created here get mode 0700
// (owner only); folders that already exist keep their mode.
Status create_owner_only_directories(const std::filesystem::path& dir);

// The system's text for an errno value.
std::string system_error_text(int errno_value);

}  // namespace shiye
