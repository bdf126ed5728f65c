#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "util/result.h"

namespace shiye::sync {

// This device's identity in a sync group: 128 random bits as 32 hex digits,
// kept in the data folder together with the machine it was made on.
struct DeviceIdentity {
  std::string device_id;
  // The data folder came from another machine (copied or restored there):
  // the id it carried belongs to that machine, so this one took a new id.
  bool renewed = false;
  std::string previous_id;
};

// The file in the data folder that holds the identity.
inline constexpr std::string_view kDeviceFileName = "sync-device.json";

// Reads this device's identity from `data_dir`, or makes one. `machine_id`
// names the machine (see this_machine_id()); an identity made on another
// machine, or a file that cannot be read as one, is replaced by a new id
// (logged). Errors are the system's text when the file cannot be written.
Result<DeviceIdentity> load_device_identity(const std::filesystem::path& data_dir,
                                            std::string_view machine_id);

// The machine's own id (systemd's /etc/machine-id, else D-Bus's copy of it,
// else the host name).
std::string this_machine_id();

// 128 random bits as 32 lowercase hex digits.
std::string random_device_id();

// Whether `text` is a device id: exactly 32 lowercase hex digits.
bool is_device_id(std::string_view text);

}  // namespace shiye::sync
