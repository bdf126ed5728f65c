// Two (or three) journals, one plain folder between them: what one device
// changes reaches the others, the same whatever the order or repetition in
// which files arrive, and damaged or foreign files are named and skipped.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/startup.h"
#include "commands/dispatcher.h"
#include "db/entries.h"
#include "db/summaries.h"
#include "db/sync_items.h"
#include "sync/change_file.h"
#include "sync/journal_sync.h"
#include "tasks/in_process_reader.h"
#include "tasks/retention.h"
#include "test_support.h"

namespace shiye::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The passphrase test searches the files on disk for the ASCII part, "correct horse". If this text
// changes, that search has to change with it, or it would look for words that could not be there.
constexpr const char* kPassphrase = "correct horse 电池";

// One device: its own data folder and documents, the shared sync folder.
class Device {
 public:
  // Paths and text reader go into the services before start_data receives them, and the dispatcher
  // is built on the app that start_data returns. The name and sync folder are then saved through
  // the save_settings command. A successful save replies "null". The checks are EXPECTs because a
  // constructor cannot use ASSERT, which returns from the function.
  Device(const fs::path& home, const std::string& name, const fs::path& folder) : home_(home) {
    // All devices start at the same local time, each on its own clock. Edits made on two devices
    // in one test are therefore not ordered by time unless the test advances a clock.
    clock_->set_local(at(2025, 3, 7, 9, 5, 0));
    services_->paths = Paths{home / "Documents", home};
    services_->text_reader = make_in_process_reader;
    auto started = start_data(home / "data", services_, clock_);
    EXPECT_TRUE(started.ok()) << (started.ok() ? "" : started.error());
    app_ = started->app;
    dispatcher_ = std::make_unique<Dispatcher>(app_);
    // An empty folder path is saved as an empty string. The passphrase test uses that for a device
    // without a sync folder.
    const json settings = {{"settings", {{"syncFolder", folder.string()}, {"deviceName", name}}}};
    EXPECT_EQ(call("save_settings", settings), "null");
  }

  // Folds both outcomes into one string, so a test can compare a reply or a refusal with plain
  // text: the wire JSON on success, "ERR:" plus the message on failure.
  std::string call(const std::string& command, const json& args = json::object()) {
    auto result = dispatcher_->run(command, args);
    // Commands may leave work on the task pool. Waiting here lets the next step of a test see the
    // finished state instead of racing with that work.
    app_.tasks->wait_idle();
    return result.ok() ? to_wire(*result) : "ERR:" + result.error();
  }

  // For commands that must succeed. An "ERR:" reply records a failure with the command and its
  // arguments, then gives a null JSON value instead of feeding the error text to the parser.
  json call_json(const std::string& command, const json& args = json::object()) {
    const std::string out = call(command, args);
    EXPECT_FALSE(out.starts_with("ERR:")) << command << " " << args.dump() << " -> " << out;
    return out.starts_with("ERR:") ? json() : json::parse(out);
  }

  // One pass that must go through without errors.
  json sync() {
    // sync_now can succeed as a command and still list errors for single files, so the list is
    // checked here too. Tests that expect such errors call sync_now directly.
    json out = call_json("sync_now");
    EXPECT_EQ(out["errors"], json::array()) << out.dump();
    return out;
  }

  // The id returned belongs to this device's database. To reach the same entry on another device,
  // look it up there by its text with id_of.
  std::int64_t add(const std::string& text) {
    return call_json("add_entry", {{"content", text}})["id"];
  }

