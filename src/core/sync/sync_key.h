#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "util/result.h"

namespace shiye::sync {

// The group's key: derived from the passphrase and the group's salt, never
// stored with the passphrase, which is never stored at all.
inline constexpr std::size_t kKeyBytes = 32;
using SyncKey = std::array<unsigned char, kKeyBytes>;

// The shortest passphrase taken, in characters.
inline constexpr std::size_t kMinPassphraseChars = 8;

// What every device of a group shares through the folder (`shiye/group.json`):
// the salt and the cost of the key derivation, and a check value that tells a
// key of this group from any other without revealing it.
struct GroupFile {
  int version = 1;
  std::string salt;       // base64, crypto_pwhash_SALTBYTES
  std::uint64_t ops = 0;  // Argon2id passes
  std::uint64_t mem = 0;  // Argon2id memory, bytes
  std::string key_check;  // base64 of a keyed hash of a fixed text
  // The device that started the group: by default it writes the scheduled
  // reports for everyone ("" in a group file without it).
  std::string first_device;

  bool operator==(const GroupFile&) const = default;
};

// A new group: a random salt, the interactive cost (a fraction of a second
// and 64 MiB once per passphrase on each device).
GroupFile new_group();

std::string group_file_json(const GroupFile& group);
// Reads a group file; errors name what is wrong, and a newer version asks
// for an upgrade.
Result<GroupFile> parse_group_file(std::string_view json);

// "同步口令至少需要 8 个字符" for a shorter one.
Status check_passphrase(std::string_view passphrase);

// Argon2id over the passphrase with the group's salt and cost.
Result<SyncKey> derive_key(std::string_view passphrase, const GroupFile& group);

// The check value of a key (base64).
std::string key_check(const SyncKey& key);

// The group's check value was made with this key.
bool key_fits(const SyncKey& key, const GroupFile& group);

// The key as text for its 0600 file, and back.
std::string key_to_text(const SyncKey& key);
Result<SyncKey> key_from_text(std::string_view text);

}  // namespace shiye::sync
