// The pieces sync is built from: the device's identity, the hybrid clock,
// the group's key and the change files, each against real files.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sync/change_file.h"
#include "sync/device_identity.h"
#include "sync/hybrid_clock.h"
#include "sync/sync_key.h"
#include "test_support.h"
#include "util/atomic_file.h"

namespace shiye::sync {
namespace {

using shiye::testing::TempDir;

unsigned file_mode(const std::filesystem::path& path) {
  // Zeroed first, so if stat fails the mode reads as 0 and the comparison with 0600 fails instead
  // of using leftover memory.
  struct stat info {};
  ::stat(path.c_str(), &info);
  return info.st_mode & 0777;
}

TEST(DeviceIdentityTest, MadeOnceKeptOnThisMachineRenewedOnAnother) {
  TempDir dir;
  const auto first = load_device_identity(dir.path(), "machine-a");
  ASSERT_TRUE(first) << first.error();
  EXPECT_TRUE(is_device_id(first->device_id));
  EXPECT_FALSE(first->renewed);
  EXPECT_EQ(file_mode(dir.path() / kDeviceFileName), 0600u);

  const auto again = load_device_identity(dir.path(), "machine-a");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->device_id, first->device_id) << "the same machine keeps its id";

  // The data folder copied to another machine: that one takes an id of its own.
  const auto copied = load_device_identity(dir.path(), "machine-b");
  ASSERT_TRUE(copied);
  EXPECT_TRUE(copied->renewed);
  EXPECT_EQ(copied->previous_id, first->device_id);
  EXPECT_NE(copied->device_id, first->device_id);
  // Loading once more gives the same new id, which shows that the renewal was written back to the
  // file.
  EXPECT_EQ(load_device_identity(dir.path(), "machine-b")->device_id, copied->device_id);

