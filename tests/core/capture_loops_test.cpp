#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "app_fixture.h"
#include "capture/clipboard_capture.h"
#include "db/entries.h"
#include "fake_chat_server.h"
#include "images/pixels.h"
#include "loop_support.h"
#include "tasks/idle_preprocess.h"
#include "util/entry_limits.h"
#include "util/sha256.h"

namespace shiye {
namespace {

using shiye::testing::at;
using shiye::testing::text_of_bytes;

class ClipboardCaptureTest : public shiye::testing::AppFixture {
 protected:
  std::int64_t entries() {
    auto q = conn().prepare("SELECT COUNT(*) FROM entries");
    EXPECT_TRUE(q->step().ok());
    return *q->integer(0);
  }
  // Puts a text on the clipboard and runs one pass.
  void copy(ClipboardCapture& capture, const std::string& text) {
    snapshot_->publish_text(text);
    capture.pass(app_.state->settings_copy());
  }
};

TEST_F(ClipboardCaptureTest, PeriodHasA200MillisecondFloor) {
  struct Case {
    std::uint64_t setting;
    long expected;
  } cases[] = {{0, 200}, {100, 200}, {200, 200}, {201, 201}, {500, 500}};
  for (const auto& c : cases) {
    Settings s;
    s.poll_interval_ms = c.setting;
    EXPECT_EQ(ClipboardCapture::period(s).count(), c.expected) << c.setting;
  }
  Settings huge;
  huge.poll_interval_ms = std::numeric_limits<std::uint64_t>::max();
  EXPECT_GT(ClipboardCapture::period(huge).count(), 0);
}

TEST_F(ClipboardCaptureTest, StoresEachNewTextOnceTrimmed) {
  ClipboardCapture capture(app_);
  copy(capture, "  A text \n");
  copy(capture, "  A text \n");
  copy(capture, "A text");  // the same hash: not offered again
  EXPECT_EQ(entries(), 1);
  const auto row = **db::get_entry(conn(), 1);
  EXPECT_EQ(row.raw_content, "A text");
  EXPECT_EQ(row.source, "clipboard");

  // Whitespace, an image and secret content leave the last hash alone.
  const auto hash = capture.last_hash();
  copy(capture, " \n\u3000");
  snapshot_->publish_no_text();
  capture.pass(app_.state->settings_copy());
  snapshot_->publish_text("hunter2", /*concealed=*/true);
  capture.pass(app_.state->settings_copy());
  EXPECT_EQ(capture.last_hash(), hash);
  copy(capture, "A text");
  EXPECT_EQ(entries(), 1);
  auto secret = conn().prepare("SELECT COUNT(*) FROM entries_fts WHERE raw_content = 'hunter2'");
  ASSERT_TRUE(secret->step().ok());
  EXPECT_EQ(*secret->integer(0), 0);

  // A, B, A: A is offered again; the per-day scope keeps one entry a day.
  copy(capture, "B text");
  copy(capture, "A text");
  EXPECT_EQ(entries(), 2);
  clock_->set_local(at(2025, 3, 8, 9, 0, 0));
  copy(capture, "B text");
  EXPECT_EQ(entries(), 3);
}

TEST_F(ClipboardCaptureTest, EveryNewlyPublishedTextIsHashedAnew) {
  // The hash of a text left on the clipboard is kept from pass to pass; each
  // copy frees the text before it, and a new text in its place must not pass
  // for the old one.
  ClipboardCapture capture(app_);
  for (int i = 0; i < 40; ++i) {
    copy(capture, "text " + std::to_string(i));
    capture.pass(app_.state->settings_copy());  // the same content again
    ASSERT_EQ(capture.last_hash(), sha256("text " + std::to_string(i)));
  }
  EXPECT_EQ(entries(), 40);
}

TEST_F(ClipboardCaptureTest, OnlyExactlyAllMeansGlobalDeduplication) {
  struct Case {
    std::string scope;
    std::int64_t entries_after_two_days;
  } cases[] = {{"all", 1}, {"All", 2}, {" all", 2}, {"day", 2}, {"weird", 2}};
  for (const auto& c : cases) {
    ASSERT_TRUE(conn().exec("DELETE FROM entries").ok());
    app_.state->settings.dedup_scope = c.scope;
    clock_->set_local(at(2025, 3, 7, 9, 0, 0));
    ClipboardCapture first_day(app_);
    copy(first_day, "same");
    clock_->set_local(at(2025, 3, 8, 9, 0, 0));
    ClipboardCapture next_day(app_);  // a restart: no last hash
    copy(next_day, "same");
    EXPECT_EQ(entries(), c.entries_after_two_days) << c.scope;
  }
}

TEST_F(ClipboardCaptureTest, DatabaseFailureIsRetriedOnTheNextPass) {
  shiye::testing::LogCapture log(log_tasks());
  ClipboardCapture capture(app_);
  ASSERT_TRUE(conn()
                  .exec("CREATE TRIGGER refuse BEFORE INSERT ON entries BEGIN "
                        "SELECT RAISE(ABORT, 'disk says no'); END;")
                  .ok());
  copy(capture, "kept for later");
  copy(capture, "kept for later");
  EXPECT_FALSE(capture.last_hash().has_value());
  const std::string text = log.text();
  EXPECT_NE(text.find("warning 剪贴板入库失败: disk says no"), std::string::npos) << text;
  EXPECT_NE(text.find("disk says no", text.find("disk says no") + 1), std::string::npos);
  ASSERT_TRUE(conn().exec("DROP TRIGGER refuse").ok());
  copy(capture, "kept for later");
  EXPECT_EQ(entries(), 1);
}

TEST(ClipboardSnapshotTest, TextOverTheEntryCapIsPublishedAsItsSizeAndHash) {
  struct Case {
    const char* name;
    std::size_t bytes;  // of the trimmed text
    bool concealed;
    bool kept;
  } cases[] = {
      {"one byte under the cap", kMaxEntryBytes - 1, false, true},
      {"at the cap", kMaxEntryBytes, false, true},
      {"one byte over the cap", kMaxEntryBytes + 1, false, false},
      {"secret under the cap", 16, true, false},
      {"secret over the cap", kMaxEntryBytes + 1, true, false},
  };
  for (const auto& c : cases) {
    const std::string body = text_of_bytes(c.bytes);
    // The blanks around it count for nothing: the cap is on the stored text.
    const std::string copied = "\n\u3000 " + body + " \t";
    ClipboardSnapshot snapshot;
    snapshot.publish_text(copied, c.concealed);
    const auto content = snapshot.current();
    ASSERT_NE(content, nullptr) << c.name;
    EXPECT_EQ(content->concealed, c.concealed) << c.name;
    EXPECT_EQ(content->text, c.kept ? copied : "") << c.name;
    if (c.kept || c.concealed) {
      EXPECT_FALSE(content->omitted.has_value()) << c.name;
    } else {
      ASSERT_TRUE(content->omitted.has_value()) << c.name;
      EXPECT_EQ(content->omitted->bytes, c.bytes) << c.name;
      EXPECT_EQ(content->omitted->hash, sha256(body)) << c.name;
    }
  }
}

TEST(ClipboardSnapshotTest, AnImageKnownOnlyByItsSizeIsANewOfferWithoutBytes) {
  // The shell learns an image's size before its bytes (X11's property
  // length or INCR announcement, a Wayland pipe counted to its end): over the
  // cap it publishes only that, and each such copy is an offer of its own.
  ClipboardSnapshot snapshot;
  snapshot.publish_image("image/png", "small png");
  const auto first = snapshot.current();
  snapshot.publish_image_size("image/png", kMaxImageEncodedBytes + 1);
  const auto second = snapshot.current();
  snapshot.publish_image_size("image/png", kMaxImageEncodedBytes + 1);
  const auto third = snapshot.current();
  ASSERT_TRUE(first && first->image && second && second->image && third && third->image);
  EXPECT_EQ(second->image->mime, "image/png");
  EXPECT_EQ(second->image->size, kMaxImageEncodedBytes + 1);
  EXPECT_TRUE(second->image->bytes.empty());
  EXPECT_FALSE(second->concealed);
  EXPECT_TRUE(second->text.empty());
  EXPECT_NE(second->image->offer, first->image->offer);
  EXPECT_NE(third->image->offer, second->image->offer);
}

// Whether the shell left the text out (publish_text) or handed it over
// whole, a text over the cap is skipped with one line that gives its size
// and nothing of the text, and is remembered like a stored one.
TEST_F(ClipboardCaptureTest, TextOverTheEntryCapIsSkippedWithOneLogLine) {
  struct Case {
    const char* name;
    std::size_t bytes;  // of the trimmed text
    bool whole;         // published with its text, not left out
    bool stored;
  } cases[] = {
      {"one byte under the cap", kMaxEntryBytes - 1, false, true},
      {"at the cap", kMaxEntryBytes, false, true},
      {"one byte over the cap", kMaxEntryBytes + 1, false, false},
      {"under the cap, whole", kMaxEntryBytes - 1, true, true},
      {"at the cap, whole", kMaxEntryBytes, true, true},
      {"over the cap, whole", kMaxEntryBytes + 1, true, false},
  };
  const std::string warning = "warning 剪贴板文本过长，未记录: ";
  for (const auto& c : cases) {
    ASSERT_TRUE(conn().exec("DELETE FROM entries").ok());
    shiye::testing::LogCapture log(log_tasks());
    ClipboardCapture capture(app_);
    const std::string body = text_of_bytes(c.bytes, c.whole ? "页" : "拾");
    const std::string copied = " \n" + body + "\u3000";
    const auto publish = [&] {
      if (c.whole) {
        snapshot_->publish(std::make_shared<const ClipboardText>(ClipboardText{copied}));
      } else {
        snapshot_->publish_text(copied);
      }
    };
    for (int pass = 0; pass < 3; ++pass) {
      publish();
      capture.pass(app_.state->settings_copy());
    }
    EXPECT_EQ(entries(), c.stored ? 1 : 0) << c.name;
    EXPECT_EQ(capture.last_hash(), sha256(body)) << c.name;
    const std::string text = log.text();
    if (c.stored) {
      EXPECT_EQ(text.find(warning), std::string::npos) << c.name << ": " << text;
      auto stored = conn().prepare("SELECT raw_content FROM entries");
      ASSERT_TRUE(stored.ok()) << c.name;
      const auto row = stored->step();
      ASSERT_TRUE(row.ok() && *row) << c.name;
      EXPECT_EQ(*stored->text(0), body) << c.name;
    } else {
      EXPECT_EQ(text, warning + "1048577 字节（上限 1048576 字节）\n") << c.name;
      EXPECT_EQ(text.find(body.substr(0, 12)), std::string::npos) << c.name;
    }
  }
}

TEST_F(ClipboardCaptureTest, TextOverTheCapIsReportedAgainOnlyAfterAnotherText) {
  shiye::testing::LogCapture log(log_tasks());
  ClipboardCapture capture(app_);
  const std::string big = text_of_bytes(kMaxEntryBytes + 1);
  copy(capture, big);
  copy(capture, big);
  copy(capture, "a short note");
  copy(capture, big);  // A, B, A: offered again, as a stored text would be
  EXPECT_EQ(entries(), 1);
  const std::string text = log.text();
  const std::string line = "剪贴板文本过长，未记录: 1048577 字节";
  const auto first = text.find(line);
  ASSERT_NE(first, std::string::npos) << text;
  const auto second = text.find(line, first + 1);
  ASSERT_NE(second, std::string::npos) << text;
  EXPECT_EQ(text.find(line, second + 1), std::string::npos) << text;
}

// A token left on the clipboard: kept out, counted and logged once (by
// detector, never by text), and the next ordinary copy is stored as usual.
TEST_F(ClipboardCaptureTest, LikelySecretIsSkippedCountedOnceAndTheNextTextStored) {
  const std::string token = "sk-proj-" + std::string(12, 'x') + "0123456789abcdefAB";
  shiye::testing::LogCapture log(log_tasks());
  ClipboardCapture capture(app_);
  copy(capture, "  " + token + "\n");
  copy(capture, token);
  copy(capture, token);
  EXPECT_EQ(entries(), 0);
  EXPECT_EQ(capture.last_hash(), sha256(token));
  EXPECT_EQ(call("skipped_secrets"), R"({"private-key":0,"jwt":0,"token":1,"card":0,"custom":0})");
  EXPECT_EQ(log.text(), "info 剪贴板内容疑似密钥（token），未记录\n");

  copy(capture, "a short note");
  EXPECT_EQ(entries(), 1);
  EXPECT_EQ((**db::get_entry(conn(), 1)).raw_content, "a short note");

  // Copied again after another text: skipped and counted again, like A, B, A.
  copy(capture, token);
  copy(capture, "4111 1111 1111 1111");
  EXPECT_EQ(entries(), 1);
  EXPECT_EQ(call("skipped_secrets"), R"({"private-key":0,"jwt":0,"token":2,"card":1,"custom":0})");
  const std::string text = log.text();
  EXPECT_EQ(text.find("sk-proj"), std::string::npos) << text;
  EXPECT_EQ(text.find("4111"), std::string::npos) << text;
}

TEST_F(ClipboardCaptureTest, DetectorsFollowTheSettingsOfEachPass) {
  const std::string token = "ghp_" + std::string(30, 'a') + "123456";
  ClipboardCapture capture(app_);
  app_.state->settings.secret_detectors_off = {"token"};
  copy(capture, token);
  EXPECT_EQ(entries(), 1);

  app_.state->settings.secret_detectors_off.clear();
  app_.state->settings.secret_patterns = {"内部项目-\\d{4}"};
  copy(capture, "参见 内部项目-2025 的设计文档");
  EXPECT_EQ(entries(), 1);
  EXPECT_EQ(call_json("skipped_secrets")["custom"], 1);
}

// A note typed on purpose is the user's choice: add_entry stores it.
TEST_F(ClipboardCaptureTest, AddEntryStoresWhatTheDetectorsWouldSkip) {
  const std::string token = "sk-proj-" + std::string(12, 'x') + "0123456789abcdefAB";
  const auto row = call_json("add_entry", nlohmann::json{{"content", token}}.dump());
  EXPECT_EQ(row["rawContent"], token);
  EXPECT_EQ(entries(), 1);
  EXPECT_EQ(call("skipped_secrets"), R"({"private-key":0,"jwt":0,"token":0,"card":0,"custom":0})");
}

TEST(IdleArithmeticTest, RoundsDownAndSaturates) {
  struct Case {
    double seconds;
    std::uint64_t whole;
  } cases[] = {{299.9, 299},
               {300.0, 300},
               {0.5, 0},
               {-3.0, 0},
               {std::nan(""), 0},
               {std::numeric_limits<double>::infinity(), 0},
               {1e30, std::numeric_limits<std::uint64_t>::max()}};
  for (const auto& c : cases) {
    EXPECT_EQ(whole_idle_seconds(c.seconds), c.whole) << c.seconds;
  }
  EXPECT_EQ(idle_threshold_seconds(5), 300u);
  EXPECT_EQ(idle_threshold_seconds(0), 0u);
  EXPECT_EQ(idle_threshold_seconds(std::numeric_limits<std::uint64_t>::max() / 10),
            std::numeric_limits<std::uint64_t>::max());
}

class IdlePreprocessTest : public shiye::testing::AppFixture {
 protected:
  IdlePreprocessTest() {
    services_->idle = idle_;
    auto& s = app_.state->settings;
    s.api_key = "sk-idle";
    s.base_url = server_.base_url();
    s.idle_threshold_min = 5;
    services_->sleeper = std::make_shared<testing::InstantSleeper>();
    for (int i = 1; i <= 20; ++i) {
      clock_->advance(std::chrono::seconds(1));
      EXPECT_TRUE(
          db::insert_entry(conn(), *clock_, "raw " + std::to_string(i), "clipboard", true).ok());
    }
  }

