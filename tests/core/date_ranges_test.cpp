/*
 * Checks the helpers that turn a moment into the previous Monday-to-Sunday week, name that week
 * with an ISO key such as 2025-W06, and turn the key back into its two dates. Tables of fixed
 * dates pin the edges: year ends, the Sunday to Monday change and malformed keys. A last sweep
 * feeds each key from last_week_range into week_range_from_key, so the two directions must agree
 * with each other and with plain day arithmetic.
 */
#include <chrono>
#include <optional>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "tasks/date_ranges.h"
#include "test_support.h"

namespace shiye {
namespace {

using shiye::testing::at;
using Range = std::optional<std::pair<std::string, std::string>>;

TEST(WeekRangeLast, ReturnsTheWeekBeforeTheCurrentOne) {
  struct Case {
    LocalDateTime now;
    std::string key, start, end;
  } cases[] = {
      {at(2025, 2, 12, 10, 0, 0), "2025-W06", "2025-02-03", "2025-02-09"},
      {at(2025, 1, 8, 10, 0, 0), "2025-W01", "2024-12-30", "2025-01-05"},
      {at(2025, 1, 1, 10, 0, 0), "2024-W52", "2024-12-23", "2024-12-29"},
      // Sunday is still the current week; Monday starts a new one.
      {at(2025, 2, 16, 23, 59, 59), "2025-W06", "2025-02-03", "2025-02-09"},
      {at(2025, 2, 17, 0, 0, 0), "2025-W07", "2025-02-10", "2025-02-16"},
      // A week keyed by an ISO year different from its dates' calendar years.
      {at(2021, 1, 4, 0, 15, 0), "2020-W53", "2020-12-28", "2021-01-03"},
      {at(2027, 1, 6, 12, 0, 0), "2026-W53", "2026-12-28", "2027-01-03"},
      {at(2024, 3, 4, 8, 0, 0), "2024-W09", "2024-02-26", "2024-03-03"},
  };
  for (const auto& c : cases) {
    const WeekRange r = last_week_range(c.now);
    EXPECT_EQ(r.key, c.key) << format_datetime(c.now);
    EXPECT_EQ(r.start, c.start) << format_datetime(c.now);
    EXPECT_EQ(r.end, c.end) << format_datetime(c.now);
  }
}

TEST(WeekRangeFromKey, AcceptsOnlyExistingStrictWeekKeys) {
  struct Case {
    std::string key;
    // A nullopt means the key must be refused. That covers wrong spelling and also well-formed
    // weeks that do not exist: 2025 has 52 ISO weeks, so 2025-W53 fails while 2026-W53 passes.
    Range expected;
  } cases[] = {
      {"2026-W32", std::pair{"2026-08-03", "2026-08-09"}},
      {"2025-W01", std::pair{"2024-12-30", "2025-01-05"}},
      {"2026-W53", std::pair{"2026-12-28", "2027-01-03"}},
      {"2020-W53", std::pair{"2020-12-28", "2021-01-03"}},
      {"2025-W52", std::pair{"2025-12-22", "2025-12-28"}},
      {"2025-W53", std::nullopt},
      {"2025-W00", std::nullopt},
      {"2025-W54", std::nullopt},
      {"2025-W99", std::nullopt},
      {"2025-W7", std::nullopt},
      {"2025-w07", std::nullopt},
      {"2025-02-10", std::nullopt},
      {"2025-W061", std::nullopt},
      {" 2025-W06", std::nullopt},
      {"2025_W06", std::nullopt},
      {"+025-W06", std::nullopt},
      {"2025-W+6", std::nullopt},
      {"２０２５-W06", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(week_range_from_key(c.key), c.expected) << c.key;
  }
}

TEST(WeekRangeKey, UsesTheIsoWeekYearAndTwoDigitWeek) {
  using std::chrono::day;
  using std::chrono::month;
  using std::chrono::year;
  // The Thursday of a week decides its ISO year. Monday 2024-12-30 shares its week with Thursday
  // 2025-01-02, hence 2025-W01.
  EXPECT_EQ(week_key(Date{year{2024}, month{12}, day{30}}), "2025-W01");
  EXPECT_EQ(week_key(Date{year{2021}, month{1}, day{3}}), "2020-W53");
  EXPECT_EQ(week_key(Date{year{2025}, month{2}, day{10}}), "2025-W07");
  EXPECT_EQ(week_key(Date{year{2025}, month{12}, day{31}}), "2026-W01");
}

TEST(WeekRangeLabel, JoinsWithSpacedTilde) {
  EXPECT_EQ(range_label("2025-02-03", "2025-02-09"), "2025-02-03 ~ 2025-02-09");
}

// Whatever day the scheduler runs on, the key it files a week under must lead
// back to the same seven days.
TEST(WeekRangeRoundTrip, EveryDayOfTenYears) {
  const Date first{std::chrono::year{2019}, std::chrono::January, std::chrono::day{1}};
  // 3653 days is ten years with three leap days (2020, 2024, 2028), so the sweep ends on
  // 2028-12-31.
  for (int i = 0; i < 3653; ++i) {
    const Date today = add_days(first, i);
    // The last second of the day must still count as that day, not the next.
    const WeekRange r = last_week_range(LocalDateTime{today, TimeOfDay{23, 59, 59}});
    const std::string where = format_date(today);
    ASSERT_EQ(r.key.size(), 8u) << where;
    const Range back = week_range_from_key(r.key);
    // Has to be an ASSERT: the lines below dereference the optional, which is undefined when it is
    // empty.
    ASSERT_TRUE(back.has_value()) << where << " " << r.key;
    EXPECT_EQ(back->first, r.start) << where;
    EXPECT_EQ(back->second, r.end) << where;
    // The week ends on the Sunday just before today's week.
    const Date monday = add_days(today, -days_since_monday(today));
    EXPECT_EQ(r.end, format_date(add_days(monday, -1))) << where;
    EXPECT_EQ(r.start, format_date(add_days(monday, -7))) << where;
  }
}

}  // namespace
}  // namespace shiye
