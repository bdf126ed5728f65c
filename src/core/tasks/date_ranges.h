#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "util/time.h"

namespace shiye {

// A Monday-to-Sunday week: its key ("2025-W06") and first and last date texts.
struct WeekRange {
  std::string key;
  std::string start;
  std::string end;
};

// The week that ended before the week of now; never the current week, not even
// on its Sunday.
WeekRange last_week_range(const LocalDateTime& now);

// The Monday and Sunday date texts of a week key, or none when the text is not
// exactly "YYYY-Www" naming a week that exists.
std::optional<std::pair<std::string, std::string>> week_range_from_key(std::string_view key);

// ISO week-year (not calendar year), "-W", two-digit ISO week of the date.
std::string week_key(const Date& d);

// "start ~ end", the heading form of a range.
std::string range_label(std::string_view start, std::string_view end);

}  // namespace shiye
