/*
 * Calls the app's commands by name with JSON arguments and checks the reply along with what it
 * left behind in the database, the settings file and the doubles for clipboard, link opener,
 * hotkeys and launch at login. Failures come back as text starting with ERR:, so many tests
 * compare a whole reply or its beginning. Arguments are checked for shape before a command runs
 * and for their values after that, and a refused call has to leave the stored data as it was.
 * Tests move the clock to cross days, and a second fixture adds helpers for saving settings and
 * reading the file back.
 */
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>

#include <gtest/gtest.h>

#include "app_fixture.h"
#include "db/entries.h"
#include "util/entry_limits.h"

namespace shiye {
namespace {

using shiye::testing::at;
using shiye::testing::text_of_bytes;

class CommandsTest : public shiye::testing::AppFixture {};

TEST_F(CommandsTest, TableHoldsEveryCommandWithItsThread) {
  // Adding or removing a command changes this number. The lists below then pin the thread of
  // commands where it matters.
  EXPECT_EQ(dispatcher_->commands().size(), 37u);
  for (const char* gui : {"save_settings", "pause_capture", "resume_capture", "copy_image"}) {
    ASSERT_NE(dispatcher_->find(gui), nullptr) << gui;
    EXPECT_EQ(dispatcher_->find(gui)->runs_on, RunsOn::kGuiThread) << gui;
  }
  ASSERT_NE(dispatcher_->find("skipped_secrets"), nullptr);
  EXPECT_EQ(dispatcher_->find("skipped_secrets")->runs_on, RunsOn::kExecutor);
  for (const char* task : {"rerun_summary", "ai_answer", "ai_search_terms", "set_sync_passphrase",
                           "sync_now", "add_image"}) {
    ASSERT_NE(dispatcher_->find(task), nullptr) << task;
    EXPECT_EQ(dispatcher_->find(task)->runs_on, RunsOn::kTask) << task;
  }
  EXPECT_EQ(dispatcher_->find("search")->runs_on, RunsOn::kExecutor);
  ASSERT_NE(dispatcher_->find("sync_status"), nullptr);
  EXPECT_EQ(dispatcher_->find("sync_status")->runs_on, RunsOn::kExecutor);
  EXPECT_EQ(call("no_such_command"), "ERR:未知命令: no_such_command");
  // Error texts are always UTF-8, whatever bytes a name or a lower layer brings.
  const auto broken = dispatcher_->run("拾\xe6", nlohmann::json::object());
  // The byte \xe6 opens a three-byte UTF-8 sequence that never continues, so it is replaced by one
  // U+FFFD while the valid character before it stays.
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.error(), "未知命令: 拾\uFFFD");
}

TEST_F(CommandsTest, RejectsBadArgumentsBeforeRunning) {
  // An entry is stored first so that there is something a wrongly accepted update could damage.
  const auto id = call_json("add_entry", R"({"content":"keep me"})")["id"].get<int>();
  // The cases cover a missing field, a wrong type, a fraction, a negative count and null for a
  // required text. 99999999999999999999 is larger than any 64-bit integer, so it cannot be taken
  // as an id and must not be cut down to one.
  struct Case {
    std::string command;
    std::string args;
    std::string prefix;
  } cases[] = {
      {"update_entry", R"({"id":1,"category":"","tags":""})",
       "ERR:invalid args `title` for command `update_entry`: "},
      {"update_entry", R"({"id":"1","title":"t","category":"","tags":""})",
       "ERR:invalid args `id` for command `update_entry`: "},
      {"get_entry", R"({"id":1.5})", "ERR:invalid args `id` for command `get_entry`: "},
      {"get_entry", R"({"id":99999999999999999999})",
       "ERR:invalid args `id` for command `get_entry`: "},
      {"search", R"({"query":"x","limit":-1})", "ERR:invalid args `limit` for command `search`: "},
      {"search", R"({"query":null})", "ERR:invalid args `query` for command `search`: "},
      {"add_reminder", R"({"title":"","kind":"weekly","timeOfDay":"09:00","weekday":"1"})",
       "ERR:invalid args `weekday` for command `add_reminder`: "},
      {"set_reminder_enabled", R"({"id":1,"enabled":1})",
       "ERR:invalid args `enabled` for command `set_reminder_enabled`: "},
      {"save_settings", R"({"settings":{"idleThresholdMin":-1}})",
       "ERR:invalid args `settings` for command `save_settings`: "},
      {"save_window_state", R"({"state":{"compactWidth":-5}})",
       "ERR:invalid args `state` for command `save_window_state`: "},
      {"ai_answer", R"({"query":"q","hits":[{"docType":"entry"}]})",
       "ERR:invalid args `hits` for command `ai_answer`: "},
  };
  for (const auto& c : cases) {
    const std::string out = call(c.command, c.args);
    // Only the beginning is fixed: it names the argument and the command, and the reason follows
    // it.
    EXPECT_TRUE(out.starts_with(c.prefix)) << c.command << " " << c.args << " -> " << out;
  }
  // add_entry gave no title, so null here means that none of the refused updates reached the
  // entry.
  EXPECT_EQ(call_json("get_entry", "{\"id\":" + std::to_string(id) + "}")["title"], nullptr);
}

TEST_F(CommandsTest, AddEntryTrimsAndWordsDuplicatesByScope) {
  const auto row = call_json("add_entry", R"({"content":"\u3000 note text \n"})");
  EXPECT_EQ(row["rawContent"], "note text");
  EXPECT_EQ(row["source"], "manual");
  EXPECT_EQ(row["createdAt"], "2025-03-07 09:05:00");
  EXPECT_EQ(call("add_entry", R"({"content":"note text"})"), "ERR:重复内容，今天已记录过");
  // A tab and an em space are all there is; once trimmed nothing is left, and that is refused
  // rather than stored.
  EXPECT_EQ(call("add_entry", R"({"content":" \t\u2003"})"), "ERR:内容为空");

  // A text the capture loop stored today counts as a duplicate too.
  ASSERT_TRUE(db::insert_entry(conn(), *clock_, "copied", "clipboard", true).ok());
  EXPECT_EQ(call("add_entry", R"({"content":"copied"})"), "ERR:重复内容，今天已记录过");

  // The scope is set straight in memory, without a save, so only the duplicate check is affected.
  app_.state->settings.dedup_scope = "all";
  EXPECT_FALSE(call("add_entry", R"({"content":"forever"})").starts_with("ERR"));
  // Almost ten months later the text is no longer from today, but the scope "all" still finds it,
  // and the wording drops the mention of today.
  clock_->set_local(at(2026, 1, 1, 8, 0, 0));
  EXPECT_EQ(call("add_entry", R"({"content":"forever"})"), "ERR:重复内容，已存在");
}

TEST_F(CommandsTest, AddEntryTakesHugeAndUnusualText) {
  // The longest text an entry may hold is stored whole (longer ones are
  // refused: TextsOverTheEntryCapAreRefusedWhole).
  const std::string huge(kMaxEntryBytes, 'x');
  const auto row = call_json("add_entry", nlohmann::json{{"content", huge}}.dump());
  EXPECT_EQ(row["rawContent"].get<std::string>().size(), huge.size());
  // The e with a separate combining accent must not be merged into one character, and the
  // zero-width space and the direction mark must survive: the text is compared as it was sent.
  const std::string odd = "e\u0301 \U0001F600 \u200B zero-width \u202E rtl";
  const auto odd_row = call_json("add_entry", nlohmann::json{{"content", odd}}.dump());
  EXPECT_EQ(odd_row["rawContent"], odd);
  // The odd characters around it do not keep the plain word from being found.
  EXPECT_EQ(call_json("search", R"({"query":"zero-width"})").size(), 1u);
}

TEST_F(CommandsTest, TextsOverTheEntryCapAreRefusedWhole) {
  const std::string too_long = "ERR:内容过长（超过 1 MiB）";
  // Sizes are in bytes, not characters, and the marks are characters of several bytes, so a count
  // of characters would let the case one byte over the cap through.
  struct AddCase {
    const char* name;
    std::size_t bytes;  // of the trimmed text
    const char* mark;   // keeps the texts apart, so none is a duplicate
    bool stored;
  } adds[] = {
      {"one byte under the cap", kMaxEntryBytes - 1, "拾", true},
      {"at the cap", kMaxEntryBytes, "页", true},
      {"one byte over the cap", kMaxEntryBytes + 1, "记", false},
      {"ten times the cap", 10 * kMaxEntryBytes, "录", false},
  };
  for (const auto& c : adds) {
    const std::string body = text_of_bytes(c.bytes, c.mark);
    // The blanks around it are trimmed before it is measured.
    const std::string out =
        call("add_entry", nlohmann::json{{"content", "\u3000\n " + body + " \t"}}.dump());
    if (c.stored) {
      // A reply can hold a text of a megabyte, so failure messages show only its first 200 bytes.
      ASSERT_FALSE(out.starts_with("ERR:")) << c.name << ": " << out.substr(0, 200);
      EXPECT_EQ(nlohmann::json::parse(out)["rawContent"], body) << c.name;
    } else {
      EXPECT_EQ(out, too_long) << c.name;
    }
  }
  // Two of the four texts were accepted; the refused ones left no shortened row behind.
  EXPECT_EQ(call("count_today_entries"), "2");

  // Each text field of update_entry; the entry keeps its old texts when one
  // is refused.
  const std::string id =
      std::to_string(call_json("add_entry", R"({"content":"edit me"})")["id"].get<std::int64_t>());
  ASSERT_EQ(
      call("update_entry", R"({"id":)" + id + R"(,"title":"old","category":"代码","tags":"k"})"),
      "null");
  // The two category rows show the order of the checks: at the cap the text gets as far as the
  // list of categories and is unknown there, one byte more and the size check answers first.
  struct UpdateCase {
    const char* field;
    std::size_t bytes;
    std::string reply;  // a prefix of it
  } updates[] = {
      {"title", kMaxEntryBytes - 1, "null"},
      {"title", kMaxEntryBytes, "null"},
      {"title", kMaxEntryBytes + 1, too_long},
      {"tags", kMaxEntryBytes - 1, "null"},
      {"tags", kMaxEntryBytes, "null"},
      {"tags", kMaxEntryBytes + 1, too_long},
      // No category is that long; only the size check words it differently.
      {"category", kMaxEntryBytes, "ERR:未知分类："},
      {"category", kMaxEntryBytes + 1, too_long},
  };
  for (const auto& c : updates) {
    // The fields not under test get short valid values that differ from the stored ones, so an
    // update that was applied in part would show.
    nlohmann::json args = {{"id", std::stoll(id)}, {"title", "t"}, {"category", ""}, {"tags", ""}};
    args[c.field] = " " + text_of_bytes(c.bytes) + "\n";
    const std::string out = call("update_entry", args.dump());
    const std::string label = std::string(c.field) + " " + std::to_string(c.bytes);
    if (c.reply == too_long) {
      EXPECT_EQ(out, too_long) << label;
      const auto row = call_json("get_entry", R"({"id":)" + id + "}");
      // The refused call also carried a title, "t" or the long one. Finding "old" means the update
      // was refused as a whole and not field by field.
      EXPECT_EQ(row["title"], "old") << label;
      EXPECT_EQ(row["tags"], R"(["k"])") << label;
    } else {
      EXPECT_TRUE(out.starts_with(c.reply)) << label << ": " << out.substr(0, 200);
    }
    // The unknown category is refused too but is no size error, so the stored texts are looked at
    // only after a real success.
    if (out == "null") {
      const auto row = call_json("get_entry", R"({"id":)" + id + "}");
      // Tags are kept as a JSON array inside a string, so they need a second parse. The long text
      // has no comma and therefore comes back as the first tag.
      const std::string stored =
          std::string(c.field) == "title"
              ? row["title"].get<std::string>()
              : nlohmann::json::parse(row["tags"].get<std::string>())[0].get<std::string>();
      EXPECT_EQ(stored, text_of_bytes(c.bytes)) << label;
      // Back to the old texts, so a refusal after this shows nothing changed.
      ASSERT_EQ(call("update_entry",
                     R"({"id":)" + id + R"(,"title":"old","category":"代码","tags":"k"})"),
                "null");
    }
  }
}

TEST_F(CommandsTest, UpdateEntryValidatesCategoryAndNormalisesTags) {
  const auto id = call_json("add_entry", R"({"content":"edit me"})")["id"].get<std::int64_t>();
  const std::string id_json = std::to_string(id);
  // The error repeats the category with its leading blank: unlike the title, it is not trimmed
  // before it is looked up.
  EXPECT_EQ(
      call("update_entry", R"({"id":)" + id_json + R"(,"title":"t","category":" 灵感","tags":""})"),
      "ERR:未知分类： 灵感");
  EXPECT_EQ(call("update_entry", R"({"id":424242,"title":"t","category":"","tags":""})"),
            "ERR:Query returned no rows");

  // Tags are split at commas, trimmed and dropped when empty: " a , b,,c " gives a, b, an empty
  // piece and c, stored as three tags. Repeated tags are kept.
  struct Case {
    std::string tags;
    std::string stored;
  } cases[] = {
      {"", "[]"},
      {" , ,, ", "[]"},
      {" a , b,,c ", R"(["a","b","c"])"},
      {"标签,标签", R"(["标签","标签"])"},
      {"quo\"te", R"(["quo\"te"])"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(call("update_entry", R"({"id":)" + id_json +
                                       R"(,"title":"  My title ","category":"","tags":)" +
                                       nlohmann::json(c.tags).dump() + "}"),
              "null");
    const auto row = call_json("get_entry", R"({"id":)" + id_json + "}");
    EXPECT_EQ(row["tags"], c.stored) << c.tags;
    EXPECT_EQ(row["title"], "My title");
    // An empty category is valid and means that none is set.
    EXPECT_EQ(row["category"], "");
  }
  // Reading an unknown id has a wording of its own, while updating one passes on the database's
  // message.
  EXPECT_EQ(call("get_entry", R"({"id":424242})"), "ERR:条目不存在");
}

