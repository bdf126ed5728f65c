// Deleting entries and forgetting the recent ones, through the commands:
// arguments, the cut of "the last minutes" and "today", what goes with an
// entry, and a failure halfway.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app_fixture.h"
#include "db/pair_tokenizer.h"
#include "journal_support.h"

namespace shiye {
namespace {

using shiye::testing::at;

// Drives the commands the way a caller does, with JSON text in and a reply or an "ERR:" text out.
// The helpers add entries at chosen times on the fixture's clock, then read the outcome from three
// sides: the list reply, the recorded events, and the database rows themselves.
class EntryRemovalTest : public shiye::testing::AppFixture {
 protected:
  // Returns the id from the reply, so tests name entries by the id they were really given instead
  // of assuming a sequence.
  std::int64_t add(const std::string& text) {
    return call_json("add_entry", nlohmann::json{{"content", text}}.dump())["id"]
        .get<std::int64_t>();
  }
  // Leaves the clock at `when`. A test that goes on to ask about "now" must set the clock again
  // afterwards.
  std::int64_t add_at(const LocalDateTime& when, const std::string& text) {
    clock_->set_local(when);
    return add(text);
  }
  // Keeps the order of the reply, so comparing with a `left` list checks the order, newest first,
  // as well as the contents. The limit of 100 is far above what a case adds.
  std::vector<std::string> created_times() {
    std::vector<std::string> times;
    const nlohmann::json page = call_json("list_entries_filtered", R"({"limit":100})");
    for (const auto& entry : page["entries"]) {
      times.push_back(entry["createdAt"].get<std::string>());
    }
    return times;
  }
  std::vector<nlohmann::ordered_json> deleted_events() {
    std::vector<nlohmann::ordered_json> payloads;
    // The event list is shared and guarded by its own mutex, so the payloads are copied out under
    // the lock and can be examined after it is released.
    std::lock_guard lock(events_->mutex);
    for (const auto& [name, payload] : events_->events) {
      if (name == "entries-deleted") {
        payloads.push_back(payload);
      }
    }
    return payloads;
  }
  // Everything a delete touches, as rows, and the replies built on them.
  std::vector<std::string> journal_state() {
    testing::RawDb raw((dir_.path() / "data" / "shiye.db").string());
    // A custom tokenizer is registered per SQLite connection, so this second connection needs its
    // own before the MATCH queries run. EXPECT is used because ASSERT cannot return from a
    // function that has a result.
    EXPECT_TRUE(db::register_pair_tokenizer(raw.handle()).ok());
    std::vector<std::string> state;
    // The ORDER BY clauses make two snapshots comparable line by line. The index tables are read
    // beside the entries because a half-done delete could leave them disagreeing, and
    // sqlite_sequence holds the counters for AUTOINCREMENT ids.
    for (const char* sql : {
             "SELECT * FROM entries ORDER BY id",
             "SELECT rowid, * FROM entries_fts ORDER BY rowid",
             "SELECT * FROM entry_counts ORDER BY facet, value",
             "SELECT * FROM entry_index_flags ORDER BY id",
             "SELECT rowid FROM entry_pairs WHERE entry_pairs MATCH '\"时间\"' ORDER BY rowid",
             "SELECT rowid FROM entry_meta_pairs WHERE entry_meta_pairs MATCH '\"灵感\"' ORDER "
             "BY rowid",
             "SELECT * FROM sqlite_sequence",
         }) {
      for (std::string& row : raw.rows(sql)) {
        // Prefixing the query keeps equal rows of different tables apart and shows in a failed
        // comparison which table changed.
        state.push_back(std::string(sql) + " → " + row);
      }
    }
    for (const char* query : {"时间", "project", "Été", ""}) {
      state.push_back(call("search", nlohmann::json{{"query", query}}.dump()));
      state.push_back(call("list_entries_filtered", nlohmann::json{{"query", query}}.dump()));
    }
    state.push_back(call("get_tree_stats"));
    // This reply depends on the clock's day, so snapshots are comparable only when taken on the
    // same date.
    state.push_back(call("count_today_entries"));
    return state;
  }
};

TEST_F(EntryRemovalTest, RefusesBadArgumentsAndDeletesNothing) {
  // Something must exist for a wrong delete to show. Lists such as [1,0] mix an acceptable id with
  // a bad one, and the call must be refused whole, not carried out for the good part.
  add("keep me");
  std::string many = "[";
  // Builds [1,2,...,1001], one id more than the limit of 1000; the last number is followed by the
  // closing bracket instead of a comma.
  for (int i = 1; i <= 1001; ++i) {
    many += std::to_string(i) + (i < 1001 ? "," : "]");
  }
  const std::string del = "invalid args `ids` for command `delete_entries`: ";
  // Shared by the errors reported against `minutes`, including those for giving neither or both
  // choices. Errors about `today` and `preview` name their own key, so those cases spell out the
  // full text. The upper bound, 527040 minutes, is 366 days of 1440 minutes.
  const std::string forget = "invalid args `minutes` for command `forget_recent`: ";
  const std::string one_of = "exactly one of `minutes` and `today` is required";
  struct Case {
    const char* name;
    std::string command;
    std::string args;
    std::string error;
  } cases[] = {
      {"no ids", "delete_entries", "{}", del + "command delete_entries missing required key ids"},
      {"ids not a list", "delete_entries", R"({"ids":5})",
       del + "invalid type: integer `5`, expected a sequence"},
      {"ids null", "delete_entries", R"({"ids":null})",
       del + "invalid type: null, expected a sequence"},
      {"id as text", "delete_entries", R"({"ids":["1"]})",
       del + "invalid type: string, expected i64"},
      {"id with a fraction", "delete_entries", R"({"ids":[1.5]})",
       del + "invalid type: floating point `1.5`, expected i64"},
      {"id zero", "delete_entries", R"({"ids":[1,0]})",
       del + "invalid value: integer `0`, expected a positive entry id"},
      {"negative id", "delete_entries", R"({"ids":[-3]})",
       del + "invalid value: integer `-3`, expected a positive entry id"},
      {"too many ids", "delete_entries", R"({"ids":)" + many + "}",
       del + "invalid length 1001, expected at most 1000 ids"},
      {"neither", "forget_recent", "{}", forget + one_of},
      {"neither, preview", "forget_recent", R"({"preview":true})", forget + one_of},
      {"both", "forget_recent", R"({"minutes":15,"today":true})", forget + one_of},
      {"no minutes", "forget_recent", R"({"minutes":0})",
       forget + "invalid value: integer `0`, expected 1 to 527040"},
      {"negative minutes", "forget_recent", R"({"minutes":-15})",
       forget + "invalid value: integer `-15`, expected 1 to 527040"},
      {"beyond a year", "forget_recent", R"({"minutes":527041})",
       forget + "invalid value: integer `527041`, expected 1 to 527040"},
      {"minutes as text", "forget_recent", R"({"minutes":"15"})",
       forget + "invalid type: string, expected i64"},
      {"today false", "forget_recent", R"({"today":false})",
       "invalid args `today` for command `forget_recent`: invalid value: boolean `false`, "
       "expected `true`"},
      {"today as text", "forget_recent", R"({"today":"yes"})",
       "invalid args `today` for command `forget_recent`: invalid type: string, expected a "
       "boolean"},
      {"preview as number", "forget_recent", R"({"minutes":15,"preview":1})",
       "invalid args `preview` for command `forget_recent`: invalid type: integer `1`, expected "
       "a boolean"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(call(c.command, c.args), "ERR:" + c.error) << c.name;
  }
  EXPECT_EQ(
      call("get_tree_stats"),
      R"({"totalEntries":1,"byCategory":[{"key":"","count":1}],"bySource":[{"key":"manual","count":1}],"summaryDates":[]})");
  // A refused call must not announce a deletion either.
  EXPECT_TRUE(deleted_events().empty());
}

TEST_F(EntryRemovalTest, DeletesWhatExistsOnceAndTellsThePage) {
  const auto first = add("时间 project one");
  const auto second = add("时间 project two");
  const auto kept = add("时间 project three");
  // Gives the second entry a title, category and tags, so deleting it also has to take back a
  // category count, which the `灵感` filter checks below.
  ASSERT_EQ(call("update_entry",
                 nlohmann::json{
                     {"id", second}, {"title", "灵感标题"}, {"category", "灵感"}, {"tags", "a, b"}}
                     .dump()),
            "null");
  // The list is out of order, repeats one id and names 999, which no entry here has. The reply
  // counts the two rows really removed, not the four ids asked for.
  const std::string ids = nlohmann::json{{"ids", {second, first, second, 999}}}.dump();
  EXPECT_EQ(call("delete_entries", ids), R"({"deleted":2})");
  EXPECT_EQ(call("get_entry", nlohmann::json{{"id", first}}.dump()), "ERR:条目不存在");
  EXPECT_EQ(call("get_entry", nlohmann::json{{"id", second}}.dump()), "ERR:条目不存在");
  const auto hits = call_json("search", R"({"query":"project"})");
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0]["docId"], std::to_string(kept));
  EXPECT_EQ(call_json("list_entries_filtered", R"({"query":"时间"})")["total"], 1);
  EXPECT_EQ(call_json("list_entries_filtered", R"({"category":"灵感"})")["total"], 0);
  EXPECT_EQ(call_json("get_tree_stats")["totalEntries"], 1);
  EXPECT_EQ(call("count_today_entries"), "1");
  const auto events = deleted_events();
  ASSERT_EQ(events.size(), 1u);
  // The event carries the removed ids in ascending order, once each and without 999, although the
  // request began with the second entry.
  EXPECT_EQ(events[0].dump(),
            "{\"ids\":[" + std::to_string(first) + "," + std::to_string(second) + "]}");

