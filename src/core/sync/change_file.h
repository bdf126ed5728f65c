#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "sync/sync_key.h"
#include "util/result.h"

namespace shiye::sync {

// The format of change files this build writes, and the newest it reads.
inline constexpr std::uint32_t kChangeFormatVersion = 1;

// What a change file says of itself in the clear: which format, which
// device wrote it and its number in that device's sequence. The body is
// encrypted and authenticated together with these, so none can be changed
// or moved to another name unnoticed.
struct ChangeFileHeader {
  std::uint32_t version = kChangeFormatVersion;
  std::string device_id;  // 32 hex digits
  std::uint64_t sequence = 0;

  bool operator==(const ChangeFileHeader&) const = default;
};

struct OpenedChangeFile {
  ChangeFileHeader header;
  std::string body;
};

// The whole file: the header, then the body in XChaCha20-Poly1305
// secretstream chunks of up to 64 KiB, the last one marked final.
std::string seal_change_file(const SyncKey& key, const ChangeFileHeader& header,
                             std::string_view body);

// The header alone, without the key. Errors: "不是拾页的同步文件", and for a newer
// format "同步文件来自更新版本的拾页（格式 N），请升级拾页".
Result<ChangeFileHeader> read_change_file_header(std::string_view bytes);

// The header and the body. Beyond the header's errors: a file that ends
// before its final chunk "同步文件不完整（可能仍在传输）", one that does not
// open with this key or was altered "同步文件无法解密：同步口令不一致或文件已损坏".
Result<OpenedChangeFile> open_change_file(const SyncKey& key, std::string_view bytes);

// The name of change file `sequence` in its device's folder (sixteen digits:
// a device never writes 10^16 files), and back; any
// other name (a file-sync tool's temporary or conflict copy, our own
// temporaries) is not a change file.
std::string change_file_name(std::uint64_t sequence);
std::optional<std::uint64_t> parse_change_file_name(std::string_view name);

// A device's snapshot: its change files up to `sequence` folded into one
// (the same format, the header's number being the last file folded).
std::string snapshot_file_name(std::uint64_t sequence);
std::optional<std::uint64_t> parse_snapshot_file_name(std::string_view name);

// Writes a change file into `device_dir` under its name, through a temporary
// and a rename, so that no reader (nor the file-sync tool) ever sees half of
// it. An existing file of that name is an error: change files never change.
Status write_change_file(const std::filesystem::path& device_dir, std::uint64_t sequence,
                         std::string_view bytes);

}  // namespace shiye::sync