  // A file that is not an identity is replaced, not trusted.
  ASSERT_TRUE(write_file_atomically(dir.path() / kDeviceFileName, "{\"deviceId\":\"../x\"}",
                                    std::filesystem::perms(0600)));
  // The device id also serves as a folder name for change files, as in the last test below, so a
  // stored value with path parts must not come through as an id.
  const auto replaced = load_device_identity(dir.path(), "machine-b");
  ASSERT_TRUE(replaced);
  EXPECT_TRUE(is_device_id(replaced->device_id));
}

TEST(DeviceIdentityTest, IdsAreRandomAndOnlyLowercaseHexOfTheRightLength) {
  EXPECT_NE(random_device_id(), random_device_id());
  // An id is exactly 32 lowercase hex digits. The bad ones are empty, one digit short, partly
  // upper case, ending in a letter beyond f, and one digit too long.
  for (const char* bad :
       {"", "0123456789abcdef0123456789abcde", "0123456789ABCDEF0123456789abcdef",
        "0123456789abcdef0123456789abcdeg", "0123456789abcdef0123456789abcdef0"}) {
    EXPECT_FALSE(is_device_id(bad)) << bad;
  }
  EXPECT_TRUE(is_device_id("0123456789abcdef0123456789abcdef"));
}

TEST(HybridClockTest, NeverRunsBackAndRunsAheadOfWhatItHasSeen) {
  std::int64_t wall = 1000;
  // The lambda reads wall by reference, so each assignment below sets the time the clock sees
  // next.
  HybridClock clock([&] { return wall; });
  const HlcTime a = clock.now();
  EXPECT_EQ(a, (HlcTime{1000, 0}));
  EXPECT_EQ(clock.now(), (HlcTime{1000, 1})) << "the same millisecond";
  wall = 900;  // the wall clock set back
  // With the wall clock behind, the last millisecond is kept and just the counter grows: {1000, 1}
  // is followed by {1000, 2}, not by a time at 900.
  EXPECT_EQ(clock.now(), (HlcTime{1000, 2}));
  // Another device, hours ahead: what is made here afterwards is later still.
  clock.observe(HlcTime{1000 + 3 * 3600 * 1000, 7});
  const HlcTime after = clock.now();
  EXPECT_GT(after, (HlcTime{1000 + 3 * 3600 * 1000, 7}));
  // A device behind changes nothing.
  clock.observe(HlcTime{5, 99});
  EXPECT_GT(clock.now(), after);
  // This is 14401000, past the observed 10801000, so the clock takes the wall time and the counter
  // starts again at 0.
  wall = 1000 + 4 * 3600 * 1000;
  EXPECT_EQ(clock.now(), (HlcTime{wall, 0})) << "the wall clock takes over once it is ahead";
}

TEST(HybridClockTest, TextSortsAsTheTimesAndReadsBack) {
  const std::vector<HlcTime> times = {
      {0, 0}, {0, 1}, {1, 0}, {1733000000000, 0xffffffff}, {1733000000001, 0}};
  // The list must stay in ascending order, as each text is compared with the one before.
  // Fixed-width hex, 13 digits for the milliseconds and 8 for the counter, makes plain string
  // order match time order: even a counter of 0xffffffff sorts before the next millisecond with
  // counter 0.
  for (std::size_t i = 0; i < times.size(); ++i) {
    EXPECT_EQ(HlcTime::parse(times[i].text()), times[i]) << times[i].text();
    if (i > 0) {
      EXPECT_LT(times[i - 1].text(), times[i].text());
    }
  }
  for (const char* bad : {"", "0193f1a2b3c4d_0000002a", "0193f1a2b3c4d-2a",
                          "zz93f1a2b3c4d-0000002a", "0193f1a2b3c4d-0000002a0"}) {
    EXPECT_FALSE(HlcTime::parse(bad)) << bad;
  }
}

// A fast group for tests: the lowest cost Argon2id allows.
GroupFile test_group() {
  GroupFile group = new_group();
  // The costs go into the derivation along with the salt, so they must be set before a key is
  // derived: changing them later yields a different key from the same passphrase.
  group.ops = 1;
  group.mem = 8192;
  return group;
}

TEST(SyncKeyTest, OnePassphraseOneKeyPerGroupAndTheCheckTellsThemApart) {
  GroupFile group = test_group();
  const auto key = derive_key("correct horse", group);
  ASSERT_TRUE(key) << key.error();
  // Storing the check lets key_fits tell a right passphrase from a wrong one without the key
  // itself being in the group file.
  group.key_check = key_check(*key);
  EXPECT_TRUE(key_fits(*derive_key("correct horse", group), group)) << "the same on every device";
  EXPECT_FALSE(key_fits(*derive_key("correct horsE", group), group));
  GroupFile other = test_group();
  EXPECT_FALSE(key_fits(*derive_key("correct horse", other), group)) << "another group's salt";

  // Seven characters take 21 bytes in UTF-8, so a limit counted in bytes would let this one pass.
  EXPECT_EQ(derive_key("七个字的口令啊", group).error(), "同步口令至少需要 8 个字符");
  EXPECT_TRUE(derive_key("八个字的同步口令", group)) << "characters, not bytes";

  const auto read = parse_group_file(group_file_json(group));
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(*read, group);
  EXPECT_EQ(*key_from_text(key_to_text(*key)), *key);
}

TEST(SyncKeyTest, GroupFilesThatCannotBeTrustedAreRefused) {
  const GroupFile group = test_group();
  auto json = nlohmann::json::parse(group_file_json(group));
  struct Case {
    const char* name;
    const char* key;
    nlohmann::json value;
    const char* error;
  };
  const Case cases[] = {
      {"newer version", "version", 2, "同步组文件来自更新版本的拾页，请升级拾页"},
      {"another derivation", "kdf", "scrypt", "同步组文件已损坏"},
      {"short salt", "salt", "AAAA", "同步组文件已损坏"},
      {"no cost", "ops", 0, "同步组文件已损坏"},
      {"memory beyond reason", "mem", 1ull << 40, "同步组文件已损坏"},
  };
  for (const auto& c : cases) {
    // Each case changes one field of a valid file, so the error can come from that field alone. A
    // newer version has its own message, because upgrading helps there, while the other cases
    // count as damage.
    auto changed = json;
    changed[c.key] = c.value;
    const auto read = parse_group_file(changed.dump());
    ASSERT_FALSE(read) << c.name;
    EXPECT_EQ(read.error(), c.error) << c.name;
  }
  // The JSON library throws on malformed text by default; here it has to arrive as an error
  // result.
  EXPECT_FALSE(parse_group_file("not json"));
}

class ChangeFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    GroupFile group = test_group();
    // Both keys come from the same group, so they differ by passphrase alone.
    key_ = *derive_key("a passphrase", group);
    other_key_ = *derive_key("another passphrase", group);
  }
  SyncKey key_{};
  SyncKey other_key_{};
  ChangeFileHeader header_{kChangeFormatVersion, "00112233445566778899aabbccddeeff", 42};
};

TEST_F(ChangeFileTest, BodiesOfEverySizeReadBackWithTheirHeader) {
  // The sizes sit around the 65536-byte chunk: no body, a single byte, exactly one chunk, one byte
  // over, and 200000 bytes, which is three full chunks and a rest.
  for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{65536},
                                 std::size_t{65537}, std::size_t{200000}}) {
    std::string body(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
      body[i] = static_cast<char>(i * 31 + 7);
    }
    const std::string file = seal_change_file(key_, header_, body);
    // Sixteen bytes of the body: a shorter run turns up by chance in the
    // random-looking sealed bytes (three bytes do in about one run in 80).
    if (size >= 16) {
      EXPECT_EQ(file.find(body.substr(size / 2, 16)), std::string::npos)
          << "the body is not in the clear";
    }
    const auto opened = open_change_file(key_, file);
    ASSERT_TRUE(opened) << size << ": " << opened.error();
    EXPECT_EQ(opened->header, header_);
    EXPECT_EQ(opened->body, body) << size;
  }
}

