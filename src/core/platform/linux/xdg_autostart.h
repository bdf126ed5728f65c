#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "platform/launch_at_login.h"

namespace shiye {

// Launch at login through an XDG autostart entry,
// <autostart dir>/com.shiye.desktop.desktop, which desktop sessions start
// when the user logs in.
class XdgAutostart final : public LaunchAtLogin {
 public:
  XdgAutostart(std::filesystem::path autostart_dir, std::filesystem::path executable);

  // Writes the entry atomically (mode 0644), creating the folder if needed.
  // An executable in a build folder still gets its entry (the user asked for
  // it), with a warning in the log: the entry breaks when the folder goes.
  Status enable() override;
  // Removes the entry; an entry that is not there counts as removed.
  Status disable() override;
  bool is_enabled() const override;

  std::filesystem::path entry_path() const;

 private:
  std::filesystem::path dir_;
  std::filesystem::path executable_;
};

// The Desktop Entry text that starts `executable`.
Result<std::string> autostart_entry_text(const std::filesystem::path& executable);

// One argument of an Exec key, quoted where the Desktop Entry rules require
// it. The result still needs the string escaping of the key's value.
std::string quote_exec_argument(const std::string& argument);

// Whether `executable` lies in a CMake build folder rather than an installed
// tree.
bool in_build_folder(const std::filesystem::path& executable);

// $XDG_CONFIG_HOME/autostart (default ~/.config/autostart), starting the
// `shiye` executable that lies next to the running program (for an installed
// program, its installed path).
std::unique_ptr<LaunchAtLogin> make_xdg_autostart();

}  // namespace shiye
