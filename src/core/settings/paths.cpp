#include "settings/paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <string_view>

#include "util/atomic_file.h"
#include "util/text.h"

namespace shiye {
namespace {

namespace fs = std::filesystem;

// An environment variable that is set to a non-empty value.
std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') {
    return std::nullopt;
  }
  return std::string(value);
}

// Undoes the shell quoting of one value of user-dirs.dirs: surrounding
// double quotes and backslash escapes.
std::string unquote(std::string_view value) {
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
    value = value.substr(1, value.size() - 2);
  }
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '\\' && i + 1 < value.size()) {
      ++i;
    }
    out += value[i];
  }
  return out;
}

// The folder named by a value of user-dirs.dirs: "$HOME/…" relative to
// the home folder, or an absolute path. Anything else is not understood
// by the XDG tools either and is ignored.
std::optional<fs::path> user_dir_value(const std::string& value,
                                       const std::optional<fs::path>& home) {
  constexpr std::string_view kHome = "$HOME";
  if (value.starts_with(kHome)) {
    const std::string_view rest = std::string_view(value).substr(kHome.size());
    if (!home || !(rest.empty() || rest.front() == '/')) {
      return std::nullopt;
    }
    const std::string_view relative = rest.empty() ? rest : rest.substr(1);
    return relative.empty() ? *home : *home / fs::path(relative);
  }
  if (value.starts_with('/')) {
    return fs::path(value);
  }
  return std::nullopt;
}

// The DOCUMENTS entry of user-dirs.dirs. The file is a shell fragment that
// is sourced, so a later assignment overrides an earlier one.
std::optional<fs::path> xdg_documents_dir(const std::optional<fs::path>& home) {
  const auto config = config_home();
  if (!config) {
    return std::nullopt;
  }
  const auto text = read_file(*config / "user-dirs.dirs");
  if (!text.ok()) {
    return std::nullopt;
  }
  std::optional<fs::path> found;
  std::string_view rest = text.value();
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    const std::string_view line = trim(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (line.empty() || line.front() == '#') {
      continue;
    }
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos || trim(line.substr(0, eq)) != "XDG_DOCUMENTS_DIR") {
      continue;
    }
    if (auto dir = user_dir_value(unquote(trim(line.substr(eq + 1))), home)) {
      found = std::move(dir);
    }
  }
  return found;
}

}  // namespace

std::optional<fs::path> config_home() {
  // Relative values are to be ignored: they would depend on the working
  // directory of whoever started the program.
  if (auto xdg = env("XDG_CONFIG_HOME"); xdg && xdg->front() == '/') {
    return fs::path(*xdg);
  }
  if (auto home = env("HOME")) {
    return fs::path(*home) / ".config";
  }
  return std::nullopt;
}

Paths platform_paths() {
  Paths paths;
  if (auto home = env("HOME")) {
    paths.home = fs::path(*home);
  }
  paths.documents = xdg_documents_dir(paths.home);
  if (!paths.documents && paths.home) {
    paths.documents = *paths.home / "Documents";
  }
  return paths;
}

Result<fs::path> data_dir() {
  const auto config = config_home();
  if (!config) {
    return fail("无法获取数据目录");
  }
  return *config / "com.shiye.desktop";
}

Status create_data_dir(const fs::path& dir) {
  SHIYE_TRY(create_owner_only_directories(dir));
  struct stat info {};
  if (::stat(dir.c_str(), &info) != 0) {
    return fail(system_error_text(errno));
  }
  // A folder made by an earlier version, or by hand, may be readable by
  // others. A folder of another user is not ours to change.
  if (info.st_uid == ::geteuid() && (info.st_mode & 07777) != 0700 &&
      ::chmod(dir.c_str(), 0700) != 0) {
    return fail(system_error_text(errno));
  }
  return {};
}

}  // namespace shiye
