#pragma once

#include <filesystem>
#include <optional>

#include "util/result.h"

namespace shiye {

// The user's standard folders, each absent when the platform has none.
struct Paths {
  std::optional<std::filesystem::path> documents;
  std::optional<std::filesystem::path> home;
};

// The standard folders of the current user, from the environment. On Linux
// the Documents folder is the XDG user directory DOCUMENTS
// ($XDG_CONFIG_HOME/user-dirs.dirs), else $HOME/Documents; home is $HOME.
Paths platform_paths();

// The per-user application data folder: $XDG_CONFIG_HOME/com.shiye.desktop,
// with XDG_CONFIG_HOME defaulting to $HOME/.config. Fails with
// "无法获取数据目录" when neither variable gives a folder.
Result<std::filesystem::path> data_dir();

// Creates the data folder and its missing parents. The folder holds the API
// key and the clipboard history, so it is made owner-only (0700), also when
// it already exists and belongs to the current user.
Status create_data_dir(const std::filesystem::path& dir);

// $XDG_CONFIG_HOME, or $HOME/.config; none when neither is usable.
std::optional<std::filesystem::path> config_home();

}  // namespace shiye
