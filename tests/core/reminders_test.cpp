/*
 * Checks the reminder rules in two halves. The first feeds tables of cases to the functions that
 * compute and validate fire times, with a hand-set clock. The second opens a journal in a
 * temporary folder and runs the functions that create, read, change and delete reminders,
 * comparing the rows read back. Fire times are stored and compared as text, so their exact format
 * matters to both halves. The SQL each store function runs is captured as well, so its wording is
 * under test too.
 */
#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "db/reminders.h"
#include "db/schema.h"
#include "test_support.h"

namespace shiye::db {
namespace {

using shiye::testing::at;
using shiye::testing::TempDir;

using OptInt = std::optional<std::int64_t>;
using OptText = std::optional<std::string>;

// Wednesday 2025-02-12 10:00:00; Monday is 2025-02-10, Sunday 2025-02-09.
constexpr int kYear = 2025;

std::string fire_text(const std::optional<LocalDateTime>& t) {
  return t ? fmt_fire_time(*t) : std::string("<none>");
}

// The zero padding carries meaning, because due reminders are picked by comparing text. "09:05"
// sorts before "10:00", while an unpadded "9:05" would sort after it.
TEST(ReminderFireTime, FormatsWithSecondsAndPadding) {
  EXPECT_EQ(fmt_fire_time(at(2025, 3, 7, 9, 5, 0)), "2025-03-07 09:05:00");
  EXPECT_EQ(fmt_fire_time(at(2025, 12, 31, 23, 59, 0)), "2025-12-31 23:59:00");
}

// Daily and weekly reminders get the first matching moment strictly after the clock, so one
// exactly at its time moves on a full day or week. A one-time reminder gets its own date even when
// that has passed; rejecting it is left to validation. Input that can't be understood gives no
// time at all.
TEST(ReminderNextFire, FollowsKindRulesFromTheCurrentMoment) {
  struct Case {
    const char* what;
    LocalDateTime now;
    std::string kind;
    std::string time;
    // Weekdays count from 0 for Sunday and wrap by sevens, so 7 is Sunday and both -1 and -8 are
    // Saturday. The smallest 64-bit value also leaves remainder 6, and from Wednesday the 12th
    // that Saturday is the 15th. Tuesday seen from the same Wednesday is six days ahead, on the
    // 18th.
    OptInt weekday;
    // Matters to one-time reminders alone. The daily case carries a date from 1999 to show that it
    // is ignored.
    OptText fire_date;
    std::string expected;
  } cases[] = {
      {"daily before the time",
       at(kYear, 2, 12, 8, 59, 30),
       "daily",
       "09:00",
       {},
       {},
       "2025-02-12 09:00:00"},
      {"daily a few seconds after",
       at(kYear, 2, 12, 9, 0, 10),
       "daily",
       "09:00",
       {},
       {},
       "2025-02-13 09:00:00"},
      {"daily exactly at the time",
       at(kYear, 2, 12, 9, 0, 0),
       "daily",
       "09:00",
       {},
       {},
       "2025-02-13 09:00:00"},
      {"daily over New Year",
       at(kYear, 12, 31, 23, 59, 30),
       "daily",
       "23:59",
       {},
       {},
       "2026-01-01 23:59:00"},
      {"daily ignores weekday and date", at(kYear, 2, 12, 8, 0, 0), "daily", "09:00", 3,
       "1999-01-01", "2025-02-12 09:00:00"},
      {"Monday after its time",
       at(kYear, 2, 10, 10, 0, 0),
       "weekly",
       "09:00",
       1,
       {},
       "2025-02-17 09:00:00"},
      {"Monday before its time",
       at(kYear, 2, 10, 8, 0, 0),
       "weekly",
       "09:00",
       1,
       {},
       "2025-02-10 09:00:00"},
      {"Monday seen from Sunday",
       at(kYear, 2, 9, 22, 0, 0),
       "weekly",
       "09:00",
       1,
       {},
       "2025-02-10 09:00:00"},
      {"Sunday seen from Sunday morning",
       at(kYear, 2, 9, 7, 0, 0),
       "weekly",
       "08:00",
       0,
       {},
       "2025-02-09 08:00:00"},
      {"Tuesday seen from Wednesday",
       at(kYear, 2, 12, 10, 0, 0),
       "weekly",
       "09:00",
       2,
       {},
       "2025-02-18 09:00:00"},
      {"Saturday across a month end",
       at(kYear, 2, 27, 10, 0, 0),
       "weekly",
       "09:00",
       6,
       {},
       "2025-03-01 09:00:00"},
      {"weekday 7 is Sunday",
       at(kYear, 2, 12, 10, 0, 0),
       "weekly",
       "09:00",
       7,
       {},
       "2025-02-16 09:00:00"},
      {"weekday -1 is Saturday",
       at(kYear, 2, 12, 10, 0, 0),
       "weekly",
       "09:00",
       -1,
       {},
       "2025-02-15 09:00:00"},
      {"weekday -8 is Saturday",
       at(kYear, 2, 12, 10, 0, 0),
       "weekly",
       "09:00",
       -8,
       {},
       "2025-02-15 09:00:00"},
      {"smallest weekday does not overflow",
       at(kYear, 2, 12, 10, 0, 0),
       "weekly",
       "09:00",
       std::numeric_limits<std::int64_t>::min(),
       {},
       "2025-02-15 09:00:00"},
      {"once in the past is still given",
       at(kYear, 2, 12, 10, 0, 0),
       "once",
       "09:00",
       {},
       "2025-02-11",
       "2025-02-11 09:00:00"},
      {"once ignores weekday", at(kYear, 2, 12, 10, 0, 0), "once", "18:30", 1, "2025-03-01",
       "2025-03-01 18:30:00"},
      {"one-digit hour", at(kYear, 2, 12, 8, 0, 0), "daily", "9:05", {}, {}, "2025-02-12 09:05:00"},
      {"weekly without weekday", at(kYear, 2, 12, 10, 0, 0), "weekly", "09:00", {}, {}, "<none>"},
      {"once without date", at(kYear, 2, 12, 10, 0, 0), "once", "09:00", {}, {}, "<none>"},
      {"once with unreadable date",
       at(kYear, 2, 12, 10, 0, 0),
       "once",
       "09:00",
       {},
       "2025-02-30",
       "<none>"},
      {"unknown kind", at(kYear, 2, 12, 10, 0, 0), "monthly", "09:00", 1, "2025-03-01", "<none>"},
      {"bad time", at(kYear, 2, 12, 10, 0, 0), "daily", "24:00", {}, {}, "<none>"},
  };
  ManualClock clock;
  for (const auto& c : cases) {
    // Set anew for each case, since the expected text depends on the current moment as much as on
    // the rule.
    clock.set_local(c.now);
    EXPECT_EQ(fire_text(compute_next_fire(clock, c.kind, c.time, c.weekday, c.fire_date)),
              c.expected)
        << c.what;
  }
}

// Fractions of a second count: at 09:00:00.5 the 09:00 slot is over. The daily reminder moves to
// the next day, and a one-time reminder for the same minute is refused as past.
TEST(ReminderNextFire, HalfASecondIntoTheMinuteCountsAsPassed) {
  ManualClock clock;
  clock.set_local(at(kYear, 2, 12, 9, 0, 0));
  clock.advance(std::chrono::milliseconds(500));
  EXPECT_EQ(fire_text(compute_next_fire(clock, "daily", "09:00", {}, {})), "2025-02-13 09:00:00");
  EXPECT_EQ(validate_reminder(clock, "t", "once", "09:00", {}, "2025-02-12").error(),
            "触发时间必须晚于当前时间");
}

// The checks run in a fixed order: title, kind, time, then the date or weekday the kind needs, and
// last whether the moment lies ahead. Cases with several faults at once prove it, such as a blank
// title with a bogus kind and time, which reports the title.
TEST(ReminderValidate, ChecksRulesInOrder) {
  constexpr const char* kNoTitle = "标题不能为空";
  constexpr const char* kBadKind = "未知提醒类型";
  constexpr const char* kBadTime = "时间格式应为 HH:MM";
  constexpr const char* kNoDate = "单次提醒需指定日期";
  constexpr const char* kBadDate = "日期格式应为 YYYY-MM-DD";
  // Validation takes 0 to 6 and nothing else, so 7 and -1 are refused here although
  // compute_next_fire would wrap them.
  constexpr const char* kBadWeekday = "每周提醒需指定星期（0=周日 .. 6=周六）";
  // Being equal to the current time counts as past: at 10:00:00 a one-time reminder for 10:00 the
  // same day is refused, and 10:01 is accepted.
  constexpr const char* kPast = "触发时间必须晚于当前时间";
  struct Case {
    // Blank means more than empty: spaces, tabs and the full-width space U+3000 don't make a
    // title. Spaces around real text are accepted.
    std::string title;
    std::string kind;
    std::string time;
    // Looked at for weekly reminders alone, so the odd values 42, 9 and 99 on the other kinds do
    // no harm.
    OptInt weekday;
    OptText fire_date;
    bool ok;
    std::string expected;  // the fire time when ok, else the error text
  } cases[] = {
      // The title is checked before everything else.
      {"", "once", "09:00", {}, "2025-02-11", false, kNoTitle},
      {" \t\u3000", "bogus", "xx", 9, {}, false, kNoTitle},
      {"喝水", "Daily", "09:00", {}, {}, false, kBadKind},
      {"喝水", "", "bad", {}, {}, false, kBadKind},
      {"喝水", "daily ", "09:00", {}, {}, false, kBadKind},
      {"喝水", "daily", "24:00", {}, {}, false, kBadTime},
      {"喝水", "daily", "09:60", {}, {}, false, kBadTime},
      {"喝水", "daily", "0900", {}, {}, false, kBadTime},
      {"喝水", "daily", "09:00:00", {}, {}, false, kBadTime},
      {"喝水", "daily", "", {}, {}, false, kBadTime},
      {"喝水", "once", "bad", {}, {}, false, kBadTime},
      {"喝水", "once", "09:00", 42, {}, false, kNoDate},
      {"喝水", "once", "09:00", {}, "2025/02/13", false, kBadDate},
      {"喝水", "once", "09:00", {}, "2025-02-30", false, kBadDate},
      {"喝水", "once", "09:00", {}, "", false, kBadDate},
      {"喝水", "weekly", "09:00", {}, "bad date ignored", false, kBadWeekday},
      {"喝水", "weekly", "09:00", 7, {}, false, kBadWeekday},
      {"喝水", "weekly", "09:00", -1, {}, false, kBadWeekday},
      {"喝水", "once", "09:00", {}, "2025-02-11", false, kPast},
      {"喝水", "once", "10:00", {}, "2025-02-12", false, kPast},
      // Accepted: the first fire time comes back as text.
      {" 喝水 ", "once", "10:01", {}, "2025-02-12", true, "2025-02-12 10:01:00"},
      {"喝水", "once", "09:00", 9, "2025-02-13", true, "2025-02-13 09:00:00"},
      {"喝水", "daily", "10:00", 99, "bad date ignored", true, "2025-02-13 10:00:00"},
      {"喝水", "daily", "9:05", {}, {}, true, "2025-02-13 09:05:00"},
      {"喝水", "weekly", "09:00", 0, {}, true, "2025-02-16 09:00:00"},
      {"喝水", "weekly", "10:00", 3, {}, true, "2025-02-19 10:00:00"},
      {"喝水", "weekly", "10:01", 3, "bad date ignored", true, "2025-02-12 10:01:00"},
      {"喝水", "weekly", "09:00", 6, {}, true, "2025-02-15 09:00:00"},
  };
  ManualClock clock;
  // A Wednesday, weekday 3. A weekly reminder for 3 at 10:00 therefore waits until the 19th, while
  // 10:01 still fits on the 12th.
  clock.set_local(at(kYear, 2, 12, 10, 0, 0));
  for (const auto& c : cases) {
    const auto result = validate_reminder(clock, c.title, c.kind, c.time, c.weekday, c.fire_date);
    const std::string label = c.title + "|" + c.kind + "|" + c.time;
    // Stops the test on a mismatch, because the next line reads either the value or the error and
    // has to know which one is there.
    ASSERT_EQ(result.ok(), c.ok) << label << " -> " << (result.ok() ? *result : result.error());
    EXPECT_EQ(c.ok ? *result : result.error(), c.expected) << label;
  }
}

// A journal in a temporary folder, with every SQL text the connection runs
// recorded as written (before parameters are filled in).
class ReminderStore : public ::testing::Test {
 protected:
  // A failed assertion here keeps the test body from running without a connection. Tracing starts
  // after the journal is open, so the statements that set it up are not recorded.
  void SetUp() override {
    auto opened = open_journal(dir_.file("shiye.db"));
    ASSERT_TRUE(opened.ok()) << opened.error();
    conn_ = std::move(opened).value();
    sqlite3_trace_v2(conn_->handle(), SQLITE_TRACE_STMT, &ReminderStore::record, &statements_);
  }