  // Every entry as "text|title|category|tags", sorted: two journals in step
  // give the same list.
  std::vector<std::string> entries() {
    std::vector<std::string> rows;
    const Status read = app_.state->with_db([&](db::Connection& conn) -> Status {
      // In SQL, NULL joined to text gives NULL, so without COALESCE one missing title would wipe
      // out the whole row. An entry "one" with no title, category or tags reads "one|||". Sorting
      // by the joined text removes insertion order, and a doubled entry still shows as two rows.
      SHIYE_ASSIGN(auto q, conn.prepare("SELECT raw_content || '|' || COALESCE(title, '') || '|' "
                                        "|| COALESCE(category, '') || '|' || COALESCE(tags, '') "
                                        "FROM entries ORDER BY 1"));
      SHIYE_ASSIGN(rows, db::collect<std::string>(q, [](const db::Query& r) { return r.text(0); }));
      return {};
    });
    EXPECT_TRUE(read.ok()) << read.error();
    return rows;
  }

  // Matches the whole raw text exactly, not as a search. This is how a test gets from an entry on
  // one device to its counterpart on another, whose local id may differ.
  std::int64_t id_of(const std::string& text) {
    std::int64_t id = 0;
    const Status read = app_.state->with_db([&](db::Connection& conn) -> Status {
      SHIYE_ASSIGN(auto q, conn.prepare("SELECT id FROM entries WHERE raw_content = ?1"));
      q.bind(1, text);
      SHIYE_ASSIGN(id, db::require_one<std::int64_t>(q, db::first_integer));
      return {};
    });
    EXPECT_TRUE(read.ok()) << text;
    return id;
  }

  // Counts hits through the search command rather than the table, so it also shows whether a
  // received or deleted entry is reflected in search.
  std::int64_t found(const std::string& query) {
    return static_cast<std::int64_t>(call_json("search", {{"query", query}}).size());
  }

  std::string device_id() { return call_json("sync_status")["deviceId"]; }
  // The folder is passed in because a device keeps just its home path. The last path part is the
  // device id reported by sync_status, not the name given in the constructor.
  fs::path own_folder(const fs::path& folder) { return folder / "shiye" / device_id(); }
  fs::path data_dir() const { return home_ / "data"; }
  App& app() { return app_; }
  // The same clock object that was given to start_data, so advancing it moves time for the running
  // app.
  std::shared_ptr<ManualClock> clock() { return clock_; }

 private:
  fs::path home_;
  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
  std::shared_ptr<Services> services_ = std::make_shared<Services>();
  App app_;
  // Declared last and therefore destroyed first, before the app it was built on.
  std::unique_ptr<Dispatcher> dispatcher_;
};

class SyncJournalTest : public ::testing::Test {
 protected:
  // The shared folder is created before the devices are pointed at it. A's passphrase must be set
  // before B joins, because joining copies the key file from A's data folder.
  SyncJournalTest() {
    fs::create_directories(folder());
    a_ = std::make_unique<Device>(dir_.path() / "a", "书房", folder());
    b_ = std::make_unique<Device>(dir_.path() / "b", "laptop", folder());
    // A starts the group; B joins with the same key (a copy of the key
    // file: deriving it again would only cost time).
    EXPECT_EQ(a_->call("set_sync_passphrase", {{"passphrase", kPassphrase}}), "null");
    join(*b_);
  }

  fs::path folder() const { return dir_.path() / "Sync"; }

  // Needs A's key file to exist already. Overwriting is allowed, so a device that already holds a
  // key gets the group's key instead.
  void join(Device& device) {
    fs::copy_file(a_->data_dir() / sync::JournalSync::kKeyFileName,
                  device.data_dir() / sync::JournalSync::kKeyFileName,
                  fs::copy_options::overwrite_existing);
  }

  // Passes until neither side has anything to send or receive.
  void settle() {
    // A syncs before B, so a change on A can arrive within one round, while one on B needs the
    // next: sent in round 0, read by A in round 1, and round 2 is the first that can be quiet. The
    // limit of four turns changes that keep bouncing between the devices into a failure instead of
    // an endless loop.
    for (int round = 0; round < 4; ++round) {
      const json from_a = a_->sync();
      const json from_b = b_->sync();
      if (from_a["exported"] == 0 && from_a["imported"] == 0 && from_b["exported"] == 0 &&
          from_b["imported"] == 0) {
        return;
      }
    }
    ADD_FAILURE() << "the two journals did not settle";
  }