TEST_F(CommandsTest, CountsTodayAndPagesEntries) {
  call_json("add_entry", R"({"content":"yesterday's"})");
  // The first entry was made on 7 March; from here on it is 8 March, so that entry still counts in
  // the total but not for today.
  clock_->set_local(at(2025, 3, 8, 10, 0, 0));
  for (int i = 0; i < 25; ++i) {
    // A second between entries gives each its own creation time, which keeps the newest-first
    // order free of ties.
    clock_->advance(std::chrono::seconds(1));
    call_json("add_entry", nlohmann::json{{"content", "item " + std::to_string(i)}}.dump());
  }
  EXPECT_EQ(call("count_today_entries"), "25");
  const auto page = call_json("list_entries_filtered");
  EXPECT_EQ(page["total"], 26);
  // Without a limit a page holds 20 entries, though the total counts all 26.
  ASSERT_EQ(page["entries"].size(), 20u);
  EXPECT_EQ(page["entries"][0]["rawContent"], "item 24");
  // Null for an optional argument means the same as leaving it out.
  EXPECT_EQ(call_json("list_entries_filtered", R"({"limit":null,"offset":null,"query":null})"),
            page);
  const auto far = call_json("list_entries_filtered", R"({"offset":100})");
  // The total does not depend on the offset, so a page past the end is empty but still tells how
  // many there are.
  EXPECT_EQ(far["total"], 26);
  EXPECT_TRUE(far["entries"].empty());
  // "item 1" is matched as part of a text: item 1 itself and item 10 to item 19 make 11.
  EXPECT_EQ(call_json("list_entries_filtered", R"({"query":"item 1"})")["total"], 11);

  // Entries without a category are grouped under the empty key rather than left out of the counts.
  EXPECT_EQ(call("get_tree_stats"),
            R"({"totalEntries":26,"byCategory":[{"key":"","count":26}],)"
            R"("bySource":[{"key":"manual","count":26}],"summaryDates":[]})");
}

TEST_F(CommandsTest, SearchDefaultsTheLimitToFifty) {
  // Ten more matches than the default limit, so a search without one has something to cut off.
  for (int i = 0; i < 60; ++i) {
    clock_->advance(std::chrono::seconds(1));
    call_json("add_entry",
              nlohmann::json{{"content", "repeated word " + std::to_string(i)}}.dump());
  }
  EXPECT_EQ(call_json("search", R"({"query":"repeated"})").size(), 50u);
  EXPECT_EQ(call_json("search", R"({"query":"repeated","limit":null})").size(), 50u);
  EXPECT_EQ(call_json("search", R"({"query":"repeated","limit":7})").size(), 7u);
  // Zero is a limit like any other and gives no hits; it does not mean the default.
  EXPECT_EQ(call_json("search", R"({"query":"repeated","limit":0})").size(), 0u);
  const auto hit = call_json("search", R"({"query":"repeated word 59"})")[0];
  // nlohmann::json keeps object keys sorted, so this list is alphabetical and checks only which
  // fields there are. Their order has to be checked on the raw text.
  std::vector<std::string> keys;
  for (const auto& [key, value] : hit.items()) {
    keys.push_back(key);
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"category", "content", "createdAt", "docId", "docType",
                                            "pinned", "rank", "source", "tags", "title"}));
  // The wire text keeps the record order.
  EXPECT_TRUE(call("search", R"({"query":"repeated word 59"})")
                  .starts_with(R"([{"docType":"entry","docId":")"));
}