  // The signature is the one sqlite3_trace_v2 asks for. For a statement event the last argument is
  // the SQL text, and the context is the address of statements_ handed over in SetUp. The function
  // has to be static, since a C callback has no object.
  static int record(unsigned, void* context, void*, void* sql) {
    const std::string text = static_cast<const char*>(sql);
    // Comments mark trigger bodies; only statements the store runs matter.
    if (text.rfind("--", 0) != 0) {
      static_cast<std::vector<std::string>*>(context)->push_back(text);
    }
    return 0;
  }

  // Defaults describe a daily reminder at 09:00 with a fixed note, so a test names just what it
  // cares about.
  static ReminderInput input(std::string title, std::string kind = "daily",
                             std::string time = "09:00", OptInt weekday = {},
                             OptText fire_date = {}) {
    return ReminderInput{std::move(title), "备注",  std::move(kind),
                         std::move(time),  weekday, std::move(fire_date)};
  }

  // The fire time is stored as passed and is not checked against the input's schedule, which lets
  // tests place rows freely in time. A failed insert is recorded and gives -1, so the test can
  // carry on.
  std::int64_t add(const ReminderInput& in, const std::string& next,
                   const std::string& now = "2025-02-12 10:00:00") {
    auto id = create_reminder(*conn_, in, next, now);
    EXPECT_TRUE(id.ok()) << id.error();
    return id.ok() ? *id : -1;
  }

