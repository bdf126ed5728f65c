/*
 * Converts between instants and local wall-clock time, formats and parses dates and times, and
 * does calendar arithmetic. Zone rules come from the C library through to_local and from_local,
 * and the search for a clock set back is built on to_local alone. Calendar functions go through
 * sys_days, a plain count of days, so month and year ends need no special case. Parsers share one
 * position that each step moves forward, and must end exactly at the end of the text.
 */
#include "util/time.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

namespace shiye {

using std::chrono::days;
using std::chrono::sys_days;
using std::chrono::system_clock;

system_clock::time_point SystemClock::now() const {
  return system_clock::now();
}

ManualClock::ManualClock(system_clock::time_point start) : now_(start) {}

system_clock::time_point ManualClock::now() const {
  std::lock_guard lock(mutex_);
  return now_;
}

void ManualClock::set(system_clock::time_point t) {
  std::lock_guard lock(mutex_);
  now_ = t;
}

// Takes no lock itself: set locks the mutex, which is not recursive, so locking here as well would
// deadlock.
void ManualClock::set_local(const LocalDateTime& local) {
  set(from_local(local));
}

void ManualClock::advance(system_clock::duration d) {
  std::lock_guard lock(mutex_);
  now_ += d;
}

LocalDateTime to_local(system_clock::time_point t) {
  // Floor rounds toward the past even before 1970: half a second before the epoch belongs to
  // second -1, not 0.
  const std::time_t secs = system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(t));
  std::tm tm{};
  localtime_r(&secs, &tm);
  LocalDateTime out;
  out.date = Date{std::chrono::year{tm.tm_year + 1900},
                  std::chrono::month{static_cast<unsigned>(tm.tm_mon + 1)},
                  std::chrono::day{static_cast<unsigned>(tm.tm_mday)}};
  out.time = TimeOfDay{tm.tm_hour, tm.tm_min, tm.tm_sec};
  return out;
}

system_clock::time_point from_local(const LocalDateTime& local) {
  std::tm tm{};
  tm.tm_year = static_cast<int>(local.date.year()) - 1900;
  tm.tm_mon = static_cast<int>(static_cast<unsigned>(local.date.month())) - 1;
  tm.tm_mday = static_cast<int>(static_cast<unsigned>(local.date.day()));
  tm.tm_hour = local.time.hour;
  tm.tm_min = local.time.minute;
  tm.tm_sec = local.time.second;
  // Leaves it to mktime to decide whether daylight saving time applies; 0 would read a summer time
  // as standard time.
  tm.tm_isdst = -1;
  return system_clock::from_time_t(std::mktime(&tm));
}

LocalDateTime local_now(const Clock& clock) {
  return to_local(clock.now());
}

namespace {

using Seconds = std::chrono::time_point<system_clock, std::chrono::seconds>;

// How far the local clock is ahead of UTC at `t`.
std::chrono::seconds utc_offset(Seconds t) {
  const LocalDateTime local = to_local(t);
  // Reads the wall clock as if it were UTC, so the difference is the offset: at 10:00 UTC a clock
  // showing 12:00 gives two hours.
  const Seconds wall = sys_days{local.date} + std::chrono::hours{local.time.hour} +
                       std::chrono::minutes{local.time.minute} +
                       std::chrono::seconds{local.time.second};
  return wall - t;
}

// The first second after `before` at which the offset is `after`'s, when it
// changes once between the two.
Seconds offset_change(Seconds before, Seconds after) {
  const std::chrono::seconds changed_to = utc_offset(after);
  // The offset at `after` is always changed_to, and `before` still has the old one. With a gap of
  // at least two seconds mid lies strictly between them, so the gap shrinks each time; a day takes
  // about 17 halvings.
  while (after - before > std::chrono::seconds{1}) {
    const Seconds mid = before + (after - before) / 2;
    (utc_offset(mid) == changed_to ? after : before) = mid;
  }
  return after;
}

}  // namespace

LocalDateTime earliest_local_between(system_clock::time_point from, system_clock::time_point to) {
  // The clock goes back only where the zone's offset drops. Zones change it
  // a few times a year at most and never twice in one day, so offsets a day
  // apart show every drop, and halving the day finds its second.
  LocalDateTime earliest = to_local(from);
  Seconds t = std::chrono::floor<std::chrono::seconds>(from);
  const Seconds end = std::chrono::floor<std::chrono::seconds>(to);
  std::chrono::seconds offset = utc_offset(t);
  while (t < end) {
    // The last step is cut at `end`, so a change after `to` has no effect.
    const Seconds next = std::min<Seconds>(t + days{1}, end);
    const std::chrono::seconds next_offset = utc_offset(next);
    // While the offset holds or rises, the wall clock only moves forward, so a new minimum can
    // appear only at a drop. If 03:00 falls back to 02:00 and `from` was the first 02:30, the
    // result becomes 02:00.
    if (next_offset < offset) {
      earliest = std::min(earliest, to_local(offset_change(t, next)));
    }
    t = next;
    offset = next_offset;
  }
  return earliest;
}

