// What a deleted text leaves on disk: the journal's files after a deletion
// and its purge, the request log's error texts, the files' modes, and a
// purge cut short.

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app_fixture.h"
#include "db/ai_requests.h"
#include "db/pair_tokenizer.h"
#include "db/purge.h"
#include "db/removal.h"
#include "journal_support.h"
#include "purge/journal_purge.h"

namespace shiye {
namespace {

using shiye::testing::at;

// Texts no kept entry shares a character or a trigram with: any of their
// bytes in a file is a trace of them.
constexpr const char* kMarker = "Zq7MARKERxQ9pw!";
const std::vector<std::string> kForgottenWords = {"麒麟", "鲲鹏", "密码"};

std::string file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Every byte sequence of the forgotten texts a file could keep them by: the
// marker in both cases, each trigram of it the index stores (folded, and
// only those the kept texts cannot share a prefix with), each character of
// the Chinese words (the pair index stores pairs, the trigram index three
// characters at a time).
std::vector<std::string> traces() {
  std::vector<std::string> found = {kMarker, "zq7markerxq9pw!"};
  for (const char* trigram : {"zq7", "q7m", "rxq", "xq9", "q9p", "9pw", "pw!"}) {
    found.emplace_back(trigram);
  }
  for (const std::string& word : kForgottenWords) {
    found.push_back(word.substr(0, 3));
    found.push_back(word.substr(3, 3));
  }
  return found;
}

class JournalPurgeTest : public shiye::testing::AppFixture {
 protected:
  std::filesystem::path journal() const { return dir_.path() / "data" / "shiye.db"; }

  std::int64_t add_at(const LocalDateTime& when, const std::string& text) {
    clock_->set_local(when);
    return call_json("add_entry", nlohmann::json{{"content", text}}.dump())["id"]
        .get<std::int64_t>();
  }

  // The traces found in the journal's files, as "file: bytes".
  std::vector<std::string> traces_on_disk() {
    std::vector<std::string> found;
    for (const char* suffix : {"", "-wal"}) {
      const std::filesystem::path file = journal().string() + suffix;
      const std::string bytes = file_bytes(file);
      for (const std::string& trace : traces()) {
        if (bytes.find(trace) != std::string::npos) {
          found.push_back(file.filename().string() + ": " + trace);
        }
      }
    }
    return found;
  }

  void log_request(const std::vector<std::int64_t>& ids, const std::string& error) {
    db::AiRequestInput request;
    request.purpose = "organize";
    request.host = "127.0.0.1";
    request.model = "m";
    request.entry_ids = ids;
    request.status = "400";
    request.error = error;
    request.attempts = 1;
    ASSERT_TRUE(
        app_.state
            ->with_db([&](db::Connection& c) { return db::insert_ai_request(c, *clock_, request); })
            .ok());
  }