  // Keeps the names that parse as change files, which leaves out anything else in the folder.
  // Directory iteration has no defined order, so the paths are sorted. The zero-padded numbers in
  // the names make that the numeric order, and tests rely on index 0 being the first file.
  static std::vector<fs::path> change_files(const fs::path& dir) {
    std::vector<fs::path> files;
    for (const auto& item : fs::directory_iterator(dir)) {
      if (sync::parse_change_file_name(item.path().filename().string())) {
        files.push_back(item.path());
      }
    }
    std::sort(files.begin(), files.end());
    return files;
  }

  // Declared before the devices so that it is destroyed after them: their data folders lie inside
  // it.
  TempDir dir_;
  std::unique_ptr<Device> a_;
  std::unique_ptr<Device> b_;
};

TEST_F(SyncJournalTest, WhatOneDeviceRecordsIsFoundOnTheOther) {
  a_->add("拾页同步 first note from the desk");
  a_->add("second: 数据库 migration plan");
  EXPECT_EQ(a_->sync()["exported"], 2);
  EXPECT_EQ(b_->sync()["imported"], 2);
  EXPECT_EQ(b_->found("数据库"), 1);
  EXPECT_EQ(b_->found("first note"), 1);
  EXPECT_EQ(b_->entries(), a_->entries());
  EXPECT_EQ(b_->call_json("get_tree_stats")["totalEntries"],
            a_->call_json("get_tree_stats")["totalEntries"]);
  // A synced journal answers searches as the one it came from (ids aside).
  const auto hits = [](Device& d, const std::string& query) {
    // docId is a local database id and may differ between devices, so it is removed. Everything
    // else in a hit, and the order of the hits, must match.
    json list = d.call_json("search", {{"query", query}});
    for (json& hit : list) {
      hit.erase("docId");
    }
    return list;
  };
  // The queries range from a single character through a two-character part of a longer word to a
  // phrase of several words, so that short and long queries are both compared.
  for (const char* query : {"数据", "数据库", "note", "first note from", "拾", "plan"}) {
    EXPECT_EQ(hits(*b_, query), hits(*a_, query)) << query;
  }
  const json status = b_->call_json("sync_status");
  // An ASSERT, because the lines below index the first device. The list holds the other device and
  // not B itself: its one name is A's.
  ASSERT_EQ(status["devices"].size(), 1u) << status.dump();
  EXPECT_EQ(status["devices"][0]["name"], "书房");
  EXPECT_EQ(status["devices"][0]["entriesReceived"], 2);
  EXPECT_EQ(status["devices"][0]["error"], "");
  EXPECT_EQ(status["enabled"], true);
  // Entries that B received do not count as waiting to be sent by B.
  EXPECT_EQ(status["pending"], 0);
}