  // Gone is gone: again, or nothing named, deletes nothing and tells nobody.
  EXPECT_EQ(call("delete_entries", ids), R"({"deleted":0})");
  // An empty list is a valid request that does nothing, unlike a missing or null `ids`, which is
  // an error.
  EXPECT_EQ(call("delete_entries", R"({"ids":[]})"), R"({"deleted":0})");
  EXPECT_EQ(deleted_events().size(), 1u);
  // Ids are never handed out again.
  EXPECT_GT(add("时间 project four"), kept);
}

// The cut is inclusive. At 09:05:00, 15 minutes reach back to 08:50:00, so an entry written at
// 08:50:00 goes and one from 08:49:59 stays. With `today` the cut is 00:00:00 of the clock's
// current date, and an entry made at that very second goes too.
TEST_F(EntryRemovalTest, ForgetsFromTheCutOnByTheAppsClock) {
  struct Case {
    const char* name;
    std::vector<LocalDateTime> entries;
    LocalDateTime now;
    std::string args;
    std::vector<std::string> left;  // newest first
  } cases[] = {
      {"an entry exactly at the cut goes",
       {at(2025, 3, 7, 8, 49, 59), at(2025, 3, 7, 8, 50, 0), at(2025, 3, 7, 9, 4, 59)},
       at(2025, 3, 7, 9, 5, 0),
       R"({"minutes":15})",
       {"2025-03-07 08:49:59"}},
      {"an hour reaches back over midnight",
       {at(2025, 3, 6, 23, 29, 59), at(2025, 3, 6, 23, 30, 0), at(2025, 3, 7, 0, 10, 0)},
       at(2025, 3, 7, 0, 30, 0),
       R"({"minutes":60})",
       {"2025-03-06 23:29:59"}},
      {"today starts at midnight",
       {at(2025, 3, 6, 23, 59, 59), at(2025, 3, 7, 0, 0, 0), at(2025, 3, 7, 17, 0, 0)},
       at(2025, 3, 7, 18, 0, 0),
       R"({"today":true})",
       {"2025-03-06 23:59:59"}},
      {"today, at midnight itself",
       {at(2025, 3, 6, 12, 0, 0), at(2025, 3, 7, 0, 0, 0)},
       at(2025, 3, 7, 0, 0, 0),
       R"({"today":true})",
       {"2025-03-06 12:00:00"}},
      {"nothing recent",
       {at(2025, 3, 7, 7, 0, 0)},
       at(2025, 3, 7, 9, 5, 0),
       R"({"minutes":15})",
       {"2025-03-07 07:00:00"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int n = 0;
    std::vector<std::int64_t> ids;
    for (const LocalDateTime& when : c.entries) {
      ids.push_back(add_at(when, std::string(c.name) + " " + std::to_string(n++)));
    }
    // Must come after the entries are added, since add_at moved the clock to the time of the last
    // one.
    clock_->set_local(c.now);
    const auto args = nlohmann::json::parse(c.args);
    auto preview = args;
    // Same arguments plus the flag, so the preview and the real call must arrive at the same
    // number. The preview has to run first, while the entries it counts still exist.
    preview["preview"] = true;
    // In the first case 3 entries less 1 left gives 2 going; in "nothing recent" it is 1 less 1,
    // so both replies must say 0.
    const std::size_t going = c.entries.size() - c.left.size();
    EXPECT_EQ(call("forget_recent", preview.dump()), "{\"count\":" + std::to_string(going) + "}");
    EXPECT_EQ(created_times().size(), c.entries.size()) << "the count deletes nothing";
    EXPECT_EQ(call("forget_recent", args.dump()), "{\"deleted\":" + std::to_string(going) + "}");
    EXPECT_EQ(created_times(), c.left);
    // Clean up for the next case.
    const nlohmann::json all = {{"ids", ids}};
    // All ids are named, but those already forgotten are skipped, so the number deleted must equal
    // what was left. It is an ASSERT because a leftover entry would spoil the lists of the next
    // case.
    ASSERT_EQ(call("delete_entries", all.dump()),
              "{\"deleted\":" + std::to_string(c.left.size()) + "}");
  }
}

// Around a change of the clocks the wall-clock texts of the entries are not
// in the order they were written: everything written in the last minutes
// must go, even where that takes an older entry whose text falls in the
// repeated hour. Times are instants (UTC), as the clock gives them.
TEST_F(EntryRemovalTest, ForgetsEverythingRecentWhenTheClocksChange) {
  using namespace std::chrono;
  struct Case {
    const char* name;
    const char* zone;
    sys_seconds now;
    // In the first case the clock reads 01:05 EST and 15 minutes reach back to 01:50 EDT. Texts in
    // that span start at 01:00:00, because the hour repeats. The entry aged 64 minutes reads 01:01
    // and the one aged 20 reads 01:45, so both go although they are older than the cut; the one
    // aged 70 reads 00:55 and stays.
    std::vector<minutes> ages;  // how long before `now` each entry was written
    std::string args;
    // Local wall-clock texts, as the list reply gives them, while `now` is in UTC. For Havana, 31
    // minutes before 05:30 UTC is 04:59 UTC, which reads 23:59 on the day before.
    std::vector<std::string> left;  // newest first
  } cases[] = {
      // 01:05 EST, after 01:59:59 EDT became 01:00 EST.
      {"New York, in the repeated hour",
       "America/New_York",
       sys_days{2026y / November / 1} + 6h + 5min,
       {70min, 64min, 20min, 10min, 2min},
       R"({"minutes":15})",
       {"2026-11-01 00:55:00"}},
      {"New York, reaching back past the repeated hour",
       "America/New_York",
       sys_days{2026y / November / 1} + 6h + 5min,
       {121min, 119min, 30min, 2min},
       R"({"minutes":120})",
       {"2026-11-01 00:04:00"}},
      {"New York, an hour after the repeated one",
       "America/New_York",
       sys_days{2026y / November / 1} + 7h + 10min,
       {20min, 15min, 12min},
       R"({"minutes":15})",
       {"2026-11-01 01:50:00"}},
      {"New York, today on the day the clocks go back",
       "America/New_York",
       sys_days{2026y / November / 1} + 6h + 5min,
       {126min, 125min, 64min, 2min},
       R"({"today":true})",
       {"2026-10-31 23:59:00"}},
      // 03:05 EDT, after 01:59:59 EST became 03:00 EDT.
      {"New York, across the skipped hour",
       "America/New_York",
       sys_days{2026y / March / 8} + 7h + 5min,
       {16min, 15min, 10min, 2min},
       R"({"minutes":15})",
       {"2026-03-08 01:49:00"}},
      // 01:10 GMT, after 01:59:59 BST became 01:00 GMT.
      {"London, in the repeated hour",
       "Europe/London",
       sys_days{2026y / October / 25} + 1h + 10min,
       {75min, 45min, 5min},
       R"({"minutes":30})",
       {"2026-10-25 00:55:00"}},
      // 01:30 CDT, after 23:59:59 CST became 01:00 CDT: midnight is skipped.
      {"Havana, today after a skipped midnight",
       "America/Havana",
       sys_days{2026y / March / 8} + 5h + 30min,
       {31min, 20min},
       R"({"today":true})",
       {"2026-03-07 23:59:00"}},
      {"Shanghai, no change",
       "Asia/Shanghai",
       sys_days{2025y / March / 7} + 1h + 5min,
       {16min, 15min, 2min},
       R"({"minutes":15})",
       {"2025-03-07 08:49:00"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Lives for one turn of the loop, so the entries are written, forgotten and listed under the
    // same zone.
    const shiye::testing::ScopedZone zone(c.zone);
    std::vector<std::int64_t> ids;
    for (const minutes age : c.ages) {
      // Sets an instant rather than a local time, because a local time in the repeated hour would
      // name two different moments.
      clock_->set(c.now - age);
      ids.push_back(add(std::string(c.name) + " " + std::to_string(age.count())));
    }
    clock_->set(c.now);
    const auto args = nlohmann::json::parse(c.args);
    auto preview = args;
    preview["preview"] = true;
    const std::size_t going = c.ages.size() - c.left.size();
    EXPECT_EQ(call("forget_recent", preview.dump()), "{\"count\":" + std::to_string(going) + "}");
    EXPECT_EQ(call("forget_recent", args.dump()), "{\"deleted\":" + std::to_string(going) + "}");
    EXPECT_EQ(created_times(), c.left);
    // Clean up for the next case, whatever this one left.
    const nlohmann::json all = {{"ids", ids}};
    call("delete_entries", all.dump());
  }
}

TEST_F(EntryRemovalTest, AFailureHalfwayLeavesEverythingAsItWas) {
  // The two entries are a minute apart on the same day, so both fall within the 15 minutes before
  // 09:05 used further down.
  clock_->set_local(at(2025, 3, 7, 9, 0, 0));
  const auto first = add("时间 project Été");
  clock_->set_local(at(2025, 3, 7, 9, 1, 0));
  const auto second = add("时间 project 灵感");
  ASSERT_EQ(call("update_entry",
                 nlohmann::json{
                     {"id", first}, {"title", "灵感 Été"}, {"category", "代码"}, {"tags", "时间"}}
                     .dump()),
            "null");
  // Taken after the update, so the title, category and tags of the first entry are part of what
  // must come back.
  const auto before = journal_state();
  // The second entry's row refuses to go, after the first entry and the
  // second's index rows and counts are gone.
  ASSERT_TRUE(conn()
                  .exec("CREATE TRIGGER refuse BEFORE DELETE ON entries WHEN OLD.id = " +
                        std::to_string(second) + " BEGIN SELECT RAISE(ABORT, 'disk says no'); END")
                  .ok());
  const nlohmann::json both = {{"ids", {first, second}}};
  // RAISE(ABORT) by itself undoes just the failing statement. What earlier statements removed for
  // the first entry returns only if the whole delete runs as one transaction and is rolled back.
  // The trigger's message comes through as the error text.
  EXPECT_EQ(call("delete_entries", both.dump()), "ERR:disk says no");
  EXPECT_EQ(journal_state(), before);
  // The cut becomes 08:50, which takes in both entries, so forget_recent meets the same trigger.
  // The date does not change, so the count for today in the snapshot still has to match.
  clock_->set_local(at(2025, 3, 7, 9, 5, 0));
  EXPECT_EQ(call("forget_recent", R"({"minutes":15})"), "ERR:disk says no");
  EXPECT_EQ(journal_state(), before);
  // Neither failed call may tell the page that entries are gone, since they are all still there.
  EXPECT_TRUE(deleted_events().empty());

  ASSERT_TRUE(conn().exec("DROP TRIGGER refuse").ok());
  // The same call that failed now removes both, which shows that the failures left the connection
  // usable and no transaction hanging.
  EXPECT_EQ(call("forget_recent", R"({"minutes":15})"), R"({"deleted":2})");
  EXPECT_EQ(call_json("get_tree_stats")["totalEntries"], 0);
  // The search must come back empty as well, so the index rows went along with the entries.
  EXPECT_EQ(call("search", R"({"query":"时间"})"), "[]");
}

}  // namespace
}  // namespace shiye
