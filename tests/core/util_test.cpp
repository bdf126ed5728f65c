/*
 * Checks the shared helpers for text, JSON decoding, hashing, time and atomic file writing. Most
 * tests are tables of an input and its exact expected output, compared in a loop that goes on
 * after a mismatch and names the failing case. They concentrate on boundaries: character against
 * byte counts, malformed UTF-8, integer limits, hash block edges and the turn of the ISO year. The
 * last test is different: it runs several writers against one file and inspects what remains in
 * the folder.
 */
#include <gtest/gtest.h>

#include <thread>

#include "test_support.h"
#include "util/atomic_file.h"
#include "util/json_decode.h"
#include "util/sha256.h"
#include "util/text.h"
#include "util/time.h"

namespace shiye {
namespace {

// The limit counts characters, so "拾页拾页" fits a limit of 4 though it takes 12 bytes. The ellipsis
// (the bytes E2 80 A6) is added on top of the limit: "abcd" at 3 becomes three letters plus the
// ellipsis. Leading blanks count and are kept.
TEST(TextTest, ClipCountsCharactersNotBytes) {
  struct Case {
    std::string text;
    std::size_t n;
    std::string expected;
  } cases[] = {
      {"abc", 3, "abc"},
      {"abcd", 3, "abc\xE2\x80\xA6"},
      {"拾页拾页", 4, "拾页拾页"},
      {"拾页拾页拾", 4, "拾页拾页\xE2\x80\xA6"},
      {"", 0, ""},
      {"  a ", 2, "  \xE2\x80\xA6"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(clip(c.text, c.n), c.expected) << c.text;
  }
}

TEST(TextTest, EscapeLikeAddsOneBackslashBeforeEachSpecial) {
  // Without the C++ escapes, 50%_a\b becomes 50\%\_a\\b. The backslash has to be escaped too,
  // otherwise one already in the text would act as an escape in the pattern.
  EXPECT_EQ(escape_like("50%_a\\b"), "50\\%\\_a\\\\b");
  EXPECT_EQ(escape_like("拾页"), "拾页");
}

TEST(TextTest, TrimAndSplitUseUnicodeWhiteSpace) {
  EXPECT_EQ(trim("\u3000 拾页\t\n\u00A0"), "拾页");
  EXPECT_EQ(trim(" \u2003 "), "");
  EXPECT_EQ(trim("a b"), "a b");
  // The ideographic space separates pieces like an ASCII blank, and blanks at the ends or in a row
  // produce no empty pieces.
  const auto pieces = split_whitespace(" ab\u3000cde  f ");
  ASSERT_EQ(pieces.size(), 3u);
  EXPECT_EQ(pieces[0], "ab");
  EXPECT_EQ(pieces[1], "cde");
  EXPECT_EQ(pieces[2], "f");
  // A malformed byte is an ordinary character, not white space, and not lost.
  EXPECT_EQ(trim(" \xff "), "\xff");
  // E3 80 are the first two bytes of the ideographic space E3 80 80, so a trim that matched only a
  // prefix would wrongly remove them.
  EXPECT_EQ(trim("a\xe3\x80"), "a\xe3\x80");  // a cut-off sequence at the end
  // The stray byte equals the last byte of the space that follows it. Trimming from the end must
  // remove exactly three bytes and leave this one.
  EXPECT_EQ(trim("\x80\u3000"), "\x80");      // a stray continuation byte
  EXPECT_EQ(trim("拾\u3000\u00a0 "), "拾");
  EXPECT_EQ(trim("\u3000"), "");
  // The malformed byte counts as one character and the three-byte character as another.
  EXPECT_EQ(char_count("\xff拾"), 2u);
}

TEST(TextTest, Utf8LossyReplacesEachMalformedByte) {
  // C3 opens a two-byte sequence that never finishes, so it gets a single replacement character.
  EXPECT_EQ(utf8_lossy("a\xC3"), "a\uFFFD");
  EXPECT_EQ(utf8_lossy("\xED\xA0\x80"), "\uFFFD\uFFFD\uFFFD");  // a surrogate is not UTF-8
}

// Every decoder of the program (command arguments, settings, window state)
// reads through these, so their limits and wording hold for all of them.
TEST(JsonDecodeTest, LimitsAndOneWordingForEveryFault) {
  using nlohmann::json;
  // Turns either outcome into one string, so values and error messages fit the same table column.
  // to_string promotes a u8 to int, so 255 prints as a number and not as a character.
  const auto text_of = [](const auto& result) {
    return result.ok() ? "ok " + std::to_string(*result) : result.error();
  };
  // Decoding happens while the table is built; the loop only compares strings. Limits are tried at
  // the edge and one step past it, such as 255 and 256 for u8. How the JSON number is stored
  // matters as well: a signed 7 is accepted as u64, while 5.0 is refused as u32 although it is
  // whole.
  struct Case {
    const char* name;
    std::string decoded;
    std::string want;
  } cases[] = {
      {"u8 at its top", text_of(decode_integer<std::uint8_t>(json(255))), "ok 255"},
      {"u8 one over", text_of(decode_integer<std::uint8_t>(json(256))),
       "invalid value: integer `256`, expected u8"},
      {"u8 negative", text_of(decode_integer<std::uint8_t>(json(-1))),
       "invalid value: integer `-1`, expected u8"},
      {"u64 from a signed non-negative value", text_of(decode_integer<std::uint64_t>(json(7LL))),
       "ok 7"},
      {"u64 negative zero", text_of(decode_integer<std::uint64_t>(json::parse("-0"))), "ok 0"},
      {"i32 at its bottom", text_of(decode_integer<std::int32_t>(json(-2147483648LL))),
       "ok -2147483648"},
      {"i32 one under", text_of(decode_integer<std::int32_t>(json(-2147483649LL))),
       "invalid value: integer `-2147483649`, expected i32"},
      {"i64 one over", text_of(decode_integer<std::int64_t>(json(9223372036854775808ULL))),
       "invalid value: integer `9223372036854775808`, expected i64"},
      {"u32 given a whole fraction", text_of(decode_integer<std::uint32_t>(json(5.0))),
       "invalid type: floating point `5.0`, expected u32"},
      {"i64 given a text", text_of(decode_integer<std::int64_t>(json("12"))),
       "invalid type: string, expected i64"},
      {"boolean given a number", text_of(decode_boolean(json(1))),
       "invalid type: integer `1`, expected a boolean"},
      {"text given a list", decode_text(json::array()).error(),
       "invalid type: sequence, expected a string"},
      {"text given null", decode_text(json(nullptr)).error(),
       "invalid type: null, expected a string"},
      {"a record given true", type_mismatch(json(true), "struct Settings"),
       "invalid type: boolean `true`, expected struct Settings"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.decoded, c.want) << c.name;
  }
}

// A record field: absent keeps the default, null is no value only where the
// field is optional, and a fault names the key but never a text's content.
TEST(JsonDecodeTest, RecordFieldsNameTheirKey) {
  const auto record = nlohmann::json::parse(R"({"n": null, "big": 300, "key": 5, "name": "x"})");
  // A value other than zero, so a decoder that reset the target on an absent key would be noticed.
  std::uint8_t kept = 9;
  EXPECT_TRUE(decode_field(record, "absent", kept).ok());
  EXPECT_EQ(kept, 9);
  std::optional<std::int32_t> maybe = 4;
  EXPECT_TRUE(decode_field(record, "n", maybe).ok());
  EXPECT_EQ(maybe, 4) << "null leaves an optional field as it was";
  std::string text = "default";
  EXPECT_EQ(decode_field(record, "n", text).error(),
            "invalid type: null, expected a string at key `n`");
  // 300 is a valid integer but exceeds the u8 maximum of 255, so the fault is about the value and
  // not the type.
  EXPECT_EQ(decode_field(record, "big", kept).error(),
            "invalid value: integer `300`, expected u8 at key `big`");
  EXPECT_EQ(decode_field(record, "key", text).error(),
            "invalid type: integer `5`, expected a string at key `key`");
  EXPECT_TRUE(decode_field(record, "name", text).ok());
  EXPECT_EQ(text, "x");
}

// Bytes 0, 1, 2, ... of a test pattern that reaches 0xFF, so sign mistakes in loading show.
std::string pattern_bytes(std::size_t n) {
  std::string out;
  // Gives 3, 10, 17 and so on. Bytes above 0x7F start at i = 18 (129), and 0xFF is reached at i =
  // 36 (36 * 7 + 3 = 255), so even the 55-byte case contains both.
  for (std::size_t i = 0; i < n; ++i)
    out.push_back(static_cast<char>((i * 7 + 3) % 256));
  return out;
}

// SHA-256 appends at least nine bytes, a marker and an 8-byte length, before filling up the
// 64-byte block. Hence 119 bytes end exactly at two blocks (119 + 9 = 128), while 120 need a
// third. A million bytes are exactly 15625 blocks, so the padding gets a block of its own.
TEST(Sha256Test, KnownDigests) {
  struct Case {
    const char* name;
    std::string bytes;
    const char* digest;
  } cases[] = {
      {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"two blocks (FIPS 180-2 example)",
       "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"UTF-8 text", "拾页 — 剪贴板",
       "26021cb3cf87830852c98bc620fae47e7310571d16a15d9109aa4b9ba78f0610"},
      // Around the padding: the length fits after 55 bytes, not after 56; blocks end at 64.
      {"55 bytes", pattern_bytes(55),
       "e7313d333c272e639f790978283f9eb392e843d0f29b7016828bb1daa4aac70b"},
      {"56 bytes", pattern_bytes(56),
       "4324d65f3c103567f5589c710bc08f8523f929a9272e3af36fc968e52abc6c27"},
      {"63 bytes", pattern_bytes(63),
       "81c80242132f230c3bd41b3e63bbcff16107339549214a99614ff26664625055"},
      {"64 bytes", pattern_bytes(64),
       "39e3d7b6b5d075d37d053ad89b24b41bef4f3c29760c84447cab3f3be1882241"},
      {"65 bytes", pattern_bytes(65),
       "aacca6ff74fdbb296d165a45cecfa04e5127bc008770fbbdd48006f2d2fae95e"},
      {"119 bytes", pattern_bytes(119),
       "9ce7368e4daf32341631b492e80359dc9f594b48453cd0dd5bf0b19279cc177e"},
      {"120 bytes", pattern_bytes(120),
       "7836b787757e95e58b3ca5aec90b1b004e8deba1e50e9675af9cabf1a13a04b5"},
      {"a million a", std::string(1'000'000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sha256(c.bytes), c.digest) << c.name;
  }
}

// The hour may have one digit, but the colon is required and trailing blanks are refused. Dates
// are checked against the calendar: 29 February passes in 2024, a leap year, and fails in 2025.
TEST(TimeTest, ParsesStrictTimeAndDateTexts) {
  EXPECT_TRUE(parse_hm("09:30"));
  EXPECT_TRUE(parse_hm("9:30"));
  EXPECT_FALSE(parse_hm("24:00"));
  EXPECT_FALSE(parse_hm("09:60"));
  EXPECT_FALSE(parse_hm("09:30 "));
  EXPECT_FALSE(parse_hm("0930"));
  EXPECT_FALSE(parse_hm(""));
  EXPECT_TRUE(parse_ymd("2025-02-28"));
  EXPECT_FALSE(parse_ymd("2025-02-29"));
  EXPECT_TRUE(parse_ymd("2024-02-29"));
  EXPECT_FALSE(parse_ymd("25-02-01"));
  EXPECT_FALSE(parse_ymd("2025/02/01"));
}

TEST(TimeTest, ManualClockFormatsLocalTime) {
  ManualClock clock;
  clock.set_local(testing::at(2025, 3, 7, 9, 5, 0));
  EXPECT_EQ(now_str(clock), "2025-03-07 09:05:00");
  // 09:05 plus 15 hours is 00:05 on the next day, so the date must roll over along with the time.
  clock.advance(std::chrono::hours(15));
  EXPECT_EQ(now_str(clock), "2025-03-08 00:05:00");
}

// An ISO week belongs to the year that holds its Thursday. Monday 2024-12-30 has its Thursday on
// 2025-01-02 and so falls in week 1 of 2025, while the Sunday before it still closes week 52 of
// 2024. 2026 starts on a Thursday and therefore has 53 weeks, the last one running to 2027-01-03.
TEST(TimeTest, IsoWeeks) {
  using testing::at;
  struct Case {
    LocalDateTime day;
    int year, week;
  } cases[] = {
      {at(2024, 12, 30), 2025, 1},  {at(2025, 1, 1), 2025, 1},  {at(2024, 12, 29), 2024, 52},
      {at(2026, 12, 31), 2026, 53}, {at(2027, 1, 3), 2026, 53},
  };
  for (const auto& c : cases) {
    const auto w = iso_week_of(c.day.date);
    EXPECT_EQ(w.year, c.year) << format_date(c.day.date);
    EXPECT_EQ(w.week, c.week) << format_date(c.day.date);
  }
  // 2025 has 52 weeks, so week 53 gives no date instead of spilling into 2026.
  EXPECT_FALSE(monday_of_iso_week(2025, 53));
  EXPECT_FALSE(monday_of_iso_week(2025, 0));
  EXPECT_EQ(format_date(*monday_of_iso_week(2026, 53)), "2026-12-28");
}

}  // namespace
}  // namespace shiye

namespace shiye {
namespace {

// Writers of one file at the same time (two report runs of one day, the
// desktop app and the command-line tool saving settings): each has its own
// temporary, so the file ends as exactly one writer's text, never a mix,
// and no temporary is left behind.
TEST(AtomicFileTest, ConcurrentWritersLeaveOneWholeText) {
  shiye::testing::TempDir dir;
  const auto target = dir.path() / "2025-03-06.md";
  std::vector<std::string> texts;
  for (char c = 'a'; c < 'a' + 6; ++c) {
    // Each text repeats its own letter at its own length, from 300000 to 305000 bytes. A mixture
    // of two writers, or a cut-off text, therefore equals none of them.
    texts.emplace_back(300000 + (c - 'a') * 1000, c);
  }
  std::vector<std::thread> writers;
  for (const auto& text : texts) {
    // The captured reference points at an element of texts, which must stay unchanged until the
    // joins below.
    writers.emplace_back([&] {
      for (int round = 0; round < 5; ++round) {
        EXPECT_TRUE(write_file_atomically(target, text, std::filesystem::perms::owner_all).ok());
      }
    });
  }
  for (auto& writer : writers) {
    writer.join();
  }
  const std::string result = shiye::testing::read_text(target);
  // Prints only the size on failure, as the text itself is some 300 KB long.
  EXPECT_NE(std::find(texts.begin(), texts.end(), result), texts.end()) << result.size();
  EXPECT_EQ(shiye::testing::file_names(dir.path()), std::vector<std::string>{"2025-03-06.md"});
}

}  // namespace
}  // namespace shiye