// The merge cases: each row changes both journals before they meet, then
// both sync in one order or the other; both must end with the same
// journal, and the expected one.
TEST_F(SyncJournalTest, MergeCasesEndTheSameOnBothDevicesInEitherOrder) {
  struct Case {
    const char* name;
    std::function<void(Device& a, Device& b)> before;  // after a shared entry exists
    std::vector<std::string> expected;                 // empty: only checked for sameness
  };
  const std::string shared = "共享的一条 shared entry";
  const std::vector<Case> cases = {
      {"edits on both sides: one wins, the same everywhere",
       [&](Device& a, Device& b) {
         // Both devices edit the same entry with their clocks at the same time, so this row does
         // not say which edit wins, just that both devices must pick the same one.
         a.call_json(
             "update_entry",
             {{"id", a.id_of(shared)}, {"title", "甲"}, {"category", "代码"}, {"tags", "[]"}});
         b.call_json(
             "update_entry",
             {{"id", b.id_of(shared)}, {"title", "乙"}, {"category", "文章"}, {"tags", "[]"}});
       },
       {}},
      {"delete against an edit: the delete wins",
       [&](Device& a, Device& b) {
         a.call_json("delete_entries", {{"ids", {a.id_of(shared)}}});
         b.call_json(
             "update_entry",
             {{"id", b.id_of(shared)}, {"title", "改过"}, {"category", "其他"}, {"tags", "[]"}});
       },
       std::vector<std::string>{}},
      {"the same text recorded on both: one entry",
       [&](Device& a, Device& b) {
         a.add("both copied this 同一段文字");
         b.add("both copied this 同一段文字");
       },
       {}},
  };
  for (const bool a_first : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (a_first ? " (A first)" : " (B first)"));
      // Fresh devices per row, sharing one new folder.
      TempDir home;
      const fs::path folder = home.path() / "Sync";
      fs::create_directories(folder);
      Device a(home.path() / "a", "A", folder);
      Device b(home.path() / "b", "B", folder);
      ASSERT_EQ(a.call("set_sync_passphrase", {{"passphrase", kPassphrase}}), "null");
      // The fixture's join copies from its own A, so these fresh devices copy the key themselves.
      // No overwrite option is needed because B has no key yet.
      fs::copy_file(a.data_dir() / sync::JournalSync::kKeyFileName,
                    b.data_dir() / sync::JournalSync::kKeyFileName);
      // The shared entry has to reach B before the row's changes are made. Otherwise B would have
      // nothing to edit, and id_of would find no entry there.
      a.add(shared);
      a.sync();
      b.sync();
      ASSERT_EQ(b.entries(), a.entries());
      c.before(a, b);
      Device& first = a_first ? a : b;
      Device& second = a_first ? b : a;
      // What the second device sends in round 0 can be read by the first in round 1. The third
      // round leaves room for anything the merge itself sends, and would expose a result that
      // still flips.
      for (int round = 0; round < 3; ++round) {
        first.sync();
        second.sync();
      }
      EXPECT_EQ(a.entries(), b.entries());
      // The extra checks are picked by how the row's name begins, so rewording a name also means
      // changing the matching prefix here or below. The shared entry was the sole one, so after
      // the delete the journal is empty.
      if (std::string(c.name).starts_with("delete")) {
        EXPECT_TRUE(a.entries().empty());
      }
      if (std::string(c.name).starts_with("the same text")) {
        EXPECT_EQ(a.found("同一段文字"), 1);
        EXPECT_EQ(b.found("同一段文字"), 1);
        // Two rows: the shared entry, plus one for the text that both devices recorded.
        EXPECT_EQ(a.entries().size(), 2u);
      }
      if (std::string(c.name).starts_with("edits")) {
        const auto rows = a.entries();
        ASSERT_EQ(rows.size(), 1u);
        // Title and category must come from the same edit. A row mixing them, such as "|甲|文章|",
        // matches neither side and fails.
        EXPECT_TRUE(rows[0].find("|甲|代码|") != std::string::npos ||
                    rows[0].find("|乙|文章|") != std::string::npos)
            << rows[0];
      }
    }
  }
}

