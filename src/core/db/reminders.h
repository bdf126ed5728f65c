#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/connection.h"
#include "db/rows.h"
#include "util/result.h"
#include "util/time.h"

namespace shiye::db {

// What a command stores for a new or edited reminder. Title and note arrive
// already trimmed; weekday and fire date are kept as sent even for the kinds
// that ignore them.
struct ReminderInput {
  std::string title;
  std::string note;
  std::string kind;
  std::string time_of_day;
  std::optional<std::int64_t> weekday;
  std::optional<std::string> fire_date;
};

// Checks a reminder as the user entered it and returns its first fire-time
// text, or the first rule it breaks as a sentence for the user.
Result<std::string> validate_reminder(const Clock& clock, std::string_view title,
                                      std::string_view kind, std::string_view time_of_day,
                                      std::optional<std::int64_t> weekday,
                                      const std::optional<std::string>& fire_date);

// The next occurrence after the clock's current moment for "daily" and
// "weekly"; for "once" the fire date at the time of day, past or not. None when
// the inputs do not describe a reminder.
std::optional<LocalDateTime> compute_next_fire(const Clock& clock, std::string_view kind,
                                               std::string_view time_of_day,
                                               std::optional<std::int64_t> weekday,
                                               const std::optional<std::string>& fire_date);

// "%Y-%m-%d %H:%M:%S", comparable as text with the stored times.
std::string fmt_fire_time(const LocalDateTime& t);

Result<std::optional<ReminderRow>> get_reminder(Connection& conn, std::int64_t id);
// Switched-on reminders first, each group by next fire time.
Result<std::vector<ReminderRow>> list_reminders(Connection& conn);
// Switched-on reminders whose next fire time is at or before now_text, earliest first.
Result<std::vector<ReminderRow>> due_reminders(Connection& conn, std::string_view now_text);

// Inserts a switched-on reminder; returns its id.
Result<std::int64_t> create_reminder(Connection& conn, const ReminderInput& input,
                                     std::string_view next_fire_at, std::string_view now_text);
// Rewrites every user field and switches the reminder on; creation and last
// firing times stay.
Status edit_reminder(Connection& conn, std::int64_t id, const ReminderInput& input,
                     std::string_view next_fire_at);
Status delete_reminder(Connection& conn, std::int64_t id);
Status switch_reminder(Connection& conn, std::int64_t id, bool enabled);
Status reschedule_reminder(Connection& conn, std::int64_t id, std::string_view next_fire_at);
// Records a firing: with a next time the reminder moves on, without one it is
// switched off (next_fire_at then keeps the time that fired).
Status mark_fired(Connection& conn, std::int64_t id, std::string_view now_text,
                  const std::optional<std::string>& next_fire_at);
Status switch_off_reminder(Connection& conn, std::int64_t id);

}  // namespace shiye::db