TEST_F(ChangeFileTest, DamagedForeignOrNewerFilesSayWhy) {
  const std::string body(100000, 'x');
  const std::string file = seal_change_file(key_, header_, body);
  // A file cut short may still be arriving, so it gets a different message from one that is
  // complete but does not decrypt.
  const std::string kTruncated = "同步文件不完整（可能仍在传输）";
  const std::string kUndecryptable = "同步文件无法解密：同步口令不一致或文件已损坏";
  auto flipped = [&](std::size_t at) {
    std::string copy = file;
    copy[at] = static_cast<char>(copy[at] ^ 0x01);
    return copy;
  };
  ChangeFileHeader newer = header_;
  // The expected text below names format 2, so it has to change whenever kChangeFormatVersion
  // does.
  newer.version = kChangeFormatVersion + 1;
  struct Case {
    const char* name;
    std::string bytes;
    const SyncKey* key;
    std::string error;
  };
  // The offsets follow the layout: the device id starts at byte 12, the sequence at byte 28, and
  // the first chunk length at byte 60, where the header ends. The header fields are readable
  // without the key, yet a flipped bit in them still makes opening fail. The cut between chunks
  // keeps 65617 bytes, a whole first chunk with nothing after it, so the reader must notice that
  // the end is missing and not just that a chunk is incomplete.
  const std::vector<Case> cases = {
      {"empty", "", &key_, "不是拾页的同步文件"},
      {"another file", "PNG\r\n\x1a\n and more bytes than a header holds ....", &key_,
       "不是拾页的同步文件"},
      {"cut in the header", file.substr(0, 50), &key_, kTruncated},
      {"cut inside the first chunk", file.substr(0, 1000), &key_, kTruncated},
      {"cut between chunks", file.substr(0, 60 + 4 + 65536 + 17), &key_, kTruncated},
      {"cut one byte short", file.substr(0, file.size() - 1), &key_, kTruncated},
      {"bytes after the end", file + "x", &key_, kUndecryptable},
      {"the sequence changed in the clear", flipped(8 + 4 + 16), &key_, kUndecryptable},
      {"the device changed in the clear", flipped(8 + 4), &key_, kUndecryptable},
      {"a byte of the body changed", flipped(file.size() - 100), &key_, kUndecryptable},
      {"a chunk length changed", flipped(60), &key_, kUndecryptable},
      {"another passphrase", file, &other_key_, kUndecryptable},
      {"a newer format", seal_change_file(key_, newer, body), &key_,
       "同步文件来自更新版本的拾页（格式 2），请升级拾页"},
  };
  for (const auto& c : cases) {
    const auto opened = open_change_file(*c.key, c.bytes);
    ASSERT_FALSE(opened) << c.name;
    EXPECT_EQ(opened.error(), c.error) << c.name;
  }
}

TEST_F(ChangeFileTest, FilesAreNamedBySequenceWrittenWholeAndNeverReplaced) {
  TempDir dir;
  const auto device_dir = dir.path() / "shiye" / header_.device_id;
  // The device folder does not exist yet; writing the first file has to create it and its parent.
  ASSERT_TRUE(write_change_file(device_dir, 7, "first"));
  EXPECT_EQ(file_mode(device_dir / change_file_name(7)), 0600u);
  EXPECT_FALSE(write_change_file(device_dir, 7, "second")) << "change files never change";
  EXPECT_EQ(*read_file(device_dir / change_file_name(7)), "first");
  std::vector<std::string> names;
  for (const auto& item : std::filesystem::directory_iterator(device_dir)) {
    names.push_back(item.path().filename().string());
  }
  // The refused second write is covered too: it must leave neither a changed file nor a temporary
  // one.
  EXPECT_EQ(names, std::vector<std::string>{"0000000000000007.shiye-change"})
      << "no temporary left";

  EXPECT_EQ(parse_change_file_name("0000000000000007.shiye-change"), 7u);
  // Names that can turn up in a synced folder: conflict copies, half-transferred files, and
  // temporaries of an unfinished write. Only 16 digits followed by the exact suffix count, so none
  // of these is taken for a change; the others have 15 digits, a letter among the digits, or a
  // clipped suffix.
  for (const char* other :
       {"0000000000000007.sync-conflict-20261214-101010-ABCDEFG.shiye-change",
        ".0000000000000007.shiye-change.0123456789abcdef.tmp",
        ".syncthing.0000000000000007.shiye-change.tmp", "000000000000007.shiye-change",
        "00000000000000x7.shiye-change", "0000000000000007.shiye-chang",
        "~syncthing~0000000000000007.shiye-change.tmp"}) {
    EXPECT_FALSE(parse_change_file_name(other)) << other;
  }
}

}  // namespace
}  // namespace shiye::sync