std::string now_str(const Clock& clock) {
  return format_datetime(local_now(clock));
}

std::string format_date(const Date& d) {
  char buf[32];
  // Fixed widths with leading zeros make the texts of four-digit years sort in date order.
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(d.year()),
                static_cast<unsigned>(d.month()), static_cast<unsigned>(d.day()));
  return buf;
}

std::string format_hm(const TimeOfDay& t) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d:%02d", t.hour, t.minute);
  return buf;
}

std::string format_datetime(const LocalDateTime& t) {
  char buf[16];
  std::snprintf(buf, sizeof buf, " %02d:%02d:%02d", t.time.hour, t.time.minute, t.time.second);
  return format_date(t.date) + buf;
}

namespace {

// Reads between min_digits and max_digits ASCII digits at text[pos].
std::optional<int> read_number(std::string_view text, std::size_t& pos, std::size_t min_digits,
                               std::size_t max_digits) {
  std::size_t n = 0;
  int value = 0;
  // Stops at max_digits even when more digits follow: "123:00" yields 12 as the hour, and the
  // missing colon then fails the parse. The small limits used here also keep value from
  // overflowing.
  while (pos < text.size() && n < max_digits && text[pos] >= '0' && text[pos] <= '9') {
    value = value * 10 + (text[pos] - '0');
    ++pos;
    ++n;
  }
  if (n < min_digits) {
    return std::nullopt;
  }
  return value;
}

bool expect(std::string_view text, std::size_t& pos, char c) {
  if (pos < text.size() && text[pos] == c) {
    ++pos;
    return true;
  }
  return false;
}

}  // namespace

std::optional<TimeOfDay> parse_hm(std::string_view text) {
  std::size_t pos = 0;
  const auto hour = read_number(text, pos, 1, 2);
  if (!hour || !expect(text, pos, ':')) {
    return std::nullopt;
  }
  const auto minute = read_number(text, pos, 1, 2);
  // Requiring pos at the end refuses trailing text such as "7:05 ", while "7:05" is accepted.
  if (!minute || pos != text.size() || *hour > 23 || *minute > 59) {
    return std::nullopt;
  }
  return TimeOfDay{*hour, *minute, 0};
}

std::optional<Date> parse_ymd(std::string_view text) {
  std::size_t pos = 0;
  const auto year = read_number(text, pos, 4, 4);
  if (!year || !expect(text, pos, '-')) {
    return std::nullopt;
  }
  const auto month = read_number(text, pos, 1, 2);
  if (!month || !expect(text, pos, '-')) {
    return std::nullopt;
  }
  const auto day = read_number(text, pos, 1, 2);
  if (!day || pos != text.size()) {
    return std::nullopt;
  }
  const Date d{std::chrono::year{*year}, std::chrono::month{static_cast<unsigned>(*month)},
               std::chrono::day{static_cast<unsigned>(*day)}};
  // Refuses days the month does not have, such as 2023-02-29.
  if (!d.ok()) {
    return std::nullopt;
  }
  return d;
}

Date add_days(const Date& d, int n) {
  // The day count carries over month ends and accepts a negative n: 2024-02-28 plus 2 is
  // 2024-03-01.
  return Date{sys_days{d} + days{n}};
}

int days_since_sunday(const Date& d) {
  return static_cast<int>(std::chrono::weekday{sys_days{d}}.c_encoding());
}

int days_since_monday(const Date& d) {
  // iso_encoding runs from 1 for Monday to 7 for Sunday, hence the 1 taken off.
  return static_cast<int>(std::chrono::weekday{sys_days{d}}.iso_encoding()) - 1;
}

IsoWeek iso_week_of(const Date& d) {
  // The ISO week belongs to the year of its Thursday.
  const Date thursday = add_days(d, 3 - days_since_monday(d));
  const int iso_year = static_cast<int>(thursday.year());
  const Date jan1{std::chrono::year{iso_year}, std::chrono::January, std::chrono::day{1}};
  // Zero-based day of the year. For Friday 2021-01-01 the Thursday is 2020-12-31, ordinal 365, and
  // 365 / 7 + 1 gives week 53 of 2020.
  const int ordinal = static_cast<int>((sys_days{thursday} - sys_days{jan1}).count());
  return IsoWeek{iso_year, ordinal / 7 + 1};
}

std::optional<Date> monday_of_iso_week(int iso_year, int week) {
  if (week < 1) {
    return std::nullopt;
  }
  // 4 January always lies in week 1.
  const Date jan4{std::chrono::year{iso_year}, std::chrono::January, std::chrono::day{4}};
  const Date week1_monday = add_days(jan4, -days_since_monday(jan4));
  const Date monday = add_days(week1_monday, (week - 1) * 7);
  // Converting back shows whether the year has such a week: week 53 of 2021 would start on
  // 2022-01-03, which is week 1 of 2022, so there is none.
  const IsoWeek check = iso_week_of(monday);
  if (check.year != iso_year || check.week != week) {
    return std::nullopt;
  }
  return monday;
}

}  // namespace shiye