TEST_F(SyncJournalTest, AFileTwiceOrLateOrAgainAfterACrashChangesNothing) {
  const std::string own = a_->own_folder(folder()).string();
  // A sync after each entry puts each into its own change file, which gives the test three files
  // to delay, resend and copy.
  a_->add("one 一");
  a_->sync();
  a_->add("two 二");
  a_->sync();
  a_->add("three 三");
  a_->sync();
  auto files = change_files(own);
  ASSERT_EQ(files.size(), 3u);
  // The first file has not arrived yet: the later ones wait for it.
  const fs::path aside = dir_.path() / "aside";
  // Moved out of the sync folder but kept inside the same temporary directory, so that the rename
  // there and back stays on one file system.
  fs::rename(files[0], aside);
  EXPECT_EQ(b_->sync()["imported"], 0);
  EXPECT_TRUE(b_->entries().empty());
  fs::rename(aside, files[0]);
  // One pass takes the returned file and the two that were waiting behind it.
  EXPECT_EQ(b_->sync()["imported"], 3);
  EXPECT_EQ(b_->entries(), a_->entries());
  // Delivered again (a file-sync tool re-sending it): skipped.
  const fs::path again = dir_.path() / "again";
  // Copying and then renaming over the original gives a new file with the same name and bytes,
  // without a moment in which a half-written one is visible.
  fs::copy_file(files[1], again);
  fs::rename(again, files[1]);
  EXPECT_EQ(b_->sync()["imported"], 0);
  // As if the process died before it could note its progress: applied
  // again, nothing doubled.
  const Status reset = b_->app().state->with_db(
      [](db::Connection& conn) { return conn.exec("UPDATE sync_progress SET applied = 0"); });
  ASSERT_TRUE(reset.ok());
  // The count covers changes applied, not rows created: with progress back at 0, all three files
  // are read again and give 3, while the journal still holds three entries.
  EXPECT_EQ(b_->sync()["imported"], 3);
  EXPECT_EQ(b_->entries(), a_->entries());
  EXPECT_EQ(b_->call_json("get_tree_stats")["totalEntries"], 3);
  // Conflict copies and temporaries of the file-sync tool are not read.
  fs::copy_file(
      files[2],
      fs::path(own) / "0000000000000003.sync-conflict-20250101-000000-ABCDEFG.shiye-change");
  // Both copies hold the bytes of a valid change file, so it is their names alone that keep them
  // from being read.
  fs::copy_file(files[2], fs::path(own) / ".syncthing.0000000000000004.shiye-change.tmp");
  EXPECT_EQ(b_->sync()["imported"], 0);
  EXPECT_EQ(b_->entries(), a_->entries());
}

