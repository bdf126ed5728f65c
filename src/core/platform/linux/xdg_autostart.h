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

// $XDG_CONFIG_HOME/autostart (default ~/.config/autostart), starting the
// `shiye` executable that lies next to the running program.
std::unique_ptr<LaunchAtLogin> make_xdg_autostart();

}  // namespace shiye