TEST_F(CommandsTest, SummaryCommandsReadTheStore) {
  EXPECT_EQ(call("list_summaries"), "[]");
  EXPECT_EQ(call("get_summary", R"({"date":"2025-03-06"})"), "ERR:该日期还没有汇总");
  ASSERT_TRUE(conn()
                  .exec("INSERT INTO summaries VALUES ('2025-03-06','a','/a.md','done','t'),"
                        "('2025-W10','b','/b.md','done','t'),('2025-03-05','c','/c.md','done','t')")
                  .ok());
  const auto list = call_json("list_summaries");
  ASSERT_EQ(list.size(), 3u);
  // Newest first is a descending comparison of the date texts. "2025-W10" differs from
  // "2025-03-06" at the sixth character, and W sorts after 0, so weekly summaries come before the
  // days of the same year.
  EXPECT_EQ(list[0]["date"], "2025-W10");
  EXPECT_EQ(list[2]["date"], "2025-03-05");
  EXPECT_EQ(
      call("get_summary", R"({"date":"2025-W10"})"),
      R"({"date":"2025-W10","content":"b","markdownPath":"/b.md","status":"done","createdAt":"t"})");
}

TEST_F(CommandsTest, ReminderCommandsValidateStoreAndSwitch) {
  // Friday 2025-03-07 09:05.
  EXPECT_EQ(call("add_reminder", R"({"title":" ","kind":"daily","timeOfDay":"09:00"})"),
            "ERR:标题不能为空");
  // Yesterday's date with a time that would still be valid today: a single reminder is checked by
  // date and time together.
  EXPECT_EQ(call("add_reminder",
                 R"({"title":"x","kind":"once","timeOfDay":"09:00","fireDate":"2025-03-06"})"),
            "ERR:触发时间必须晚于当前时间");
  const auto daily = call_json(
      "add_reminder", R"({"title":" stand up ","note":null,"kind":"daily","timeOfDay":"09:00"})");
  EXPECT_EQ(daily["title"], "stand up");
  EXPECT_EQ(daily["note"], "");
  // It is 09:05, so 09:00 has already gone by today and the first firing is tomorrow.
  EXPECT_EQ(daily["nextFireAt"], "2025-03-08 09:00:00");
  EXPECT_EQ(daily["enabled"], true);
  EXPECT_EQ(daily["weekday"], nullptr);
  const auto weekly = call_json(
      "add_reminder", R"({"title":"sunday","kind":"weekly","timeOfDay":"08:00","weekday":0})");
  // Weekday 0 is Sunday. From Friday the 7th, the next one is the 9th.
  EXPECT_EQ(weekly["nextFireAt"], "2025-03-09 08:00:00");
  const auto once = call_json(
      "add_reminder",
      R"({"title":"once","note":" n ","kind":"once","timeOfDay":"10:00","fireDate":"2025-03-07","weekday":3})");
  // A weekday has no use for a single reminder, yet it is stored as sent. The edit further down
  // leaves it out and so clears it.
  EXPECT_EQ(once["weekday"], 3);
  EXPECT_EQ(once["note"], "n");

  const std::string daily_id = std::to_string(daily["id"].get<int>());
  const std::string once_id = std::to_string(once["id"].get<int>());
  EXPECT_EQ(call("set_reminder_enabled", R"({"id":)" + daily_id + R"(,"enabled":false})"), "null");
  auto list = call_json("list_reminders");
  ASSERT_EQ(list.size(), 3u);
  // Enabled reminders come first, by their next firing: the 7th at 10:00, then Sunday the 9th. The
  // daily one would fire on the 8th but is switched off.
  EXPECT_EQ(list[0]["title"], "once");
  EXPECT_EQ(list[2]["title"], "stand up");  // switched off goes last

  // A week later, switching on computes from now, not the stale time.
  clock_->set_local(at(2025, 3, 14, 12, 0, 0));
  EXPECT_EQ(call("set_reminder_enabled", R"({"id":)" + daily_id + R"(,"enabled":true})"), "null");
  // The list is fetched anew on each call, so every check sees the stored state and not a copy
  // from before the change.
  const auto by_title = [this](const std::string& title) {
    for (const auto& r : call_json("list_reminders")) {
      if (r["title"] == title) {
        return r;
      }
    }
    return nlohmann::json();
  };
  // At noon on the 14th the 09:00 firing of that day is over, so the next is the 15th.
  EXPECT_EQ(by_title("stand up")["nextFireAt"], "2025-03-15 09:00:00");
  EXPECT_EQ(by_title("stand up")["enabled"], true);

  // Switching off works even when the firing time has passed; only switching on again needs a time
  // that is still to come.
  EXPECT_EQ(call("set_reminder_enabled", R"({"id":)" + once_id + R"(,"enabled":false})"), "null");
  EXPECT_EQ(call("set_reminder_enabled", R"({"id":)" + once_id + R"(,"enabled":true})"),
            "ERR:触发时间已过，请先编辑时间再启用");
  EXPECT_EQ(
      call("update_reminder",
           R"({"id":)" + once_id +
               R"(,"title":"once","kind":"once","timeOfDay":"10:00","fireDate":"2025-03-20"})"),
      "null");
  const auto edited = by_title("once");
  // Editing the reminder to a future time switches it on again, without a call to
  // set_reminder_enabled.
  EXPECT_EQ(edited["enabled"], true);
  EXPECT_EQ(edited["nextFireAt"], "2025-03-20 10:00:00");
  EXPECT_EQ(edited["weekday"], nullptr);

  // For an unknown id, switching off and deleting are already fulfilled and succeed. Switching on
  // is not, so it is an error.
  EXPECT_EQ(call("set_reminder_enabled", R"({"id":999,"enabled":false})"), "null");
  EXPECT_EQ(call("set_reminder_enabled", R"({"id":999,"enabled":true})"), "ERR:提醒不存在");
  EXPECT_EQ(call("delete_reminder", R"({"id":)" + once_id + "}"), "null");
  EXPECT_EQ(call("delete_reminder", R"({"id":999})"), "null");
  EXPECT_EQ(call_json("list_reminders").size(), 2u);
}