TEST_F(SyncJournalTest, DamagedForeignOrNewerFilesAreNamedSkippedAndRetried) {
  a_->add("kept safe 安全");
  a_->sync();
  // at() throws if no change file was written, which ends the test here rather than reading past
  // the end of the list.
  const fs::path file = change_files(a_->own_folder(folder())).at(0);
  std::string bytes;
  {
    std::ifstream in(file, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  const auto put = [&](const std::string& content) {
    // Rewrites the same path each time, so B meets the bad contents as successive states of one
    // file.
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << content;
  };
  std::string tampered = bytes;
  // Flips a single bit in the middle and keeps the length, so the file is neither short nor
  // foreign, and the error expected is the one for failed decryption.
  tampered[tampered.size() / 2] ^= 0x01;
  std::string newer = bytes;
  // Differs from the good file in this byte alone. The reply must ask for an upgrade, not report
  // the decryption error of the altered file.
  newer[8] = 2;  // the format version
  struct Case {
    const char* name;
    std::string content;
    const char* error;
  } cases[] = {
      {"truncated (still being carried)", bytes.substr(0, bytes.size() - 5), "同步文件不完整"},
      {"altered", tampered, "同步文件无法解密"},
      {"from a newer version", newer, "请升级拾页"},
      {"not a change file", "hello", "不是拾页的同步文件"},
  };
  // All rows run against the same B, one after another. If a bad file were marked as done, the
  // next row would no longer give its own error, and the whole file at the end would not be
  // imported.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    put(c.content);
    // Called directly rather than through sync(), which would fail on the error expected here. The
    // command itself still succeeds.
    const json out = b_->call_json("sync_now");
    ASSERT_EQ(out["errors"].size(), 1u) << out.dump();
    const std::string error = out["errors"][0];
    EXPECT_NE(error.find("书房"), std::string::npos) << error;  // the device, by name
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
    EXPECT_TRUE(b_->entries().empty());
    const json status = b_->call_json("sync_status");
    // The same message has to appear in two places: on the device whose file is bad, and as the
    // last error of the whole status.
    EXPECT_NE(status["devices"][0]["error"].get<std::string>().find(c.error), std::string::npos);
    EXPECT_NE(status["lastError"].get<std::string>().find(c.error), std::string::npos);
  }
  // The file whole again: read, and the error goes.
  put(bytes);
  EXPECT_EQ(b_->sync()["imported"], 1);
  EXPECT_EQ(b_->call_json("sync_status")["devices"][0]["error"], "");
  EXPECT_EQ(b_->call_json("sync_status")["lastError"], "");
}

TEST_F(SyncJournalTest, PassphrasesAreCheckedAgainstTheGroup) {
  Device c(dir_.path() / "c", "third", folder());
  struct Case {
    const char* passphrase;
    const char* reply;
  } cases[] = {
      {"short", "ERR:同步口令至少需要 8 个字符"},
      {"七个字的口令呀", "ERR:同步口令至少需要 8 个字符"},
      {"another passphrase", "ERR:同步口令不一致：与同步文件夹里其他设备的口令不同"},
      {kPassphrase, "null"},
  };
  // The rows run in order on one device, so a refusal must not stop the right passphrase from
  // being accepted last. The second row has seven characters but 21 bytes in UTF-8, which shows
  // that the limit of 8 counts characters. The third is long enough and is refused for not
  // matching the group.
  for (const Case& k : cases) {
    EXPECT_EQ(c.call("set_sync_passphrase", {{"passphrase", k.passphrase}}), k.reply)
        << k.passphrase;
  }
  // Never in the settings or the key file.
  for (const char* file : {"settings.json", "sync-key.json"}) {
    std::ifstream in(c.data_dir() / file);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(text.find("correct horse"), std::string::npos) << file;
  }
  // The mask keeps the read, write and execute bits of owner, group and others. What remains must
  // be exactly 0600, so no other user can open the key file.
  EXPECT_EQ(fs::status(c.data_dir() / "sync-key.json").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);

  // No folder set: refused before anything is derived.
  Device d(dir_.path() / "d", "no folder", "");
  EXPECT_EQ(d.call("set_sync_passphrase", {{"passphrase", kPassphrase}}), "ERR:请先设置同步文件夹");
  // A device whose key is not the group's: told so, nothing read or written.
  Device e(dir_.path() / "e", "wrong", folder());
  // The group's folder refuses a passphrase that does not match, as shown above. To get a device
  // with a different key, the test sets the passphrase while the device points at an empty folder,
  // then points it back at the group's.
  const fs::path other_folder = dir_.path() / "Other";
  fs::create_directories(other_folder);
  e.call_json("save_settings", {{"settings", {{"syncFolder", other_folder.string()}}}});
  ASSERT_EQ(e.call("set_sync_passphrase", {{"passphrase", "a different one"}}), "null");
  e.call_json("save_settings", {{"settings", {{"syncFolder", folder().string()}}}});
  // Gives the device something to send, so a missing folder at the end means that the entry was
  // held back, not that there was nothing to write.
  e.add("must not leave this device");
  const json out = e.call_json("sync_now");
  ASSERT_EQ(out["errors"].size(), 1u);
  EXPECT_TRUE(out["errors"][0].get<std::string>().starts_with("同步口令不一致")) << out.dump();
  EXPECT_FALSE(fs::exists(e.own_folder(folder())));
}

TEST_F(SyncJournalTest, RemindersAndReportsTravelEachDeviceWritesItsOwnFile) {
  a_->call_json("add_reminder", {{"title", "站会 stand-up"},
                                 {"note", "bring notes"},
                                 {"kind", "daily"},
                                 {"timeOfDay", "09:30"}});
  // The report is put straight into A's database with a path that does not belong to B. B must
  // therefore store a path of its own, and the checks below read the file at that path.
  ASSERT_TRUE(a_->app()
                  .state
                  ->with_db([&](db::Connection& conn) {
                    return db::insert_summary(conn, *a_->clock(), "2025-03-06", "# 日报\n内容",
                                              "/elsewhere/2025-03-06.md");
                  })
                  .ok());
  settle();
  const json reminders = b_->call_json("list_reminders");
  ASSERT_EQ(reminders.size(), 1u);
  EXPECT_EQ(reminders[0]["title"], "站会 stand-up");
  EXPECT_EQ(reminders[0]["note"], "bring notes");
  EXPECT_EQ(reminders[0]["timeOfDay"], "09:30");
  const json report = b_->call_json("get_summary", {{"date", "2025-03-06"}});
  EXPECT_EQ(report["content"], "# 日报\n内容");
  const std::string path = report["markdownPath"];
  EXPECT_TRUE(path.starts_with((dir_.path() / "b").string())) << path;
  std::ifstream in(path);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), "# 日报\n内容");

  // Edited on B, deleted on A: the reminder goes from both.
  const std::int64_t on_b = reminders[0]["id"];
  // Uses B's own id for the reminder. The edit settles before A deletes it, so the delete acts on
  // a reminder that A has already seen change.
  b_->call_json("update_reminder",
                {{"id", on_b}, {"title", "站会"}, {"kind", "daily"}, {"timeOfDay", "10:00"}});
  settle();
  EXPECT_EQ(a_->call_json("list_reminders")[0]["timeOfDay"], "10:00");
  a_->call_json("delete_reminder", {{"id", a_->call_json("list_reminders")[0]["id"]}});
  settle();
  // Compared with an empty array: the command still returns a list when no reminders are left.
  EXPECT_EQ(b_->call_json("list_reminders"), json::array());
}

