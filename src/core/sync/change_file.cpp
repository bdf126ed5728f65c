/*
 * Turns a change body into a sealed file and back, and names and stores such files. Sealing writes
 * a clear prefix, a secretstream header and then encrypted chunks, each behind its length; opening
 * walks the same layout in the same order and judges the prefix before it uses the key. Both sides
 * feed the prefix to the first chunk as additional data, which ties it to the body. Numbers are
 * little-endian whatever the machine. Change files and snapshots share the naming code and differ
 * there only in suffix.
 */
#include "sync/change_file.h"

#include <sodium.h>

#include <algorithm>
#include <array>

#include "sync/device_identity.h"
#include "sync/sodium_init.h"
#include "util/atomic_file.h"

namespace shiye::sync {
namespace {

constexpr std::string_view kMagic = "SHIYECHG";
constexpr std::size_t kIdBytes = 16;
// magic, version (u32), device id (16 bytes), sequence (u64)
constexpr std::size_t kPrefixBytes = kMagic.size() + 4 + kIdBytes + 8;
// The prefix is 8 + 4 + 16 + 8 = 36 bytes and the stream header 24, so the first chunk length
// starts at byte 60.
constexpr std::size_t kHeaderBytes =
    kPrefixBytes + crypto_secretstream_xchacha20poly1305_HEADERBYTES;
constexpr std::size_t kChunkBytes = 64 * 1024;
constexpr std::size_t kChunkLengthBytes = 4;
constexpr std::string_view kSuffix = ".shiye-change";
constexpr std::string_view kSnapshotSuffix = ".shiye-snapshot";
constexpr std::size_t kSequenceDigits = 16;

constexpr const char* kNotOurs = "不是拾页的同步文件";
constexpr const char* kTruncated = "同步文件不完整（可能仍在传输）";
constexpr const char* kUndecryptable = "同步文件无法解密：同步口令不一致或文件已损坏";

void put_u32(std::string& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) {
    out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
  }
}

void put_u64(std::string& out, std::uint64_t value) {
  for (int i = 0; i < 8; ++i) {
    out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
  }
}

// Goes from the last byte down, as that one weighs most: 02 01 00 00 gives 0x0102, or 258. The
// cast to unsigned char keeps bytes from 0x80 up from being sign-extended. There is no bounds
// check: the caller makes sure that `size` bytes follow `at`.
std::uint64_t get_le(std::string_view bytes, std::size_t at, int size) {
  std::uint64_t value = 0;
  for (int i = size - 1; i >= 0; --i) {
    value = (value << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
  }
  return value;
}

const unsigned char* bytes_of(std::string_view text) {
  return reinterpret_cast<const unsigned char*>(text.data());
}

}  // namespace

std::string seal_change_file(const SyncKey& key, const ChangeFileHeader& header,
                             std::string_view body) {
  ensure_sodium();
  std::string out(kMagic);
  put_u32(out, header.version);
  std::array<unsigned char, kIdBytes> id{};
  sodium_hex2bin(id.data(), id.size(), header.device_id.data(), header.device_id.size(), nullptr,
                 nullptr, nullptr);
  out.append(reinterpret_cast<const char*>(id.data()), id.size());
  put_u64(out, header.sequence);
  // A copy taken now, because `out` goes on growing while the first chunk must authenticate
  // exactly these 36 bytes.
  const std::string prefix = out;

  crypto_secretstream_xchacha20poly1305_state state;
  std::array<unsigned char, crypto_secretstream_xchacha20poly1305_HEADERBYTES> stream_header{};
  crypto_secretstream_xchacha20poly1305_init_push(&state, stream_header.data(), key.data());
  out.append(reinterpret_cast<const char*>(stream_header.data()), stream_header.size());

  std::size_t offset = 0;
  bool first = true;
  std::string cipher;
  // The body of the loop runs at least once, so an empty body still gets a final chunk (17 bytes
  // of overhead, no text); the reader needs one to know the file is whole. 100000 bytes make
  // chunks of 65536 and 34464.
  do {
    const std::size_t size = std::min(kChunkBytes, body.size() - offset);
    // True for a full chunk too when the body ends with it: 65536 bytes give one final chunk, with
    // no empty one after it.
    const bool last = offset + size == body.size();
    cipher.resize(size + crypto_secretstream_xchacha20poly1305_ABYTES);
    unsigned long long written = 0;
    // The clear header is authenticated with the first chunk.
    crypto_secretstream_xchacha20poly1305_push(
        &state, reinterpret_cast<unsigned char*>(cipher.data()), &written,
        bytes_of(body.substr(offset, size)), size, first ? bytes_of(prefix) : nullptr,
        first ? prefix.size() : 0,
        last ? crypto_secretstream_xchacha20poly1305_TAG_FINAL
             : crypto_secretstream_xchacha20poly1305_TAG_MESSAGE);
    put_u32(out, static_cast<std::uint32_t>(written));
    out.append(cipher.data(), static_cast<std::size_t>(written));
    offset += size;
    first = false;
  } while (offset < body.size());
  sodium_memzero(&state, sizeof state);
  return out;
}

Result<ChangeFileHeader> read_change_file_header(std::string_view bytes) {
  if (bytes.size() < kPrefixBytes || bytes.substr(0, kMagic.size()) != kMagic) {
    return fail(kNotOurs);
  }
  ChangeFileHeader header;
  header.version = static_cast<std::uint32_t>(get_le(bytes, kMagic.size(), 4));
  if (header.version == 0) {
    return fail(kNotOurs);
  }
  // Checked before the id and sequence are read, since a newer format may lay those out
  // differently.
  if (header.version > kChangeFormatVersion) {
    return fail("同步文件来自更新版本的拾页（格式 " + std::to_string(header.version) +
                "），请升级拾页");
  }
  // One char more than the 32 digits, for the terminating zero that sodium_bin2hex writes; the
  // assign below leaves it out.
  std::array<char, kIdBytes * 2 + 1> hex{};
  sodium_bin2hex(hex.data(), hex.size(), bytes_of(bytes.substr(kMagic.size() + 4, kIdBytes)),
                 kIdBytes);
  header.device_id.assign(hex.data(), kIdBytes * 2);
  header.sequence = get_le(bytes, kMagic.size() + 4 + kIdBytes, 8);
  return header;
}

Result<OpenedChangeFile> open_change_file(const SyncKey& key, std::string_view bytes) {
  ensure_sodium();
  SHIYE_ASSIGN(ChangeFileHeader header, read_change_file_header(bytes));
  // The header check vouches for the 36 prefix bytes only, and init_pull reads 24 more.
  if (bytes.size() < kHeaderBytes) {
    return fail(kTruncated);
  }
  const std::string_view prefix = bytes.substr(0, kPrefixBytes);
  crypto_secretstream_xchacha20poly1305_state state;
  if (crypto_secretstream_xchacha20poly1305_init_pull(&state, bytes_of(bytes.substr(kPrefixBytes)),
                                                      key.data()) != 0) {
    return fail(kUndecryptable);
  }
  OpenedChangeFile opened{std::move(header), {}};
  std::size_t at = kHeaderBytes;
  bool first = true;
  std::string plain;
  for (;;) {
    // `at` never passes the end of the bytes: it starts at most there and moves only after a
    // check. The subtraction therefore cannot wrap.
    if (bytes.size() - at < kChunkLengthBytes) {
      return fail(kTruncated);
    }
    const auto length = static_cast<std::size_t>(get_le(bytes, at, 4));
    at += kChunkLengthBytes;
    // The length itself is not encrypted, so it is bounded before use. Below 17 the plain size
    // would wrap to a huge number; above 65553 no chunk of ours can be.
    if (length < crypto_secretstream_xchacha20poly1305_ABYTES ||
        length > kChunkBytes + crypto_secretstream_xchacha20poly1305_ABYTES) {
      return fail(kUndecryptable);
    }
    if (bytes.size() - at < length) {
      return fail(kTruncated);
    }
    plain.resize(length - crypto_secretstream_xchacha20poly1305_ABYTES);
    unsigned long long size = 0;
    unsigned char tag = 0;
    // The stream state moves on with each chunk, so a dropped, repeated or reordered chunk fails
    // here just as a wrong key does.
    if (crypto_secretstream_xchacha20poly1305_pull(
            &state, reinterpret_cast<unsigned char*>(plain.data()), &size, &tag,
            bytes_of(bytes.substr(at, length)), length, first ? bytes_of(prefix) : nullptr,
            first ? prefix.size() : 0) != 0) {
      return fail(kUndecryptable);
    }
    opened.body.append(plain.data(), static_cast<std::size_t>(size));
    at += length;
    first = false;
    // Only the final tag ends the loop well. A file cut off exactly between two chunks runs into
    // the length check above instead and counts as truncated.
    if (tag == crypto_secretstream_xchacha20poly1305_TAG_FINAL) {
      break;
    }
  }
  sodium_memzero(&state, sizeof state);
  if (at != bytes.size()) {
    return fail(kUndecryptable);  // bytes after the final chunk
  }
  return opened;
}

namespace {

std::string numbered_name(std::uint64_t sequence, std::string_view suffix) {
  std::string digits = std::to_string(sequence);
  // 7 becomes 0000000000000007, so names sorted as text are also in order of sequence.
  if (digits.size() < kSequenceDigits) {
    digits.insert(0, kSequenceDigits - digits.size(), '0');
  }
  return digits + std::string(suffix);
}

std::optional<std::uint64_t> parse_numbered_name(std::string_view name, std::string_view suffix) {
  // The exact length rules out unpadded numbers and names with anything added before or after.
  if (name.size() != kSequenceDigits + suffix.size() || !name.ends_with(suffix)) {
    return std::nullopt;
  }
  std::uint64_t sequence = 0;
  for (const char c : name.substr(0, kSequenceDigits)) {
    if (c < '0' || c > '9') {
      return std::nullopt;
    }
    // Sixteen digits stay below 10^16, which fits 64 bits, so this cannot overflow.
    sequence = sequence * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return sequence;
}

}  // namespace

std::string change_file_name(std::uint64_t sequence) {
  return numbered_name(sequence, kSuffix);
}

std::optional<std::uint64_t> parse_change_file_name(std::string_view name) {
  return parse_numbered_name(name, kSuffix);
}

std::string snapshot_file_name(std::uint64_t sequence) {
  return numbered_name(sequence, kSnapshotSuffix);
}

std::optional<std::uint64_t> parse_snapshot_file_name(std::string_view name) {
  return parse_numbered_name(name, kSnapshotSuffix);
}

Status write_change_file(const std::filesystem::path& device_dir, std::uint64_t sequence,
                         std::string_view bytes) {
  const auto target = device_dir / change_file_name(sequence);
  std::error_code error;
  if (std::filesystem::exists(target, error)) {
    return fail("同步文件已存在：" + target.string());
  }
  SHIYE_TRY(create_owner_only_directories(device_dir));
  return write_file_atomically(target, bytes, std::filesystem::perms(0600));
}

}  // namespace shiye::sync
