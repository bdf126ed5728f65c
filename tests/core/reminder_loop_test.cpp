/*
 * Drives single reminder passes against a journal, a hand-set clock, recorded events and a
 * recording window shell. A test stores reminders with chosen fire times, sets the clock, calls
 * reminder_pass and then checks the events, the window calls and the row written back. Nothing
 * waits for real time, so lateness is exactly the gap between the stored fire time and the clock.
 */
#include <gtest/gtest.h>

#include "app_fixture.h"
#include "db/reminders.h"
#include "loop_support.h"
#include "tasks/reminder_loop.h"

namespace shiye {
namespace {

using shiye::testing::at;

// Hands the fixture's services a recording shell that the test also holds, so window calls made
// during a pass can be read afterwards. The member initializer of shell_ runs before the
// constructor body, which therefore passes on a finished object.
class ReminderLoopTest : public shiye::testing::AppFixture {
 protected:
  ReminderLoopTest() { services_->window = shell_; }

  // The next fire time is stored as given, not worked out from the kind and time, so a test can
  // plant one that is late or unreadable.
  std::int64_t add(const std::string& title, const std::string& kind, const std::string& next,
                   std::optional<std::int64_t> weekday = std::nullopt,
                   std::optional<std::string> fire_date = std::nullopt) {
    db::ReminderInput input{title, "note of " + title, kind, "09:00", weekday, fire_date};
    auto id = db::create_reminder(conn(), input, next, "2025-03-01 08:00:00");
    EXPECT_TRUE(id.ok());
    return *id;
  }

  // Unwraps two layers, the Result and the optional inside it, so the id must belong to a stored
  // reminder.
  db::ReminderRow row(std::int64_t id) { return **db::get_reminder(conn(), id); }

  std::vector<std::string> event_names() {
    std::vector<std::string> names;
    for (const auto& [name, payload] : events_->events) {
      names.push_back(name);
    }
    return names;
  }