// Entries another device recorded are organised there; the result arrives
// as an edit.
TEST_F(SyncJournalTest, EntriesAreOrganisedByTheDeviceThatRecordedThem) {
  a_->add("recorded on A");
  settle();
  b_->add("recorded on B");
  // Lists what a device would still organise itself. The limit of 100 is far above the two entries
  // here, so nothing is cut off.
  const auto unprocessed = [](Device& d) {
    std::vector<std::string> texts;
    const Status read = d.app().state->with_db([&](db::Connection& conn) -> Status {
      SHIYE_ASSIGN(const auto rows, db::unprocessed_batch(conn, 100));
      for (const auto& row : rows) {
        texts.push_back(row.raw_content);
      }
      return {};
    });
    EXPECT_TRUE(read.ok());
    return texts;
  };
  // B already holds A's entry from the settle above, yet lists just its own. A has not synced
  // since B's entry was added, so its list holds its own entry too.
  EXPECT_EQ(unprocessed(*b_), std::vector<std::string>{"recorded on B"});
  EXPECT_EQ(unprocessed(*a_), std::vector<std::string>{"recorded on A"});
  const std::int64_t on_a = a_->id_of("recorded on A");
  ASSERT_TRUE(a_->app()
                  .state
                  ->with_db([&](db::Connection& conn) {
                    // Writes the result straight into A's database in place of a real organising
                    // run. The title, category and tags must then reach B, which entries()
                    // compares.
                    return db::mark_processed(conn, *a_->clock(), on_a, "clean", "整理过", "代码",
                                              "[\"sync\"]");
                  })
                  .ok());
  settle();
  EXPECT_EQ(b_->entries(), a_->entries());
  // Both entries are on B by now, but one alone was given this category.
  EXPECT_EQ(b_->call_json("list_entries_filtered", {{"category", "代码"}})["total"], 1);
}

