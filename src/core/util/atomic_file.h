#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "util/result.h"

namespace shiye {

// How the mode of a newly written file is decided.
enum class ModeRule {
  kExact,      // exactly the requested bits (private files: settings, window state)
  kLessUmask,  // the requested bits less the process umask (documents the user shares)
};

// Writes `text` to a fresh, uniquely named temporary file in the target's
// folder, flushes it to disk and renames it over `target`, so readers see
// either the old or the new content, never a torn one, and two writers of the
// same target never share a temporary. A link planted at `target` is replaced,
// not followed. On failure the temporary is removed and `target` is untouched.
// Errors are the system's error text.
Status write_file_atomically(const std::filesystem::path& target, std::string_view text,
                             std::filesystem::perms mode, ModeRule rule = ModeRule::kExact);

// The whole content of a file as bytes, or the system's error text.
Result<std::string> read_file(const std::filesystem::path& file);

// Creates `dir` and every missing parent. Folders created here get mode 0700
// (owner only); folders that already exist keep their mode.
Status create_owner_only_directories(const std::filesystem::path& dir);

// The system's text for an errno value.
std::string system_error_text(int errno_value);

}  // namespace shiye