  std::shared_ptr<shiye::testing::RecordingShell> shell_ =
      std::make_shared<shiye::testing::RecordingShell>();
};

// The pass comes 25 seconds after the fire time. The firing is stamped with the clock's time,
// while the next one falls on the set time, 09:00:00, a day later.
TEST_F(ReminderLoopTest, DailyReminderFiresWithAlertWriteBackAndEvent) {
  const auto id = add("喝水", "daily", "2025-03-07 09:00:00");
  clock_->set_local(at(2025, 3, 7, 9, 0, 25));
  reminder_pass(app_);
  EXPECT_EQ(shell_->calls(),
            (std::vector<std::string>{"unminimize main", "show main", "set_focus main"}));
  ASSERT_EQ(events_->events.size(), 2u);
  EXPECT_EQ(events_->events[0].first, "app-alert");
  EXPECT_EQ(to_wire(events_->events[0].second),
            R"({"heading":"任务提醒","title":"喝水","note":"note of 喝水"})");
  EXPECT_EQ(events_->events[1].first, "reminder-fired");
  EXPECT_EQ(events_->events[1].second, id);
  const auto r = row(id);
  EXPECT_EQ(r.last_fired_at, "2025-03-07 09:00:25");
  EXPECT_EQ(r.next_fire_at, "2025-03-08 09:00:00");
  EXPECT_TRUE(r.enabled);

  reminder_pass(app_);  // not due again
  EXPECT_EQ(events_->events.size(), 2u);
}

// Pins the grace period at 90 seconds inclusive: 09:01:30 still fires and 09:01:31 is a miss. A
// missed daily or weekly reminder moves to its next turn, while a one-time reminder is switched
// off either way and keeps its old fire time.
TEST_F(ReminderLoopTest, NinetySecondsLateStillFiresNinetyOneIsMissed) {
  struct Case {
    std::string kind;
    int late_seconds;
    bool fired;
    bool enabled_after;
    std::string next_after;
  } cases[] = {
      {"daily", 90, true, true, "2025-03-08 09:00:00"},
      {"daily", 91, false, true, "2025-03-08 09:00:00"},
      {"daily", 300, false, true, "2025-03-08 09:00:00"},
      {"once", 90, true, false, "2025-03-07 09:00:00"},
      {"once", 91, false, false, "2025-03-07 09:00:00"},
      {"weekly", 91, false, true, "2025-03-14 09:00:00"},
  };
  for (const auto& c : cases) {
    // Rows and events of the previous case must go, or an old reminder could fire here and be
    // counted for this one.
    ASSERT_TRUE(conn().exec("DELETE FROM reminders").ok());
    events_->events.clear();
    const auto id =
        add("r", c.kind, "2025-03-07 09:00:00", 5, "2025-03-07");  // 2025-03-07 is a Friday
    clock_->set_local(at(2025, 3, 7, 9, 0, 0));
    clock_->advance(std::chrono::seconds(c.late_seconds));
    reminder_pass(app_);
    // A miss is silent: no event is sent and the last fired time stays empty.
    EXPECT_EQ(!events_->events.empty(), c.fired) << c.kind << c.late_seconds;
    const auto r = row(id);
    EXPECT_EQ(r.enabled, c.enabled_after) << c.kind << c.late_seconds;
    EXPECT_EQ(r.next_fire_at, c.next_after) << c.kind << c.late_seconds;
    EXPECT_EQ(r.last_fired_at.has_value(), c.fired) << c.kind << c.late_seconds;
  }
}

// The stored time lacks its seconds, so it can be compared as text but not read as a time. The
// pass is an hour past nine, yet the reminder fires instead of counting as missed.
TEST_F(ReminderLoopTest, UnreadableTimeFiresAtOnceAndIsRewritten) {
  const auto id = add("odd", "daily", "2025-03-07 09:00");  // sorts before the pass time
  clock_->set_local(at(2025, 3, 7, 10, 0, 0));
  reminder_pass(app_);
  EXPECT_EQ(event_names(), (std::vector<std::string>{"app-alert", "reminder-fired"}));
  EXPECT_EQ(row(id).next_fire_at, "2025-03-08 09:00:00");
}

// Stored out of order on purpose. Each firing sends an alert and then a fired event, so the alerts
// sit at positions 0 and 2, and a total of four shows that the 09:05 reminder stayed quiet.
TEST_F(ReminderLoopTest, SeveralDueRemindersFireInTimeOrder) {
  add("second", "daily", "2025-03-07 09:00:30");
  add("first", "daily", "2025-03-07 09:00:00");
  add("later", "daily", "2025-03-07 09:05:00");
  clock_->set_local(at(2025, 3, 7, 9, 1, 0));
  reminder_pass(app_);
  ASSERT_EQ(events_->events.size(), 4u);
  EXPECT_EQ(events_->events[0].second["title"], "first");
  EXPECT_EQ(events_->events[2].second["title"], "second");
}

TEST_F(ReminderLoopTest, AlertWithoutWindowStillEmits) {
  shell_->window_exists = false;
  add("r", "once", "2025-03-07 09:00:00", std::nullopt, "2025-03-07");
  clock_->set_local(at(2025, 3, 7, 9, 0, 10));
  reminder_pass(app_);
  EXPECT_TRUE(shell_->calls().empty());
  EXPECT_EQ(event_names(), (std::vector<std::string>{"app-alert", "reminder-fired"}));
}

TEST_F(ReminderLoopTest, WriteBackFailureStillAnnouncesAndWarns) {
  shiye::testing::LogCapture log(log_tasks());
  const auto id = add("r", "daily", "2025-03-07 09:00:00");
  // The trigger makes every update of a reminder fail while reads still work. It is created after
  // the insert and stays for both passes below.
  ASSERT_TRUE(conn()
                  .exec("CREATE TRIGGER refuse BEFORE UPDATE ON reminders BEGIN "
                        "SELECT RAISE(ABORT, 'read-only'); END;")
                  .ok());
  clock_->set_local(at(2025, 3, 7, 9, 0, 10));
  reminder_pass(app_);
  EXPECT_EQ(event_names(), (std::vector<std::string>{"app-alert", "reminder-fired"}));
  EXPECT_NE(log.text().find("warning 提醒触发回写失败: read-only"), std::string::npos);
  EXPECT_EQ(row(id).next_fire_at, "2025-03-07 09:00:00");

  // The row still holds 09:00:00, so five minutes later it is past the grace period. The pass now
  // takes the missed path, whose own update fails and logs a different warning.
  clock_->set_local(at(2025, 3, 7, 9, 5, 0));
  reminder_pass(app_);
  EXPECT_NE(log.text().find("warning 提醒错过处理失败: read-only"), std::string::npos);
}

}  // namespace
}  // namespace shiye