  // Tells a failed read from a missing row in the messages. Either way it returns an empty row, so
  // the checks that follow fail normally and nothing absent is dereferenced.
  ReminderRow fetch(std::int64_t id) {
    auto row = get_reminder(*conn_, id);
    EXPECT_TRUE(row.ok()) << row.error();
    EXPECT_TRUE(row.ok() && row->has_value()) << "no reminder " << id;
    return row.ok() && row->has_value() ? **row : ReminderRow{};
  }

  // Reduces a list to its titles, which is enough to check both its members and their order. A
  // failed read is recorded as a test failure and gives an empty list.
  std::vector<std::string> titles(const Result<std::vector<ReminderRow>>& rows) {
    EXPECT_TRUE(rows.ok()) << rows.error();
    std::vector<std::string> out;
    if (rows.ok()) {
      for (const auto& r : *rows) {
        out.push_back(r.title);
      }
    }
    return out;
  }

  // Declared before the connection, so it is destroyed after it and the database is closed before
  // the folder goes.
  TempDir dir_;
  std::unique_ptr<Connection> conn_;
  // Grows with each statement run, so a test that inspects it has to clear it first.
  std::vector<std::string> statements_;
};

// The input has no on/off field: creating a reminder switches it on and leaves the last fired time
// empty. The two rows cover both optional fields, one with a weekday and no date, the other with
// both.
TEST_F(ReminderStore, CreateStoresInputSwitchedOnAndReadsBack) {
  const auto weekly = ReminderInput{"周会", "", "weekly", "14:30", 1, std::nullopt};
  const std::int64_t first = add(weekly, "2025-02-17 14:30:00", "2025-02-12 10:00:00");
  const std::int64_t second =
      add(input("吃药", "once", "08:00", 5, "2025-03-01"), "2025-03-01 08:00:00");
  EXPECT_GT(second, first);

  const ReminderRow a = fetch(first);
  EXPECT_EQ(a.id, first);
  EXPECT_EQ(a.title, "周会");
  EXPECT_EQ(a.note, "");
  EXPECT_EQ(a.kind, "weekly");
  EXPECT_EQ(a.time_of_day, "14:30");
  EXPECT_EQ(a.weekday, OptInt(1));
  EXPECT_EQ(a.fire_date, std::nullopt);
  EXPECT_EQ(a.next_fire_at, "2025-02-17 14:30:00");
  EXPECT_TRUE(a.enabled);
  EXPECT_EQ(a.last_fired_at, std::nullopt);
  EXPECT_EQ(a.created_at, "2025-02-12 10:00:00");

  // A weekday sent with a one-time reminder is kept as sent.
  const ReminderRow b = fetch(second);
  EXPECT_EQ(b.note, "备注");
  EXPECT_EQ(b.weekday, OptInt(5));
  EXPECT_EQ(b.fire_date, OptText("2025-03-01"));
}

// The title would end the statement and drop the table if it were pasted into the SQL. Listing
// afterwards shows that the table is still there and holds exactly this row.
TEST_F(ReminderStore, TextIsStoredLiterallyNotAsSql) {
  const std::string title = "x'); DROP TABLE reminders; --";
  const std::int64_t id = add(input(title), "2025-02-13 09:00:00");
  EXPECT_EQ(fetch(id).title, title);
  EXPECT_EQ(titles(list_reminders(*conn_)), std::vector<std::string>{title});
}

// An unknown id is a successful read with an empty optional, so callers can tell it from a
// database error.
TEST_F(ReminderStore, MissingReminderIsNoneNotAnError) {
  const auto row = get_reminder(*conn_, 42);
  ASSERT_TRUE(row.ok()) << row.error();
  EXPECT_FALSE(row->has_value());
}

// The switched-off row has the earliest time of the four and still comes third, so the on/off
// state is compared before the time. Within each group the earlier time comes first.
TEST_F(ReminderStore, ListPutsSwitchedOffLastThenOrdersByNextFire) {
  add(input("late"), "2025-02-14 09:00:00");
  const std::int64_t off = add(input("off-earliest"), "2025-02-01 09:00:00");
  add(input("early"), "2025-02-12 11:00:00");
  add(input("off-latest"), "2025-03-01 09:00:00");
  ASSERT_TRUE(switch_reminder(*conn_, off, false).ok());
  // Ids run on by one in this new table, so two after the first switched-off reminder is
  // "off-latest". Adding another reminder between them would break this.
  ASSERT_TRUE(switch_off_reminder(*conn_, off + 2).ok());

  EXPECT_EQ(titles(list_reminders(*conn_)),
            (std::vector<std::string>{"early", "late", "off-earliest", "off-latest"}));
}

// The bound is inclusive: 09:00:00 is due at 09:00:00 and 09:00:01 is not. The reminder at
// 07:00:00 would qualify by time and is left out because it is off.
TEST_F(ReminderStore, DueTakesSwitchedOnAtOrBeforeNowEarliestFirst) {
  add(input("nine"), "2025-02-12 09:00:00");
  add(input("a-second-later"), "2025-02-12 09:00:01");
  add(input("eight"), "2025-02-12 08:00:00");
  const std::int64_t off = add(input("seven-off"), "2025-02-12 07:00:00");
  add(input("yesterday"), "2025-02-11 23:59:59");
  ASSERT_TRUE(switch_reminder(*conn_, off, false).ok());

  EXPECT_EQ(titles(due_reminders(*conn_, "2025-02-12 09:00:00")),
            (std::vector<std::string>{"yesterday", "eight", "nine"}));
  // Nothing due is an empty list, not an error.
  EXPECT_EQ(titles(due_reminders(*conn_, "2025-02-11 00:00:00")), std::vector<std::string>{});
}

TEST_F(ReminderStore, EditRewritesFieldsSwitchesOnAndKeepsHistory) {
  const std::int64_t id = add(input("old"), "2025-02-13 09:00:00", "2025-02-01 08:00:00");
  // Firing without a next time switches the reminder off and sets its last fired time. The edit
  // below must undo the first and keep the second.
  ASSERT_TRUE(mark_fired(*conn_, id, "2025-02-12 09:00:05", std::nullopt).ok());
  ASSERT_FALSE(fetch(id).enabled);

  const ReminderInput changed{"new", "n2", "once", "18:00", std::nullopt, "2025-03-01"};
  ASSERT_TRUE(edit_reminder(*conn_, id, changed, "2025-03-01 18:00:00").ok());
  const ReminderRow r = fetch(id);
  EXPECT_EQ(r.title, "new");
  EXPECT_EQ(r.note, "n2");
  EXPECT_EQ(r.kind, "once");
  EXPECT_EQ(r.time_of_day, "18:00");
  EXPECT_EQ(r.weekday, std::nullopt);
  EXPECT_EQ(r.fire_date, OptText("2025-03-01"));
  EXPECT_EQ(r.next_fire_at, "2025-03-01 18:00:00");
  EXPECT_TRUE(r.enabled);
  EXPECT_EQ(r.last_fired_at, OptText("2025-02-12 09:00:05"));
  EXPECT_EQ(r.created_at, "2025-02-01 08:00:00");

  // An id without a row changes nothing and is not an error.
  EXPECT_TRUE(edit_reminder(*conn_, id + 100, input("ghost"), "2025-03-01 18:00:00").ok());
  EXPECT_EQ(titles(list_reminders(*conn_)), std::vector<std::string>{"new"});
}

// The last argument decides the outcome: a next time moves the reminder on, and none switches it
// off. Both record when they fired.
TEST_F(ReminderStore, FiringMovesOnOrSwitchesOff) {
  const std::int64_t daily = add(input("daily"), "2025-02-12 09:00:00");
  const std::int64_t once =
      add(input("once", "once", "09:00", {}, "2025-02-12"), "2025-02-12 09:00:00");

  ASSERT_TRUE(mark_fired(*conn_, daily, "2025-02-12 09:00:20", "2025-02-13 09:00:00").ok());
  ASSERT_TRUE(mark_fired(*conn_, once, "2025-02-12 09:00:20", std::nullopt).ok());

  const ReminderRow d = fetch(daily);
  EXPECT_TRUE(d.enabled);
  EXPECT_EQ(d.last_fired_at, OptText("2025-02-12 09:00:20"));
  EXPECT_EQ(d.next_fire_at, "2025-02-13 09:00:00");
  const ReminderRow o = fetch(once);
  EXPECT_FALSE(o.enabled);
  EXPECT_EQ(o.last_fired_at, OptText("2025-02-12 09:00:20"));
  // The old fire time stays in the row, so it is the off state alone that keeps this reminder from
  // being due again.
  EXPECT_EQ(o.next_fire_at, "2025-02-12 09:00:00");
  // Neither row is due now, for different reasons: the daily one has moved to the 13th and the
  // one-time one is off.
  EXPECT_EQ(titles(due_reminders(*conn_, "2025-02-12 09:00:30")), std::vector<std::string>{});
}

// Each call changes its own column and leaves the rest. A second row with the same fire time is
// there to show that the updates and the delete are tied to the id.
TEST_F(ReminderStore, SwitchRescheduleAndDeleteTouchOnlyTheirColumns) {
  const std::int64_t id = add(input("a"), "2025-02-12 09:00:00");
  const std::int64_t other = add(input("b"), "2025-02-12 09:00:00");

  ASSERT_TRUE(switch_off_reminder(*conn_, id).ok());
  EXPECT_FALSE(fetch(id).enabled);
  // Rescheduled while off, then switched on: the new time survives the switch, and the last fired
  // time stays empty because nothing has fired.
  ASSERT_TRUE(reschedule_reminder(*conn_, id, "2025-02-20 09:00:00").ok());
  ASSERT_TRUE(switch_reminder(*conn_, id, true).ok());
  ReminderRow r = fetch(id);
  EXPECT_TRUE(r.enabled);
  EXPECT_EQ(r.next_fire_at, "2025-02-20 09:00:00");
  EXPECT_EQ(r.last_fired_at, std::nullopt);
  ASSERT_TRUE(switch_reminder(*conn_, id, false).ok());
  EXPECT_FALSE(fetch(id).enabled);

  ASSERT_TRUE(delete_reminder(*conn_, id).ok());
  EXPECT_FALSE(get_reminder(*conn_, id)->has_value());
  // Deleting an id that is already gone succeeds, so callers needn't check first.
  EXPECT_TRUE(delete_reminder(*conn_, id).ok());
  const ReminderRow untouched = fetch(other);
  EXPECT_TRUE(untouched.enabled);
  EXPECT_EQ(untouched.next_fire_at, "2025-02-12 09:00:00");
}

// Compares the SQL character by character, including its line breaks and indentation. Reformatting
// a statement in the store therefore fails here even if its meaning is the same.
TEST_F(ReminderStore, RunsTheAgreedStatementTexts) {
  const std::string cols =
      "id, title, note, kind, time_of_day, weekday, fire_date, next_fire_at, enabled, "
      "last_fired_at, created_at";
  const ReminderInput in = input("t");
  struct Case {
    // Held as a function so that the call happens inside the loop, after the recorded statements
    // have been cleared.
    std::function<bool()> run;
    std::string sql;
  } cases[] = {
      {[&] { return create_reminder(*conn_, in, "2025-02-13 09:00:00", "n").ok(); },
       "INSERT INTO reminders (title, note, kind, time_of_day, weekday, fire_date, "
       "next_fire_at, enabled, created_at)\n         VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, 1, ?8)"},
      {[&] { return get_reminder(*conn_, 1).ok(); },
       "SELECT " + cols + " FROM reminders WHERE id = ?1"},
      {[&] { return list_reminders(*conn_).ok(); },
       "SELECT " + cols + " FROM reminders ORDER BY enabled DESC, next_fire_at ASC"},
      {[&] { return due_reminders(*conn_, "2025-02-13 09:00:00").ok(); },
       "SELECT " + cols +
           " FROM reminders WHERE enabled = 1 AND next_fire_at <= ?1 ORDER BY next_fire_at ASC"},
      {[&] { return edit_reminder(*conn_, 1, in, "x").ok(); },
       "UPDATE reminders SET title = ?1, note = ?2, kind = ?3, time_of_day = ?4, weekday = "
       "?5,\n         fire_date = ?6, next_fire_at = ?7, enabled = 1 WHERE id = ?8"},
      {[&] { return switch_reminder(*conn_, 1, true).ok(); },
       "UPDATE reminders SET enabled = ?1 WHERE id = ?2"},
      {[&] { return reschedule_reminder(*conn_, 1, "x").ok(); },
       "UPDATE reminders SET next_fire_at = ?1 WHERE id = ?2"},
      {[&] { return mark_fired(*conn_, 1, "n", "x").ok(); },
       "UPDATE reminders SET last_fired_at = ?1, next_fire_at = ?2 WHERE id = ?3"},
      {[&] { return mark_fired(*conn_, 1, "n", std::nullopt).ok(); },
       "UPDATE reminders SET last_fired_at = ?1, enabled = 0 WHERE id = ?2"},
      {[&] { return switch_off_reminder(*conn_, 1).ok(); },
       "UPDATE reminders SET enabled = 0 WHERE id = ?1"},
      {[&] { return delete_reminder(*conn_, 1).ok(); }, "DELETE FROM reminders WHERE id = ?1"},
  };
  for (const auto& c : cases) {
    statements_.clear();
    ASSERT_TRUE(c.run()) << c.sql;
    // A one-element list also proves that nothing else ran, such as an extra read or a BEGIN
    // around the write.
    EXPECT_EQ(statements_, std::vector<std::string>{c.sql});
  }
}

TEST_F(ReminderStore, DatabaseErrorsAreReturned) {
  // The table is dropped after the journal has been opened, so the failure comes from the store
  // function's own statement and not from setup.
  ASSERT_TRUE(conn_->exec("DROP TABLE reminders").ok());
  const auto list = list_reminders(*conn_);
  ASSERT_FALSE(list.ok());
  // SQLite's own message must survive in the returned error, so a log names the missing table.
  EXPECT_NE(list.error().find("no such table: reminders"), std::string::npos) << list.error();
  EXPECT_FALSE(create_reminder(*conn_, input("t"), "x", "y").ok());
  EXPECT_FALSE(mark_fired(*conn_, 1, "n", std::nullopt).ok());
  // A missing table is a failure here, unlike a missing row, which reads as an empty optional.
  EXPECT_FALSE(get_reminder(*conn_, 1).ok());
}

// One unreadable row fails the list and the due query as a whole; the good row is not returned by
// itself.
TEST_F(ReminderStore, WrongColumnTypeFailsTheWholeRead) {
  add(input("good"), "2025-02-12 09:00:00");
  // Written with plain SQL because ReminderInput holds the weekday as a number and can't carry
  // text. The insert succeeds since SQLite keeps 'Mon' as text, and the fault shows when the row
  // is read. Its 08:00:00 time makes it due at 09:00:00, so the second check meets it too.
  ASSERT_TRUE(conn_
                  ->exec("INSERT INTO reminders (title, kind, time_of_day, weekday, "
                         "next_fire_at, created_at) VALUES ('bad', 'weekly', '09:00', 'Mon', "
                         "'2025-02-12 08:00:00', 'c')")
                  .ok());
  EXPECT_FALSE(list_reminders(*conn_).ok());
  EXPECT_FALSE(due_reminders(*conn_, "2025-02-12 09:00:00").ok());
}

}  // namespace
}  // namespace shiye::db