  std::vector<std::string> logged_errors() {
    std::vector<std::string> errors;
    const auto page = call_json("list_ai_requests", R"({"limit":10})");
    for (const auto& row : page["rows"]) {
      errors.push_back(row["error"].get<std::string>());
    }
    return errors;
  }
};

TEST_F(JournalPurgeTest, ForgottenTextsLeaveNoTraceInTheFilesWhileAnotherConnectionIsOpen) {
  // Kept entries first, each in a transaction of its own, so the indexes
  // hold several segments and the forgotten texts land in newer ones.
  std::vector<std::int64_t> kept;
  for (int i = 0; i < 24; ++i) {
    kept.push_back(add_at(at(2025, 3, 7, 8, i, 0),
                          "project notes " + std::to_string(i) + " 会议记录 时间 quick fox"));
  }
  std::vector<std::int64_t> forgotten;
  for (int i = 0; i < 31; ++i) {
    const std::string& word = kForgottenWords[static_cast<std::size_t>(i) % 3];
    forgotten.push_back(add_at(at(2025, 3, 7, 9, 46 + i / 3, i % 60),
                               std::string(kMarker) + " " + word + " " + std::to_string(i)));
  }
  log_request({kept[0], forgotten[4]}, std::string("HTTP 400: 无法处理 ") + kMarker + " 麒麟");
  log_request({kept[1]}, "HTTP 400: 原文 quick fox");
  // Another program holds the journal open (the running app, a script).
  testing::RawDb other(journal().string());
  ASSERT_TRUE(db::register_pair_tokenizer(other.handle()).ok());
  ASSERT_EQ(other.rows("SELECT count(*) FROM entries"), std::vector<std::string>{"i:55"});
  ASSERT_FALSE(traces_on_disk().empty()) << "the fixture must put the texts on disk";

  clock_->set_local(at(2025, 3, 7, 10, 0, 0));
  EXPECT_EQ(call("forget_recent", R"({"minutes":15})"), R"({"deleted":31})");
  ASSERT_TRUE(app_.purge->finish().ok());

  EXPECT_EQ(traces_on_disk(), std::vector<std::string>{});
  EXPECT_EQ(std::filesystem::file_size(journal().string() + "-wal"), 0u)
      << "the log is cut to nothing";
  EXPECT_EQ(logged_errors(), (std::vector<std::string>{"HTTP 400: 原文 quick fox", ""}));
  // What stays is whole and found as before.
  EXPECT_EQ(other.rows("SELECT count(*) FROM entries"), std::vector<std::string>{"i:24"});
  EXPECT_EQ(call_json("search", R"({"query":"quick fox","limit":100})").size(), 24u);
  EXPECT_EQ(call("search", R"({"query":"麒麟"})"), "[]");
  EXPECT_EQ(call("search", R"({"query":"Zq7MARKER"})"), "[]");
  EXPECT_EQ(other.rows("SELECT count(*) FROM purge_pending WHERE generation > purged"),
            std::vector<std::string>{"i:0"});
  for (const char* index : db::kPurgedIndexes) {
    SCOPED_TRACE(index);
    EXPECT_EQ(other.try_exec(std::string("INSERT INTO ") + index + "(" + index +
                             ") VALUES('integrity-check')"),
              "");
  }
}

TEST_F(JournalPurgeTest, DeletingOneEntryPurgesAsWell) {
  add_at(at(2025, 3, 7, 8, 0, 0), "project notes 会议记录");
  const auto gone = add_at(at(2025, 3, 7, 8, 1, 0), std::string(kMarker) + " 鲲鹏 密码");
  add_at(at(2025, 3, 7, 8, 2, 0), "project notes later 时间");
  EXPECT_EQ(call("delete_entries", nlohmann::json{{"ids", {gone}}}.dump()), R"({"deleted":1})");
  ASSERT_TRUE(app_.purge->finish().ok());
  EXPECT_EQ(traces_on_disk(), std::vector<std::string>{});
}

TEST_F(JournalPurgeTest, APurgeCutShortIsTakenUpByTheNextStart) {
  for (int i = 0; i < 6; ++i) {
    add_at(at(2025, 3, 7, 8, i, 0), "project notes " + std::to_string(i));
  }
  const auto gone = add_at(at(2025, 3, 7, 8, 30, 0), std::string(kMarker) + " 麒麟");
  // The deletion commits, then the program ends before its purge runs.
  ASSERT_TRUE(app_.state
                  ->with_db([&](db::Connection& c) {
                    return db::delete_entries(c, std::vector<std::int64_t>{gone});
                  })
                  .ok());
  {
    testing::RawDb raw(journal().string());
    EXPECT_EQ(raw.rows("SELECT generation FROM purge_pending"), std::vector<std::string>{"i:1"});
  }
  dispatcher_.reset();
  app_ = App{};

  auto restarted = start_data(dir_.path() / "data", services_, clock_);
  ASSERT_TRUE(restarted.ok()) << restarted.error();
  app_ = restarted->app;
  ASSERT_TRUE(app_.purge->finish().ok());
  EXPECT_EQ(traces_on_disk(), std::vector<std::string>{});
  testing::RawDb raw(journal().string());
  EXPECT_EQ(raw.rows("SELECT count(*) FROM purge_pending WHERE generation > purged"),
            std::vector<std::string>{"i:0"});
}

TEST_F(JournalPurgeTest, ADeletionDuringAPurgeIsPurgedToo) {
  // A purge under way (one step of one page), then another deletion: the
  // generation it raises sends the purge round again.
  for (int i = 0; i < 12; ++i) {
    add_at(at(2025, 3, 7, 8, i, 0), "project notes " + std::to_string(i) + " 会议记录");
  }
  const auto first = add_at(at(2025, 3, 7, 8, 30, 0), "first 麒麟 gone");
  const auto second = add_at(at(2025, 3, 7, 8, 31, 0), std::string(kMarker) + " 鲲鹏 密码");
  auto own = db::open_journal_reader(journal().string());
  ASSERT_TRUE(own.ok());
  db::Connection& conn = **own;
  ASSERT_TRUE(db::delete_entries(conn, std::vector<std::int64_t>{first}).ok());
  ASSERT_EQ(*db::pending_purge(conn), std::optional<std::int64_t>(1));
  ASSERT_TRUE(*db::merge_step(conn, "entries_fts", 1)) << "a purge under way";
  ASSERT_TRUE(db::delete_entries(conn, std::vector<std::int64_t>{second}).ok());
  EXPECT_EQ(*db::pending_purge(conn), std::optional<std::int64_t>(2));

  PurgePace pace;
  pace.pages_per_step = 1;
  pace.scrub_pages_per_step = 3;
  pace.pause_per_step_time = 0.0;
  ASSERT_TRUE(purge_journal(conn, pace, {}).ok());
  EXPECT_EQ(*db::pending_purge(conn), std::nullopt);
  EXPECT_EQ(traces_on_disk(), std::vector<std::string>{});
}

TEST_F(JournalPurgeTest, TheJournalFilesAreTheOwnersAlone) {
  add_at(at(2025, 3, 7, 8, 0, 0), "project notes");
  const auto mode_of = [](const std::string& file) {
    struct stat st {};
    EXPECT_EQ(::stat(file.c_str(), &st), 0) << file;
    return st.st_mode & 0777;
  };
  for (const char* suffix : {"", "-wal", "-shm"}) {
    EXPECT_EQ(mode_of(journal().string() + suffix), 0600u) << suffix;
  }
  // A journal an earlier build left readable by others is narrowed when
  // opened; another program keeps the log and its index in place meanwhile.
  testing::RawDb other(journal().string());
  dispatcher_.reset();
  app_ = App{};
  for (const char* suffix : {"", "-wal", "-shm"}) {
    ::chmod((journal().string() + suffix).c_str(), 0644);
  }
  auto restarted = start_data(dir_.path() / "data", services_, clock_);
  ASSERT_TRUE(restarted.ok()) << restarted.error();
  for (const char* suffix : {"", "-wal", "-shm"}) {
    EXPECT_EQ(mode_of(journal().string() + suffix), 0600u) << suffix;
  }
}

}  // namespace
}  // namespace shiye
