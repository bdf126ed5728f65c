#pragma once

#include <chrono>
#include <compare>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace shiye {

using Date = std::chrono::year_month_day;

struct TimeOfDay {
  int hour = 0;
  int minute = 0;
  int second = 0;
  auto operator<=>(const TimeOfDay&) const = default;
};

// A local wall-clock date and time, second precision, no zone.
struct LocalDateTime {
  Date date{};
  TimeOfDay time{};
  auto operator<=>(const LocalDateTime& other) const {
    if (auto c = date <=> other.date; c != 0) {
      return c;
    }
    return time <=> other.time;
  }
  bool operator==(const LocalDateTime&) const = default;
};

// The source of "now". The product uses the system clock; tests use a
// manual one so that time-dependent results are fixed.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::chrono::system_clock::time_point now() const = 0;
};

class SystemClock final : public Clock {
 public:
  std::chrono::system_clock::time_point now() const override;
};

class ManualClock final : public Clock {
 public:
  explicit ManualClock(std::chrono::system_clock::time_point start = {});
  std::chrono::system_clock::time_point now() const override;
  void set(std::chrono::system_clock::time_point t);
  // Sets the clock to a local wall-clock time (in the process's time zone).
  void set_local(const LocalDateTime& local);
  void advance(std::chrono::system_clock::duration d);

 private:
  mutable std::mutex mutex_;
  std::chrono::system_clock::time_point now_;
};

// Conversion through the process's local time zone.
LocalDateTime to_local(std::chrono::system_clock::time_point t);
std::chrono::system_clock::time_point from_local(const LocalDateTime& local);
LocalDateTime local_now(const Clock& clock);
// The earliest wall-clock time the local clock shows at any instant from
// `from` to `to`. That is the wall-clock time at `from`, unless the clock is
// set back in between: then the time it is set back to may be earlier. A cut
// on wall-clock texts made from it keeps nothing written in that span.
LocalDateTime earliest_local_between(std::chrono::system_clock::time_point from,
                                     std::chrono::system_clock::time_point to);

// "%Y-%m-%d %H:%M:%S" of the current local time.
std::string now_str(const Clock& clock);
// "%Y-%m-%d %H:%M:%S".
std::string format_datetime(const LocalDateTime& t);
// "%Y-%m-%d".
std::string format_date(const Date& d);
// "%H:%M".
std::string format_hm(const TimeOfDay& t);

// Strict "%H:%M": one or two digits each, hour 0–23, minute 0–59.
std::optional<TimeOfDay> parse_hm(std::string_view text);
// Strict "%Y-%m-%d": four-digit year, one or two digits for month and day,
// a real calendar date.
std::optional<Date> parse_ymd(std::string_view text);

Date add_days(const Date& d, int days);
// 0 = Sunday … 6 = Saturday.
int days_since_sunday(const Date& d);
// 0 = Monday … 6 = Sunday.
int days_since_monday(const Date& d);

struct IsoWeek {
  int year = 0;
  int week = 0;
};
IsoWeek iso_week_of(const Date& d);
// Monday of the given ISO week, or none when the week does not exist.
std::optional<Date> monday_of_iso_week(int iso_year, int week);

}  // namespace shiye