TEST_F(CommandsTest, DesktopCommandsCheckTheirInput) {
  struct Case {
    std::string url;
    bool accepted;
  } cases[] = {
      {"https://example.com/a?b=c", true},
      {"http://", true},
      {"HTTPS://example.com", false},
      {" https://example.com", false},
      {"mailto:a@b.c", false},
      {"file:///etc/passwd", false},
      {"", false},
      {"--help", false},
  };
  for (const auto& c : cases) {
    const std::string out = call("open_url", nlohmann::json{{"url", c.url}}.dump());
    EXPECT_EQ(out, c.accepted ? "null" : "ERR:仅支持 http/https 链接") << c.url;
  }
  // The opener saw just the two accepted addresses, so refused ones were stopped before it and not
  // merely reported.
  EXPECT_EQ(opener_->opened, (std::vector<std::string>{"https://example.com/a?b=c", "http://"}));

  // Unlike an entry, copied text may be empty and keeps its blanks, since it has to reach the
  // clipboard as it is.
  EXPECT_EQ(call("copy_text", R"({"text":""})"), "null");
  EXPECT_EQ(clipboard_->text, "");
  EXPECT_EQ(call("copy_text", R"({"text":" 拾页 "})"), "null");
  EXPECT_EQ(clipboard_->text, " 拾页 ");
  clipboard_->broken = true;
  EXPECT_EQ(call("copy_text", R"({"text":"x"})"), "ERR:clipboard is gone");
  // With no clipboard service at all the command still has to answer with an error instead of
  // using the missing object.
  services_->clipboard.reset();
  EXPECT_TRUE(call("copy_text", R"({"text":"x"})").starts_with("ERR:"));
}

