#include "platform/linux/xdg_autostart.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <system_error>

#include "settings/paths.h"
#include "util/atomic_file.h"
#include "util/logging.h"
#include "util/text.h"

namespace shiye {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kEntryName = "com.shiye.desktop.desktop";

// Characters that make the Desktop Entry rules require a quoted argument.
constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";

// The escapes of a Desktop Entry string value, which the reader undoes
// before it looks at the Exec quoting.
std::string escape_string_value(std::string_view value) {
  std::string out;
  for (char c : value) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace

std::string quote_exec_argument(const std::string& argument) {
  const bool needs_quotes =
      argument.empty() || argument.find_first_of(kReserved) != std::string::npos;
  std::string out;
  if (needs_quotes) {
    out += '"';
  }
  for (char c : argument) {
    if (c == '%') {
      out += "%%";  // a lone % would start a field code
      continue;
    }
    if (needs_quotes && (c == '"' || c == '`' || c == '$' || c == '\\')) {
      out += '\\';
    }
    out += c;
  }
  if (needs_quotes) {
    out += '"';
  }
  return out;
}

Result<std::string> autostart_entry_text(const fs::path& executable) {
  const std::string program = executable.string();
  // The format has no way to write these in the program name, and a
  // session would start something else than intended.
  if (program.find('=') != std::string::npos || !is_valid_utf8(program)) {
    return fail("程序路径无法写入自启动项: " + program);
  }
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=拾页\n"
         "Exec=" +
         escape_string_value(quote_exec_argument(program)) +
         "\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

bool in_build_folder(const fs::path& executable) {
  std::error_code ec;
  return fs::exists(executable.parent_path() / "CMakeCache.txt", ec);
}

XdgAutostart::XdgAutostart(fs::path autostart_dir, fs::path executable)
    : dir_(std::move(autostart_dir)), executable_(std::move(executable)) {}

fs::path XdgAutostart::entry_path() const {
  return dir_ / kEntryName;
}

Status XdgAutostart::enable() {
  if (dir_.empty()) {
    return fail("无法获取自启动目录");
  }
  SHIYE_ASSIGN(const std::string text, autostart_entry_text(executable_));
  if (in_build_folder(executable_)) {
    log_lib()->warn("自启动项指向构建目录中的程序（删除或重建该目录后失效）: {}",
                    executable_.string());
  }
  std::error_code ec;
  fs::create_directories(dir_, ec);
  if (ec) {
    return fail(ec.message());
  }
  return write_file_atomically(entry_path(), text,
                               fs::perms::owner_read | fs::perms::owner_write |
                                   fs::perms::group_read | fs::perms::others_read);
}

Status XdgAutostart::disable() {
  if (dir_.empty()) {
    return {};
  }
  if (::unlink(entry_path().c_str()) != 0 && errno != ENOENT) {
    return fail(system_error_text(errno));
  }
  return {};
}

bool XdgAutostart::is_enabled() const {
  if (dir_.empty()) {
    return false;
  }
  struct stat info {};
  return ::stat(entry_path().c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

std::unique_ptr<LaunchAtLogin> make_xdg_autostart() {
  const auto config = config_home();
  fs::path dir = config ? *config / "autostart" : fs::path();
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  // Without /proc the session looks the program up on its PATH.
  fs::path executable = ec ? fs::path("shiye") : self.parent_path() / "shiye";
  return std::make_unique<XdgAutostart>(std::move(dir), std::move(executable));
}

}  // namespace shiye
