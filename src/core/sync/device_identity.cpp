/*
 * Gives a data folder a random device id and keeps it in a file there, next to a hash of the
 * machine it was made on. Loading returns the saved id only if it is well formed and the machine
 * matches. Otherwise make_identity writes a new file, replacing the old one, and hands the
 * identity back only after that write succeeded, so an id that was not saved is never used.
 */
#include "sync/device_identity.h"

#include <sodium.h>
#include <unistd.h>

#include <array>
#include <fstream>

#include <nlohmann/json.hpp>

#include "sync/sodium_init.h"
#include "util/atomic_file.h"
#include "util/logging.h"
#include "util/sha256.h"
#include "util/text.h"

namespace shiye::sync {
namespace {

constexpr std::size_t kIdBytes = 16;

// The machine is kept as a hash: the file says which machine, not its id.
std::string machine_mark(std::string_view machine_id) {
  // The fixed text is part of each saved mark: changing it would make every existing file look
  // like another machine's and renew its id.
  return sha256(std::string("shiye device machine\n") + std::string(machine_id));
}

std::string first_line(const char* path) {
  std::ifstream in(path);
  std::string line;
  // A file that cannot be opened leaves the line empty, which this_machine_id takes as a cue to
  // try its next source.
  std::getline(in, line);
  return trimmed(line);
}

Result<DeviceIdentity> make_identity(const std::filesystem::path& file,
                                     std::string_view machine_id) {
  DeviceIdentity identity;
  identity.device_id = random_device_id();
  const nlohmann::json saved = {{"deviceId", identity.device_id},
                                {"machine", machine_mark(machine_id)}};
  SHIYE_TRY(write_file_atomically(file, saved.dump(2) + "\n", std::filesystem::perms(0600)));
  return identity;
}

}  // namespace

std::string random_device_id() {
  ensure_sodium();
  std::array<unsigned char, kIdBytes> bytes{};
  randombytes_buf(bytes.data(), bytes.size());
  std::array<char, kIdBytes * 2 + 1> hex{};
  sodium_bin2hex(hex.data(), hex.size(), bytes.data(), bytes.size());
  return std::string(hex.data(), kIdBytes * 2);
}

bool is_device_id(std::string_view text) {
  if (text.size() != kIdBytes * 2) {
    return false;
  }
  for (const char c : text) {
    // Lower case only, as sodium_bin2hex writes it, so one id has one spelling.
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      return false;
    }
  }
  return true;
}

std::string this_machine_id() {
  for (const char* path : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
    if (std::string id = first_line(path); !id.empty()) {
      return id;
    }
  }
  std::array<char, 256> host{};
  // The last byte is held back and stays zero, so the name is terminated even if it was cut.
  if (::gethostname(host.data(), host.size() - 1) == 0) {
    return std::string("host:") + host.data();
  }
  return "unknown";
}

Result<DeviceIdentity> load_device_identity(const std::filesystem::path& data_dir,
                                            std::string_view machine_id) {
  const auto file = data_dir / kDeviceFileName;
  std::error_code missing;
  if (!std::filesystem::exists(file, missing)) {
    return make_identity(file, machine_id);
  }
  SHIYE_ASSIGN(std::string text, read_file(file));
  const auto saved = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  // Text that did not parse is no object either, so it yields an empty id and takes the branch for
  // unreadable files.
  const auto id = saved.is_object() ? saved.value("deviceId", std::string()) : std::string();
  const auto machine = saved.is_object() ? saved.value("machine", std::string()) : std::string();
  if (!is_device_id(id)) {
    auto made = make_identity(file, machine_id);
    if (made) {
      log_lib()->warn("同步设备标识文件无法读取，已生成新的设备标识 {}", made->device_id);
    }
    return made;
  }
  if (machine != machine_mark(machine_id)) {
    auto made = make_identity(file, machine_id);
    if (made) {
      // The old id is passed on so that the caller can tell a copied folder from a first start.
      made->renewed = true;
      made->previous_id = id;
      log_lib()->warn("数据文件夹来自另一台机器（设备标识 {}），本机改用新的设备标识 {}", id,
                      made->device_id);
    }
    return made;
  }
  DeviceIdentity identity;
  identity.device_id = id;
  return identity;
}

}  // namespace shiye::sync