TEST_F(CommandsTest, WindowStateRoundTrips) {
  EXPECT_EQ(
      call("get_window_state"),
      R"({"compactWidth":null,"compactHeight":null,"fullWidth":null,"fullHeight":null,"x":null,"y":null})");
  // Positions may be negative, as on a screen to the left of the main one; sizes may not. Fields
  // left out come back as null.
  EXPECT_EQ(call("save_window_state", R"({"state":{"x":-1200,"y":40}})"), "null");
  EXPECT_EQ(
      call("get_window_state"),
      R"({"compactWidth":null,"compactHeight":null,"fullWidth":null,"fullHeight":null,"x":-1200,"y":40})");
  // The stream is a temporary and closes at the end of this statement, so the file is complete
  // before it is read.
  std::ofstream(dir_.path() / "data" / "window-state.json") << R"({"compactWidth":-5,"x":3})";
  // One bad field spoils the whole record: x is valid in the file, yet it is dropped together with
  // the negative width.
  EXPECT_EQ(call_json("get_window_state")["x"], nullptr);
}

class SettingsCommandsTest : public shiye::testing::AppFixture {
 protected:
  // Wraps the object in the "settings" argument. It is sent as given, so a test can leave keys out
  // and see what becomes of them.
  std::string save(const nlohmann::json& settings) {
    return call("save_settings", nlohmann::json{{"settings", settings}}.dump());
  }
  // Reads the file itself rather than asking get_settings, to tell what was written apart from
  // what is held in memory.
  std::string file_text() {
    std::ifstream in(app_.state->settings_path);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
};

TEST_F(SettingsCommandsTest, FirstRunWroteDefaultsOwnerOnly) {
  const auto settings = call_json("get_settings");
  EXPECT_EQ(settings["model"], "gpt-4o-mini");
  EXPECT_EQ(settings["hotkey"], "CommandOrControl+Alt+Space");
  // The start of the text fixes the layout as well: two blanks of indent and apiKey as the first
  // key.
  EXPECT_TRUE(file_text().starts_with("{\n  \"apiKey\": \"\""));
  namespace fs = std::filesystem;
  // The file can hold an API key, so only its owner may read or write it, and the data folder is
  // closed to others in the same way.
  EXPECT_EQ(fs::status(app_.state->settings_path).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(fs::status(app_.state->data_dir).permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST_F(SettingsCommandsTest, ValidatesInOrderAndChangesNothingOnFailure) {
  // A record with both a bad time and a bad theme reports the time, which is checked first.
  // Numbers outside the range get the range wording, while -1 and "3" do not fit the field's type
  // and fail earlier, as invalid arguments.
  struct Case {
    nlohmann::json settings;
    std::string result;
  } cases[] = {
      {{{"summaryTime", "9:30"}}, "ERR:汇总时间格式应为 HH:MM"},
      {{{"summaryTime", "9:30"}, {"theme", "Dark"}}, "ERR:汇总时间格式应为 HH:MM"},
      {{{"weeklySummaryTime", "09-30"}}, "ERR:每周汇总时间格式应为 HH:MM"},
      {{{"weeklySummaryDay", 0}}, "ERR:每周汇总星期应为 1（周一）至 7（周日）"},
      {{{"weeklySummaryDay", 8}}, "ERR:每周汇总星期应为 1（周一）至 7（周日）"},
      {{{"windowReleaseMinutes", 1441}}, "ERR:窗口释放时间应为 0（从不）至 1440 分钟"},
      {{{"windowReleaseMinutes", 100000}}, "ERR:窗口释放时间应为 0（从不）至 1440 分钟"},
      {{{"windowReleaseMinutes", -1}}, "ERR:invalid args `settings` for command `save_settings`: "},
      {{{"windowReleaseMinutes", "3"}},
       "ERR:invalid args `settings` for command `save_settings`: "},
      {{{"theme", "Dark"}}, "ERR:主题必须是 dark / light / system"},
      {{{"hotkey", "ctrl+"}}, "ERR:快捷键解析失败: "},
      {{{"hotkey", ""}}, "ERR:快捷键解析失败: "},
  };
  const std::string before = file_text();
  for (const auto& c : cases) {
    const std::string out = save(c.settings);
    EXPECT_TRUE(out.starts_with(c.result)) << c.settings.dump() << " -> " << out;
  }
  EXPECT_EQ(file_text(), before);
  // The old shortcut must not be given up for a save that is then refused, or the user would be
  // left without one.
  EXPECT_EQ(hotkeys_->unregister_calls, 0);
  EXPECT_TRUE(launch_->requests.empty());
}

TEST_F(SettingsCommandsTest, SavesAsSentRegistersHotkeyAndTogglesLaunchAtLogin) {
  // Times that pass the check are kept exactly as sent, blanks included; they are not brought into
  // a standard form.
  const nlohmann::json accepted[] = {
      {{"summaryTime", " 09:30 "}, {"theme", "system"}, {"weeklySummaryDay", 7}},
      {{"summaryTime", "ab:cd"}, {"autostart", true}},
      {{"summaryTime", "拾:1"}, {"hotkey", "ctrl + shift + k"}, {"apiKey", "sk-secret"}},
  };
  for (const auto& s : accepted) {
    EXPECT_EQ(save(s), "null") << s.dump();
    const auto now = call_json("get_settings");
    EXPECT_EQ(now["summaryTime"], s["summaryTime"]);
  }
  // Three saves, three removals and one shortcut left: each save takes the old one away before it
  // registers its own.
  EXPECT_EQ(hotkeys_->unregister_calls, 3);
  ASSERT_EQ(hotkeys_->registered.size(), 1u);
  EXPECT_TRUE(hotkeys_->registered[0].control && hotkeys_->registered[0].shift);
  // A record without autostart counts as false, so the third save switches launch at login off
  // again after the second had switched it on.
  EXPECT_EQ(launch_->requests, (std::vector<bool>{false, true, false}));
  EXPECT_NE(file_text().find("\"summaryTime\": \"拾:1\""), std::string::npos);
  // A record without a hotkey falls back to the default shortcut.
  EXPECT_EQ(save(nlohmann::json::object()), "null");
  EXPECT_EQ(call_json("get_settings")["hotkey"], "CommandOrControl+Alt+Space");
}

TEST_F(SettingsCommandsTest, SecretSettingsAreCheckedBeforeAnythingChanges) {
  // Positions in these messages count from 1, so the user can find the rule. A pattern that would
  // match any text is refused although it is well formed, because every copy would then count as a
  // secret.
  struct Case {
    nlohmann::json settings;
    std::string result;
  } cases[] = {
      {{{"secretPatterns", {"sk-\\w+", "(unclosed"}}}, "ERR:自定义规则第 2 条无效：括号不成对"},
      {{{"secretPatterns", {".*"}}}, "ERR:自定义规则第 1 条会匹配任何文本"},
      {{{"secretDetectorsOff", {"card", "cards"}}}, "ERR:密钥检测器列表第 2 项不是已知的检测器"},
      // The specified checks come first.
      {{{"theme", "Dark"}, {"secretPatterns", {"("}}}, "ERR:主题必须是 dark / light / system"},
      {{{"secretPatterns", "sk-"}},
       "ERR:invalid args `settings` for command `save_settings`: invalid type: string, expected a "
       "sequence at key `secretPatterns`"},
  };
  const std::string before = file_text();
  for (const auto& c : cases) {
    EXPECT_EQ(save(c.settings), c.result) << c.settings.dump();
  }
  EXPECT_EQ(file_text(), before);
  // No shortcut was taken away, so the secret rules are checked before the first side effect of a
  // save.
  EXPECT_EQ(hotkeys_->unregister_calls, 0);
}

// An object from a page or script that predates the secret keys leaves them
// as they are; one that sends them replaces them, empty lists included.
TEST_F(SettingsCommandsTest, SecretKeysLeftOutOfASaveKeepTheirValues) {
  const nlohmann::json mine = {{"secretDetectorsOff", {"card"}},
                               {"secretPatterns", {"内部项目-\\d{4}"}}};
  ASSERT_EQ(save(mine), "null");
  // Only the theme is sent. The two secret lists must not fall back to their defaults, unlike the
  // hotkey or autostart.
  ASSERT_EQ(save({{"theme", "dark"}}), "null");
  auto now = call_json("get_settings");
  EXPECT_EQ(now["theme"], "dark");
  EXPECT_EQ(now["secretDetectorsOff"], mine["secretDetectorsOff"]);
  EXPECT_EQ(now["secretPatterns"], mine["secretPatterns"]);
  // JSON doubles the backslash in the file, and this C++ literal doubles each of those again,
  // hence four for the single one in the pattern.
  EXPECT_NE(file_text().find("\"secretPatterns\": [\n    \"内部项目-\\\\d{4}\"\n  ]"),
            std::string::npos)
      << file_text();

  ASSERT_EQ(save({{"secretPatterns", nlohmann::json::array()}}), "null");
  now = call_json("get_settings");
  // The keys are handled one by one: the empty list sent cleared the patterns, while the
  // detectors, not sent, are kept.
  EXPECT_EQ(now["secretDetectorsOff"], mine["secretDetectorsOff"]);
  EXPECT_EQ(now["secretPatterns"], nlohmann::json::array());
}

// Each accepted save is announced, so the tray can apply the window's
// release; a refused one changes nothing and says nothing.
TEST_F(SettingsCommandsTest, WindowReleaseMinutesAreSavedAndEachSaveIsAnnounced) {
  // Counts only the settings-saved events, under the lock that guards the list, because other
  // events are recorded there too.
  const auto saved_events = [&] {
    std::lock_guard lock(events_->mutex);
    return std::count_if(events_->events.begin(), events_->events.end(),
                         [](const auto& event) { return event.first == "settings-saved"; });
  };
  EXPECT_EQ(call_json("get_settings")["windowReleaseMinutes"], 3);
  // Both ends of the allowed range, 0 and 1440. The comma after the number in the written text
  // keeps a longer number from matching.
  struct Case {
    int minutes;
    const char* written;
  } cases[] = {{0, "\"windowReleaseMinutes\": 0,"}, {1440, "\"windowReleaseMinutes\": 1440,"}};
  long announced = 0;
  for (const auto& c : cases) {
    ASSERT_EQ(save({{"windowReleaseMinutes", c.minutes}}), "null") << c.minutes;
    EXPECT_EQ(saved_events(), ++announced);
    EXPECT_EQ(call_json("get_settings")["windowReleaseMinutes"], c.minutes);
    EXPECT_NE(file_text().find(c.written), std::string::npos) << file_text();
  }
  // An object without the key (a script written before it) keeps the value.
  ASSERT_EQ(save({{"theme", "dark"}}), "null");
  // 1440 is the value of the last case above, not the default of 3.
  EXPECT_EQ(call_json("get_settings")["windowReleaseMinutes"], 1440);
  EXPECT_EQ(save({{"windowReleaseMinutes", 1441}}).rfind("ERR:", 0), 0u);
  // The one event more belongs to the theme save; the refused 1441 added none.
  EXPECT_EQ(saved_events(), announced + 1);
}

// The sync keys are saved as sent, and an object without them (a page or
// script from before sync) leaves sync as it was rather than switching it off.
TEST_F(SettingsCommandsTest, SyncKeysAreSavedAndKeptWhenNotSent) {
  const nlohmann::json sync = {{"syncFolder", "/srv/同步"},
                               {"deviceName", "书房"},
                               {"reportDevice", "0123456789abcdef0123456789abcdef"}};
  ASSERT_EQ(save(sync), "null");
  ASSERT_EQ(save({{"theme", "dark"}}), "null");
  const auto now = call_json("get_settings");
  for (const auto& [key, value] : sync.items()) {
    EXPECT_EQ(now[key], value) << key;
  }
  EXPECT_NE(file_text().find("\"deviceName\": \"书房\""), std::string::npos) << file_text();
  // An empty text that is sent is a value and clears the folder, which is how sync is switched
  // off. Only a missing key keeps the old one.
  ASSERT_EQ(save({{"syncFolder", ""}}), "null");
  EXPECT_EQ(call_json("get_settings")["syncFolder"], "");
}

TEST_F(SettingsCommandsTest, RegistrationAndWriteFailuresAreReported) {
  hotkeys_->refuse_with = "shortcut already taken";
  // A shortcut that cannot be registered fails the whole save, so the theme sent with it is not
  // taken over either.
  EXPECT_EQ(save({{"theme", "dark"}}), "ERR:shortcut already taken");
  EXPECT_EQ(call_json("get_settings")["theme"], "light");
  EXPECT_TRUE(hotkeys_->registered.empty());

  hotkeys_->refuse_with.clear();
  // This stays set to the end of the test; the last save shows what a failing launch at login
  // means for a save.
  launch_->fail_with = "no autostart here";
  // A non-empty folder in the file's place cannot be renamed over: the write
  // fails, memory keeps the old settings and no temporary is left behind.
  const auto file = app_.state->settings_path;
  // The real file is moved aside and put back later, so its text can be checked after the failed
  // write.
  const auto aside = app_.state->data_dir / "aside.json";
  std::filesystem::rename(file, aside);
  std::filesystem::create_directories(file / "inside");
  const std::string out = save({{"theme", "dark"}});
  EXPECT_TRUE(out.starts_with("ERR:")) << out;
  EXPECT_EQ(call_json("get_settings")["theme"], "light");
  std::filesystem::remove_all(file);
  std::filesystem::rename(aside, file);
  EXPECT_EQ(file_text().find("dark"), std::string::npos);
  for (const auto& item : std::filesystem::directory_iterator(app_.state->data_dir)) {
    EXPECT_FALSE(item.path().filename().string().ends_with(".tmp")) << item.path();
  }

  // Launch at login still fails here, but the save succeeds: unlike a refused shortcut or a failed
  // write, this failure does not hold the settings back.
  EXPECT_EQ(save({{"theme", "dark"}, {"autostart", true}}), "null");
  EXPECT_EQ(call_json("get_settings")["theme"], "dark");
}

TEST_F(SettingsCommandsTest, TaskCommandsAnswerThroughInvoke) {
  std::promise<Result<ordered_json>> done;
  // This command runs as a task and may answer after invoke has returned, so the test waits on the
  // future. That wait also keeps done alive until the callback has used it.
  dispatcher_->invoke("ai_search_terms", nlohmann::json{{"query", "q"}},
                      [&](Result<ordered_json> r) { done.set_value(std::move(r)); });
  auto result = done.get_future().get();
  EXPECT_FALSE(result.ok());
  std::optional<std::string> direct;
  // No waiting here: the callback must already have run when invoke returns, and the empty
  // optional would show it if not.
  dispatcher_->invoke("get_settings", nlohmann::json::object(),
                      [&](Result<ordered_json> r) { direct = to_wire(*r); });
  ASSERT_TRUE(direct.has_value());  // event-loop commands answer before returning
}

}  // namespace
}  // namespace shiye
