/*
 * Converts between dates and ISO week keys. last_week_range counts back from the Monday of now and
 * gets its key from week_key; week_range_from_key goes the other way, checking the text's shape
 * before its numbers are read.
 */
#include "tasks/date_ranges.h"

#include <cstdio>

namespace shiye {
namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// Expects digits only; the callers pass at most four, so the int cannot overflow.
int digits_value(std::string_view digits) {
  int value = 0;
  for (const char c : digits) {
    value = value * 10 + (c - '0');
  }
  return value;
}

// Exactly "DDDD-WDD"; anything looser would let a date text pass for a week.
bool has_week_key_shape(std::string_view key) {
  if (key.size() != 8 || key[4] != '-' || key[5] != 'W') {
    return false;
  }
  for (const std::size_t i : {0u, 1u, 2u, 3u, 6u, 7u}) {
    if (!is_digit(key[i])) {
      return false;
    }
  }
  return true;
}

}  // namespace

std::string week_key(const Date& d) {
  const IsoWeek w = iso_week_of(d);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%d-W%02d", w.year, w.week);
  return buf;
}

WeekRange last_week_range(const LocalDateTime& now) {
  // On Sunday 2025-02-09 this goes back 6 days to 02-03, giving 01-27 to 02-02, key "2025-W05".
  const Date monday = add_days(now.date, -days_since_monday(now.date));
  const Date start = add_days(monday, -7);
  const Date end = add_days(monday, -1);
  // Keyed by its Monday, so a week straddling New Year takes the ISO year.
  return WeekRange{week_key(start), format_date(start), format_date(end)};
}

std::optional<std::pair<std::string, std::string>> week_range_from_key(std::string_view key) {
  if (!has_week_key_shape(key)) {
    return std::nullopt;
  }
  const auto monday =
      monday_of_iso_week(digits_value(key.substr(0, 4)), digits_value(key.substr(6, 2)));
  // The shape test lets "2025-W53" through, but 2025 has 52 weeks.
  if (!monday) {
    return std::nullopt;
  }
  return std::pair{format_date(*monday), format_date(add_days(*monday, 6))};
}

std::string range_label(std::string_view start, std::string_view end) {
  std::string out;
  out.reserve(start.size() + end.size() + 3);
  out.append(start).append(" ~ ").append(end);
  return out;
}

}  // namespace shiye