// A device's files are folded into a snapshot once every device has them;
// a device that joins later starts from the snapshot.
// An image entry travels as its recognised text, never its image; a pin set
// on either device keeps the entry from the other's retention.
TEST_F(SyncJournalTest, ImageEntriesTravelAsTextAndPinsTravel) {
  const fs::path image = fs::path(SHIYE_IMAGE_FIXTURES) / "latin_16.png";
  const json added = a_->call_json("add_image", {{"path", image.string()}});
  a_->add("an old typed note");
  EXPECT_EQ(a_->sync()["exported"], 2);
  EXPECT_EQ(b_->sync()["imported"], 2);
  EXPECT_EQ(b_->found("Friday"), 1);
  // The reply to add_image carries the recognised text as rawContent, and that text is what finds
  // the entry on B.
  const json there = b_->call_json("get_entry", {{"id", b_->id_of(added["rawContent"])}});
  EXPECT_EQ(there["source"], "image");
  EXPECT_FALSE(there.contains("image"));
  EXPECT_FALSE(fs::exists(b_->data_dir() / "images"));

  // Sends the pin without a title, category or tags, so the pin by itself must count as a change.
  // The next line expects exactly one export.
  b_->call_json("update_entry", {{"id", there["id"]}, {"pinned", true}});
  EXPECT_EQ(b_->sync()["exported"], 1);
  a_->sync();
  EXPECT_EQ(a_->call_json("get_entry", {{"id", added["id"]}})["pinned"], true);
  // Forty days against the limit of 30 set below makes both of A's entries old enough to prune.
  // What sets them apart is the pin, which came from B.
  a_->clock()->advance(std::chrono::hours(24 * 40));
  // The current settings are read, changed in one field and saved whole, so that the other values
  // are sent back as they were.
  json settings = a_->call_json("get_settings");
  settings["entryMaxAgeDays"] = 30;
  EXPECT_EQ(a_->call("save_settings", {{"settings", settings}}), "null");
  const auto pruned = prune_now(a_->app());
  ASSERT_TRUE(pruned.ok()) << pruned.error();
  EXPECT_EQ(pruned->entries.size(), 1u);  // the typed note; the pinned image entry stays
  EXPECT_EQ(a_->found("Friday"), 1);
  // Keeping the entry must also keep its image file on A, where the image was added.
  EXPECT_TRUE(fs::exists(added["image"]["path"].get<std::string>()));
}

TEST_F(SyncJournalTest, CompactionKeepsTheFolderSmallAndLateJoinersWhole) {
  for (int i = 0; i < 300; ++i) {
    a_->add("entry number " + std::to_string(i) + " 的内容，长一点的文字以便文件有分量");
  }
  a_->add("doomed 要删除的一条");
  // Synced before the delete, so the doomed entry is already in a file in the folder. The folding
  // has to cope with an entry that was both sent and deleted.
  a_->sync();
  const std::int64_t doomed = a_->id_of("doomed 要删除的一条");
  a_->call_json("delete_entries", {{"ids", {doomed}}});
  for (int round = 0; round < 20; ++round) {
    // The exact match finds entry 1 and not 10 or 100. The edits change the title and not the raw
    // text, so the same lookup works in each round.
    const std::int64_t id = a_->id_of("entry number 1 的内容，长一点的文字以便文件有分量");
    a_->call_json("update_entry", {{"id", id},
                                   {"title", "第 " + std::to_string(round) + " 次"},
                                   {"category", "其他"},
                                   {"tags", "[]"}});
    a_->sync();
    // B syncs in each round because A's files can be folded once B has them.
    b_->sync();
  }
  a_->sync();  // sees that B has everything, folds
  const fs::path own = a_->own_folder(folder());
  std::uintmax_t snapshot = 0;
  std::uintmax_t size = 0;
  for (const auto& item : fs::directory_iterator(own)) {
    if (sync::parse_snapshot_file_name(item.path().filename().string())) {
      snapshot = fs::file_size(item.path());
    }
    // Adds up every file in A's folder, the snapshot included. The limit below thus allows the
    // remaining files together to be at most as large as the snapshot itself.
    size += fs::file_size(item.path());
  }
  // Twenty files of edits, yet the folder holds about one journal.
  EXPECT_GT(snapshot, 0u);
  EXPECT_LE(size, 2 * snapshot);

  Device c(dir_.path() / "c", "late", folder());
  join(c);
  // A single pass must be enough, although C was not there when the files were written.
  c.sync();
  EXPECT_EQ(c.entries(), a_->entries());
  // 301 entries were recorded and one deleted. The twenty edits changed an existing entry and
  // added none, so 300 remain.
  EXPECT_EQ(c.entries().size(), 300u);
  EXPECT_EQ(c.found("要删除的一条"), 0);
  EXPECT_EQ(b_->entries(), a_->entries());
}

}  // namespace
}  // namespace shiye::testing