  static std::string items(int from, int to) {
    nlohmann::json list = nlohmann::json::array();
    for (int i = from; i <= to; ++i) {
      list.push_back({{"id", i},
                      {"clean", "clean " + std::to_string(i)},
                      {"title", "t"},
                      {"category", "代码"},
                      {"tags", {"x"}}});
    }
    return nlohmann::json{{"items", list}}.dump();
  }

  std::shared_ptr<shiye::testing::FakeIdle> idle_ = std::make_shared<shiye::testing::FakeIdle>();
  shiye::testing::FakeChatServer server_;
};

TEST_F(IdlePreprocessTest, GatesBeforeAnyRequest) {
  struct Case {
    std::string api_key;
    std::uint64_t threshold_min;
    double idle_seconds;
    bool busy;
    bool requested;
  } cases[] = {
      {"sk-idle", 5, 299.9, false, false},
      {"sk-idle", 5, 300.0, false, true},
      {"sk-idle", 0, 0.0, false, true},
      {" \t ", 0, 1e9, false, false},
      {"sk-idle", std::numeric_limits<std::uint64_t>::max(), 1e12, false, false},
      {"sk-idle", 0, 0.0, true, false},
  };
  for (const auto& c : cases) {
    const std::size_t before = server_.requests().size();
    app_.state->settings.api_key = c.api_key;
    // Without a key only a service elsewhere stays off.
    app_.state->settings.base_url =
        c.api_key.starts_with("sk") ? server_.base_url() : "https://chat.example.invalid/v1";
    app_.state->settings.idle_threshold_min = c.threshold_min;
    idle_->seconds = c.idle_seconds;
    app_.state->preprocess_busy = c.busy;
    server_.push_content(R"({"items":[]})");
    idle_preprocess_pass(app_);
    EXPECT_EQ(server_.requests().size() > before, c.requested) << c.idle_seconds;
    // A pass that found the flag set leaves it set; every other pass clears it.
    EXPECT_EQ(app_.state->preprocess_busy.load(), c.busy);
  }
}

TEST_F(IdlePreprocessTest, StoresResultsAndCountsSuccessfulWrites) {
  shiye::testing::LogCapture log(log_tasks());
  idle_->seconds = 600;
  ASSERT_TRUE(conn()
                  .exec("CREATE TRIGGER refuse BEFORE UPDATE ON entries WHEN NEW.id = 5 "
                        "BEGIN SELECT RAISE(ABORT, 'locked row'); END;")
                  .ok());
  server_.push_content(items(1, 18));  // the service leaves out two entries
  idle_preprocess_pass(app_);
  EXPECT_NE(log.text().find("info 空闲预处理完成 17/20 条"), std::string::npos) << log.text();
  const auto user = nlohmann::json::parse(server_.user_message(0));
  EXPECT_EQ(user.size(), 20u);
  EXPECT_EQ(user[0]["text"], "raw 1");
  const auto row = **db::get_entry(conn(), 3);
  EXPECT_TRUE(row.processed);
  EXPECT_EQ(row.clean_content, "clean 3");
  EXPECT_EQ(row.tags, R"(["x"])");
  EXPECT_FALSE((**db::get_entry(conn(), 5)).processed);
  EXPECT_FALSE(app_.state->preprocess_busy.load());

  // The next pass offers what is left: 5, 19 and 20.
  server_.push_content(items(19, 20));
  idle_preprocess_pass(app_);
  EXPECT_EQ(nlohmann::json::parse(server_.user_message(1)).size(), 3u);
}

TEST_F(IdlePreprocessTest, ServiceFailureWarnsAndClearsTheFlag) {
  shiye::testing::LogCapture log(log_tasks());
  idle_->seconds = 600;
  server_.set_fallback({500, "upstream down", "text/plain"});
  idle_preprocess_pass(app_);
  EXPECT_NE(
      log.text().find("warning 空闲预处理失败: HTTP 500 Internal Server Error: upstream down"),
      std::string::npos)
      << log.text();
  EXPECT_FALSE(app_.state->preprocess_busy.load());
  EXPECT_EQ(server_.requests().size(), 3u);
}

TEST_F(IdlePreprocessTest, EmptyJournalSendsNothing) {
  ASSERT_TRUE(conn().exec("UPDATE entries SET processed = 1").ok());
  idle_->seconds = 600;
  idle_preprocess_pass(app_);
  EXPECT_TRUE(server_.requests().empty());
  EXPECT_FALSE(app_.state->preprocess_busy.load());
}

}  // namespace
}  // namespace shiye
