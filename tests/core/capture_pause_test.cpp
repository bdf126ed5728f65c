/*
 * Checks how pausing and resuming clipboard capture shows up in command replies, stored rows,
 * settings.json and status events. The tests share one clipboard double that counts its reads, so
 * a paused loop can be shown to leave the clipboard alone, not merely to store nothing. Nothing
 * runs in the background here: a test pauses through a command, publishes a text, moves the clock
 * if needed and runs a capture pass by hand, then compares the results. Restarts and a second
 * process are played by starting further apps on the same data folder.
 */
#include <atomic>
#include <fstream>

#include <gtest/gtest.h>

#include "app/startup.h"
#include "app_fixture.h"
#include "capture/capture_control.h"
#include "capture/clipboard_capture.h"
#include "util/sha256.h"

namespace shiye {
namespace {

using namespace std::chrono_literals;

// Counts how often the capture loop looks at the clipboard.
class CountingSnapshot final : public ClipboardSnapshot {
 public:
  Content current() const override {
    // The count goes up before the read itself, so even a look that finds no text is seen. It is
    // mutable because current() is const.
    ++reads;
    return ClipboardSnapshot::current();
  }
  mutable std::atomic<int> reads{0};
};

class CapturePauseTest : public shiye::testing::AppFixture {
 protected:
  // counting_ has its own initialiser, so it already exists when this body runs. The services hold
  // the same object the tests publish to, which is what makes its read count meaningful.
  CapturePauseTest() { services_->clipboard_snapshot = counting_; }

