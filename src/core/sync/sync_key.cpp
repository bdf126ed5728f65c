/*
 * Turns a passphrase plus a group's salt and cost into a key, and moves that key and the group's
 * parameters to and from text. new_group leaves key_check empty, since its value needs a key
 * derived from that very salt; until it is set, key_fits refuses every key. A joining device goes
 * through parse_group_file, derive_key and then key_fits, which tells whether the passphrase was
 * the group's.
 */
#include "sync/sync_key.h"

#include <sodium.h>

#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "sync/sodium_init.h"
#include "util/text.h"

namespace shiye::sync {
namespace {

constexpr int kGroupVersion = 1;
// Hashed under the key by key_check; changing a byte makes key_fits refuse the right key for
// groups already written.
constexpr std::string_view kCheckText = "shiye sync group key check v1";
constexpr int kBase64 = sodium_base64_VARIANT_ORIGINAL;

std::string to_base64(const unsigned char* bytes, std::size_t size) {
  // The encoded length counts the NUL: 32 bytes need 45, of which 44 characters are kept.
  std::string text(sodium_base64_encoded_len(size, kBase64), '\0');
  sodium_bin2base64(text.data(), text.size(), bytes, size, kBase64);
  text.resize(text.size() - 1);  // the terminating NUL
  return text;
}

Result<std::vector<unsigned char>> from_base64(std::string_view text, std::size_t expected) {
  // One spare byte lets text that is a byte too long decode and then fail the size test; anything
  // longer fails in the decoder.
  std::vector<unsigned char> bytes(expected + 1);
  std::size_t size = 0;
  if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &size,
                        nullptr, kBase64) != 0 ||
      size != expected) {
    return fail("不是有效的 base64 数据");
  }
  bytes.resize(size);
  return bytes;
}

}  // namespace

GroupFile new_group() {
  ensure_sodium();
  std::array<unsigned char, crypto_pwhash_SALTBYTES> salt{};
  randombytes_buf(salt.data(), salt.size());
  GroupFile group;
  group.version = kGroupVersion;
  group.salt = to_base64(salt.data(), salt.size());
  group.ops = crypto_pwhash_OPSLIMIT_INTERACTIVE;
  group.mem = crypto_pwhash_MEMLIMIT_INTERACTIVE;
  return group;
}

std::string group_file_json(const GroupFile& group) {
  const nlohmann::json json = {{"version", group.version},
                               {"kdf", "argon2id13"},
                               {"salt", group.salt},
                               {"ops", group.ops},
                               {"mem", group.mem},
                               {"keyCheck", group.key_check},
                               {"firstDevice", group.first_device}};
  return json.dump(2) + "\n";
}

Result<GroupFile> parse_group_file(std::string_view text) {
  const auto json = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!json.is_object() || !json.contains("version") || !json["version"].is_number_integer()) {
    return fail("同步组文件已损坏");
  }
  // Tested before the other fields, so a newer layout asks for an upgrade instead of being
  // reported as damaged.
  if (json["version"].get<int>() > kGroupVersion) {
    return fail("同步组文件来自更新版本的拾页，请升级拾页");
  }
  GroupFile group;
  group.version = json["version"].get<int>();
  const auto text_of = [&](const char* key) {
    return json.contains(key) && json[key].is_string() ? json[key].get<std::string>()
                                                       : std::string();
  };
  // A missing or mistyped number becomes 0, which lies below both minimums and is refused by the
  // range test.
  const auto number_of = [&](const char* key) -> std::uint64_t {
    return json.contains(key) && json[key].is_number_unsigned() ? json[key].get<std::uint64_t>()
                                                                : 0;
  };
  group.salt = text_of("salt");
  group.key_check = text_of("keyCheck");
  group.first_device = text_of("firstDevice");
  group.ops = number_of("ops");
  group.mem = number_of("mem");
  // The upper bounds matter because derive_key spends whatever time and memory the file names. The
  // salt is decoded here only to prove its length.
  if (text_of("kdf") != "argon2id13" || !from_base64(group.salt, crypto_pwhash_SALTBYTES) ||
      group.ops < crypto_pwhash_OPSLIMIT_MIN || group.ops > crypto_pwhash_OPSLIMIT_SENSITIVE ||
      group.mem < crypto_pwhash_MEMLIMIT_MIN || group.mem > crypto_pwhash_MEMLIMIT_SENSITIVE) {
    return fail("同步组文件已损坏");
  }
  return group;
}

Status check_passphrase(std::string_view passphrase) {
  if (char_count(passphrase) < kMinPassphraseChars) {
    return fail("同步口令至少需要 8 个字符");
  }
  return {};
}

Result<SyncKey> derive_key(std::string_view passphrase, const GroupFile& group) {
  ensure_sodium();
  SHIYE_TRY(check_passphrase(passphrase));
  SHIYE_ASSIGN(auto salt, from_base64(group.salt, crypto_pwhash_SALTBYTES));
  SyncKey key{};
  // Deterministic: the same passphrase, salt, ops and mem give each device the same key, so none
  // of them may change within a group.
  if (crypto_pwhash(key.data(), key.size(), passphrase.data(), passphrase.size(), salt.data(),
                    group.ops, static_cast<std::size_t>(group.mem),
                    crypto_pwhash_ALG_ARGON2ID13) != 0) {
    return fail("同步密钥无法生成：内存不足");
  }
  return key;
}

std::string key_check(const SyncKey& key) {
  ensure_sodium();
  std::array<unsigned char, crypto_generichash_BYTES> check{};
  crypto_generichash(check.data(), check.size(),
                     reinterpret_cast<const unsigned char*>(kCheckText.data()), kCheckText.size(),
                     key.data(), key.size());
  return to_base64(check.data(), check.size());
}

bool key_fits(const SyncKey& key, const GroupFile& group) {
  const std::string mine = key_check(key);
  // The sizes are compared first because sodium_memcmp reads mine.size() bytes from both sides; it
  // then compares in constant time.
  return mine.size() == group.key_check.size() &&
         sodium_memcmp(mine.data(), group.key_check.data(), mine.size()) == 0;
}

std::string key_to_text(const SyncKey& key) {
  ensure_sodium();
  return to_base64(key.data(), key.size()) + "\n";
}

Result<SyncKey> key_from_text(std::string_view text) {
  ensure_sodium();
  // Trimming drops the newline key_to_text adds, which the decoder would refuse.
  SHIYE_ASSIGN(auto bytes, from_base64(trim(text), kKeyBytes));
  SyncKey key{};
  std::copy(bytes.begin(), bytes.end(), key.begin());
  // Wipes the heap copy of the key before its memory is released; the compiler may not drop this
  // call.
  sodium_memzero(bytes.data(), bytes.size());
  return key;
}

}  // namespace shiye::sync