  std::int64_t entries() {
    auto q = conn().prepare("SELECT COUNT(*) FROM entries");
    EXPECT_TRUE(q->step().ok());
    return *q->integer(0);
  }
  std::vector<std::string> stored() {
    std::vector<std::string> out;
    // Ordering by id gives the vector a fixed order, so tests can compare it with a literal list.
    auto q = conn().prepare("SELECT raw_content FROM entries ORDER BY id");
    while (*q->step()) {
      out.push_back(*q->text(0));
    }
    return out;
  }
  // One copy by the user followed by one pass of the loop. Tests that need something to happen
  // between the two, such as a resume, publish and call pass() themselves.
  void copy(ClipboardCapture& capture, const std::string& text) {
    counting_->publish_text(text);
    capture.pass(app_.state->settings_copy());
  }
  std::string settings_file() {
    std::ifstream in(app_.state->settings_path);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::vector<nlohmann::ordered_json> status_events() {
    std::lock_guard lock(events_->mutex);
    std::vector<nlohmann::ordered_json> out;
    // Other events are recorded in the same list, so only those named capture-status are kept, in
    // the order they were emitted.
    for (const auto& [name, payload] : events_->events) {
      if (name == "capture-status") {
        out.push_back(payload);
      }
    }
    return out;
  }

  std::shared_ptr<CountingSnapshot> counting_ = std::make_shared<CountingSnapshot>();
};

TEST_F(CapturePauseTest, PausedPassesReadNothingAndStoreNothing) {
  ClipboardCapture capture(app_);
  copy(capture, "before");
  EXPECT_EQ(call("pause_capture", R"({"untilResume":true})"),
            R"({"paused":true,"until":null,"untilResume":true})");
  // The pass for "before" has already read the clipboard, so the count is not zero here. Taking it
  // after the pause makes any later rise the fault of a paused pass.
  const int reads = counting_->reads;
  for (const char* text : {"secret one", "secret two", "before"}) {
    copy(capture, text);
  }
  // Two days go by to show that this pause has no hidden time limit.
  clock_->advance(48h);
  copy(capture, "still paused");
  EXPECT_EQ(counting_->reads.load(), reads);
  EXPECT_EQ(stored(), std::vector<std::string>{"before"});
  // The hash is still that of the last text taken before the pause: paused passes must not move it
  // to texts they were never meant to see.
  EXPECT_EQ(capture.last_hash(), sha256("before"));
}

TEST_F(CapturePauseTest, TimedPauseEndsOnItsOwnAtItsTime) {
  ClipboardCapture capture(app_);
  // The fixture's clock stands at 09:05:00, so 15 minutes end at 09:20:00.
  EXPECT_EQ(call("pause_capture", R"({"minutes":15})"),
            R"({"paused":true,"until":"2025-03-07 09:20:00","untilResume":false})");
  EXPECT_EQ(status_events().size(), 1u);
  // Timed pauses are not written down.
  EXPECT_NE(settings_file().find("\"capturePaused\": false"), std::string::npos);

  // 09:19:59, the last second of the pause.
  clock_->advance(15min - 1s);
  copy(capture, "copied during the pause");
  // No pass ran before the pause, so the count can be compared with zero directly.
  EXPECT_EQ(counting_->reads.load(), 0);
  EXPECT_EQ(call_json("capture_status")["paused"], true);

  // Exactly 09:20:00. The end time itself no longer belongs to the pause.
  clock_->advance(1s);
  // The status says it is over before the loop has noticed.
  EXPECT_EQ(call("capture_status"), R"({"paused":false,"until":null,"untilResume":false})");
  // This first pass after the end has two jobs: it leaves out the text copied during the pause and
  // sends the second status event, the first having come from pause_capture.
  capture.pass(app_.state->settings_copy());
  EXPECT_EQ(entries(), 0) << "the text left on the clipboard from the pause is not taken";
  ASSERT_EQ(status_events().size(), 2u);
  EXPECT_EQ(status_events().back(),
            nlohmann::ordered_json::parse(R"({"paused":false,"until":null,"untilResume":false})"));
  capture.pass(app_.state->settings_copy());
  EXPECT_EQ(status_events().size(), 2u) << "the end is announced once";

  copy(capture, "copied after");
  EXPECT_EQ(stored(), std::vector<std::string>{"copied after"});
}

TEST_F(CapturePauseTest, ResumeSkipsTheCurrentTextButTakesLaterCopies) {
  struct Case {
    // Each row sets what is on the clipboard at the resume and what is copied before the loop runs
    // again. An empty at_resume stands for a text marked as concealed.
    const char* name;
    const char* at_resume;         // on the clipboard when resumed; null: no text
    const char* before_next_pass;  // copied between the resume and the loop's next pass
    std::vector<std::string> stored;
  } cases[] = {
      {"the text at resume is skipped", "during", nullptr, {}},
      {"a copy right after resuming is taken", "during", "after", {"after"}},
      {"no text at resume", nullptr, "after", {"after"}},
      {"secret content at resume", "", "after", {"after"}},
  };
  for (const auto& c : cases) {
    // Rows from the case before would spoil the comparison of stored texts, and "after" is used in
    // several cases, so it would count as a duplicate.
    ASSERT_TRUE(conn().exec("DELETE FROM entries").ok());
    ClipboardCapture capture(app_);
    ASSERT_EQ(call_json("pause_capture", R"({"untilResume":true})")["paused"], true) << c.name;
    if (c.at_resume == nullptr) {
      counting_->publish_no_text();
    } else if (*c.at_resume == '\0') {
      counting_->publish_text("hunter2", /*concealed=*/true);
    } else {
      counting_->publish_text(c.at_resume);
    }
    capture.pass(app_.state->settings_copy());
    EXPECT_EQ(call("resume_capture"), R"({"paused":false,"until":null,"untilResume":false})")
        << c.name;
    if (c.before_next_pass != nullptr) {
      // No pass runs between the resume and this copy. The text to skip must therefore be settled
      // at the resume itself; if the next pass simply skipped whatever it found, "after" would be
      // lost.
      counting_->publish_text(c.before_next_pass);
    }
    capture.pass(app_.state->settings_copy());
    // The second pass shows that a skipped text is not picked up late and that a taken one is not
    // stored twice.
    capture.pass(app_.state->settings_copy());
    EXPECT_EQ(stored(), c.stored) << c.name;
  }
}

TEST_F(CapturePauseTest, PauseUntilResumedOutlastsARestartTimedOnesDoNot) {
  ASSERT_EQ(call_json("pause_capture", R"({"untilResume":true})")["untilResume"], true);
  EXPECT_NE(settings_file().find("\"capturePaused\": true"), std::string::npos);
  EXPECT_EQ(call_json("get_settings")["capturePaused"], true);

  // Starting again on the same data folder stands in for a restart: what the new app knows of the
  // pause can only come from the settings file.
  auto restarted = start_data(app_.state->data_dir, services_, clock_);
  ASSERT_TRUE(restarted.ok()) << restarted.error();
  EXPECT_FALSE(restarted->first_run);
  EXPECT_EQ(capture_status_json(capture_status(restarted->app)),
            nlohmann::ordered_json::parse(R"({"paused":true,"until":null,"untilResume":true})"));
  ClipboardCapture capture(restarted->app);
  counting_->publish_text("on the clipboard at start");
  capture.pass(restarted->app.state->settings_copy());
  // The restarted app is paused from its very first pass, so a text already on the clipboard at
  // start is not even read.
  EXPECT_EQ(counting_->reads.load(), 0);
  EXPECT_EQ(entries(), 0);

  // A timed pause replaces it, and is gone after a restart.
  ASSERT_EQ(call_json("pause_capture", R"({"minutes":60})")["untilResume"], false);
  EXPECT_NE(settings_file().find("\"capturePaused\": false"), std::string::npos);
  // app_ is still the one that took the 60 minutes. This third start finds capturePaused false in
  // the file, so it comes up running although the clock has not moved.
  auto again = start_data(app_.state->data_dir, services_, clock_);
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_FALSE(capture_status(again->app).paused);
}

// The page sends the whole settings record back on every save: whatever it
// holds for the pause, the pause stays as it is.
TEST_F(CapturePauseTest, SavingTheSettingsNeverChangesThePause) {
  auto settings = call_json("get_settings");
  // The record claims a pause that is not in force; the second half of the test turns this round
  // and sends false while a pause is on.
  settings["capturePaused"] = true;
  settings["theme"] = "dark";
  ASSERT_EQ(call("save_settings", nlohmann::json{{"settings", settings}}.dump()), "null");
  EXPECT_FALSE(capture_status(app_).paused);
  EXPECT_EQ(call_json("get_settings")["capturePaused"], false);
  EXPECT_NE(settings_file().find("\"capturePaused\": false"), std::string::npos);

  ASSERT_EQ(call_json("pause_capture", R"({"untilResume":true})")["paused"], true);
  settings["capturePaused"] = false;
  settings["theme"] = "light";
  ASSERT_EQ(call("save_settings", nlohmann::json{{"settings", settings}}.dump()), "null");
  EXPECT_TRUE(capture_status(app_).until_resume);
  // The theme did change, so the save went through and only its pause value was ignored.
  EXPECT_EQ(call_json("get_settings")["theme"], "light");
  EXPECT_NE(settings_file().find("\"capturePaused\": true"), std::string::npos);
}

TEST_F(CapturePauseTest, PauseArgumentsAreChecked) {
  const std::string range = "ERR:暂停时长应为 1 至 10080 分钟";
  const std::string neither = "ERR:请给出暂停的分钟数 minutes，或 untilResume: true";
  // The accepted range is tried at both ends, 1 and 10080 (7 days of 1440 minutes), and just
  // outside it. The largest signed 64-bit number is a valid integer, so it must get the range
  // error rather than overflow into an end time. Null and false count as not given, which is why
  // minutes with untilResume false is accepted.
  struct Case {
    const char* args;
    std::string result;  // the error, or "ok"
  } cases[] = {
      {"{}", neither},
      {R"({"untilResume":false})", neither},
      {R"({"minutes":null})", neither},
      {R"({"minutes":0})", range},
      {R"({"minutes":-15})", range},
      {R"({"minutes":10081})", range},
      {R"({"minutes":9223372036854775807})", range},
      {R"({"minutes":1.5})", "ERR:invalid args `minutes` for command `pause_capture`: "},
      {R"({"minutes":"15"})", "ERR:invalid args `minutes` for command `pause_capture`: "},
      {R"({"untilResume":"yes"})", "ERR:invalid args `untilResume` for command `pause_capture`: "},
      {R"({"minutes":15,"untilResume":true})", "ERR:minutes 与 untilResume 只能给出一个"},
      {R"({"minutes":1})", "ok"},
      {R"({"minutes":10080})", "ok"},
      {R"({"minutes":15,"untilResume":false})", "ok"},
  };
  for (const auto& c : cases) {
    // Each case starts from a running capture. Without this, a pause left by an accepted case
    // would make the check after a refused one fail.
    ASSERT_EQ(call("resume_capture"), R"({"paused":false,"until":null,"untilResume":false})");
    const std::string out = call("pause_capture", c.args);
    if (c.result == "ok") {
      EXPECT_FALSE(out.starts_with("ERR:")) << c.args << " -> " << out;
      EXPECT_TRUE(capture_status(app_).paused) << c.args;
    } else {
      // Only the start is compared, because type errors go on with details of the mismatch.
      EXPECT_TRUE(out.starts_with(c.result)) << c.args << " -> " << out;
      EXPECT_FALSE(capture_status(app_).paused) << c.args;
    }
  }
  // The last case left a 15 minute pause, so this call really ends one, and the unknown argument
  // does not get in its way.
  EXPECT_EQ(call("resume_capture", R"({"extra":1})"),
            R"({"paused":false,"until":null,"untilResume":false})");
}

// The command-line tool reads no clipboard: a timed pause there would end
// with the process, so only a pause until resumed (written down) is taken.
TEST_F(CapturePauseTest, WithoutAClipboardReaderOnlyPauseUntilResumedIsTaken) {
  services_->clipboard_snapshot.reset();
  EXPECT_EQ(call("pause_capture", R"({"minutes":15})"),
            "ERR:定时暂停只能在运行中的拾页里设置；这里可用 untilResume: true");
  EXPECT_FALSE(capture_status(app_).paused);
  EXPECT_EQ(call_json("pause_capture", R"({"untilResume":true})")["untilResume"], true);
  EXPECT_NE(settings_file().find("\"capturePaused\": true"), std::string::npos);
  EXPECT_EQ(call_json("resume_capture")["paused"], false);
  EXPECT_NE(settings_file().find("\"capturePaused\": false"), std::string::npos);
}

// shiye-cli runs in a process of its own and writes the pause to
// settings.json; the running app's loop takes it up at its next pass.
TEST_F(CapturePauseTest, APauseWrittenByAnotherProcessIsFollowed) {
  ClipboardCapture capture(app_);
  copy(capture, "before");
  auto cli_services = std::make_shared<Services>(*services_);
  // Only the copied services lose their clipboard reader, as in the command-line tool; app_ goes
  // on using the original.
  cli_services->clipboard_snapshot.reset();
  auto cli = start_data(app_.state->data_dir, cli_services, clock_);
  ASSERT_TRUE(cli.ok()) << cli.error();

  // No number of minutes means a pause until resumed, the one kind that is written to the file and
  // can reach app_.
  ASSERT_TRUE(pause_capture(cli->app, std::nullopt).ok());
  copy(capture, "copied while the other process paused");
  EXPECT_TRUE(capture_status(app_).until_resume);
  EXPECT_EQ(stored(), std::vector<std::string>{"before"});
  // Stops the test here when no event came, since back() on an empty vector is undefined.
  ASSERT_FALSE(status_events().empty());
  EXPECT_EQ(status_events().back()["untilResume"], true);

  ASSERT_TRUE(resume_capture(cli->app).ok());
  // The clipboard still holds the text copied during the pause. The resume happened in the other
  // app, so this pass has to notice it and skip that text by itself.
  capture.pass(app_.state->settings_copy());
  EXPECT_FALSE(capture_status(app_).paused);
  EXPECT_EQ(stored(), std::vector<std::string>{"before"}) << "the text at resume is not taken";
  copy(capture, "after");
  EXPECT_EQ(stored(), (std::vector<std::string>{"before", "after"}));

  // Saving settings in this process writes the file too, and changes nothing.
  ASSERT_EQ(call("save_settings", nlohmann::json{{"settings", call_json("get_settings")}}.dump()),
            "null");
  copy(capture, "after the save");
  EXPECT_FALSE(capture_status(app_).paused);
}

TEST_F(CapturePauseTest, AFailedWriteChangesNothing) {
  std::filesystem::remove(app_.state->settings_path);
  std::filesystem::create_directory(app_.state->settings_path);  // not writable as a file
  EXPECT_TRUE(call("pause_capture", R"({"untilResume":true})").starts_with("ERR:"));
  // The file is written before the pause takes hold, or the pause is undone: either way a pause
  // that could not be saved must not live on in memory, and no event may announce it.
  EXPECT_FALSE(capture_status(app_).paused);
  EXPECT_EQ(call_json("get_settings")["capturePaused"], false);
  EXPECT_TRUE(status_events().empty());
}

}  // namespace
}  // namespace shiye
