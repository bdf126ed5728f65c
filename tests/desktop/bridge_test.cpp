#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QTimer>

#include <functional>
#include <mutex>
#include <thread>

#include "app/startup.h"
#include "test_support.h"
#include "tray/command_queue.h"
#include "tray/event_queue.h"

namespace shiye::desktop {
namespace {

// Runs the event loop until `done` holds; a generous bound keeps a broken
// build from hanging (liveness only).
bool spin_until(const std::function<bool()>& done) {
  QElapsedTimer timer;
  timer.start();
  while (!done() && timer.elapsed() < 20000) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return done();
}

TEST(EventQueueTest, HoldsEventsUntilThePageListensThenDeliversInOrder) {
  EventQueue queue(/*capacity=*/3);
  for (const char* name : {"a", "b", "c", "d"}) {
    queue.push(name, "null");
  }
  EXPECT_EQ(queue.held(), 3u);
  EXPECT_EQ(queue.dropped(), 1u);  // the oldest, "a"
  std::vector<std::string> seen;
  queue.set_listener([&](const std::string& name, const std::string& payload) {
    seen.push_back(name + "=" + payload);
  });
  queue.push("e", R"({"heading":"任务提醒"})");
  EXPECT_EQ(seen, (std::vector<std::string>{"b=null", "c=null", "d=null",
                                            R"(e={"heading":"任务提醒"})"}));
  EXPECT_EQ(queue.held(), 0u);
}

// Held events are bounded in bytes (name and payload) as well as in count;
// past either bound the oldest go first, counted as dropped.
TEST(EventQueueTest, HeldBytesAreBoundedDroppingTheOldest) {
  constexpr std::size_t kMaxBytes = 100;
  // Each event: a one-byte name and a payload, 50 bytes together.
  const auto payload = [](char c) { return std::string(49, c); };
  struct Case {
    const char* name;
    std::size_t last_bytes;  // name and payload of the third event
    std::vector<std::string> delivered;
    std::size_t dropped;
  } cases[] = {
      // 50 + 49 = 99 held: both stay.
      {"one under the bound", 49, {"a", "b"}, 0},
      {"at the bound", 50, {"a", "b"}, 0},
      // 50 + 51 > 100: "a" goes, "b" stays alone.
      {"one over the bound", 51, {"b"}, 1},
      // Larger than the bound by itself: "b" is dropped, "a" kept.
      {"alone over the bound", kMaxBytes + 1, {"a"}, 1},
  };
  for (const auto& c : cases) {
    EventQueue queue(/*capacity=*/10, kMaxBytes);
    queue.push("a", payload('1'));
    queue.push("b", std::string(c.last_bytes - 1, '2'));
    EXPECT_EQ(queue.dropped(), c.dropped) << c.name;
    EXPECT_LE(queue.held_bytes(), kMaxBytes) << c.name;
    std::vector<std::string> seen;
    queue.set_listener([&](const std::string& name, const std::string&) { seen.push_back(name); });
    EXPECT_EQ(seen, c.delivered) << c.name;
    EXPECT_EQ(queue.held_bytes(), 0u) << c.name;
  }
}

TEST(EventQueueTest, DefaultBoundsAreAThousandEventsAndEightMiB) {
  struct Case {
    const char* name;
    std::size_t count;
    std::size_t payload_bytes;  // each, with a 1-byte name
    std::size_t held;
  } cases[] = {
      {"count one under", 999, 10, 999},
      {"count at the bound", 1000, 10, 1000},
      {"count one over", 1001, 10, 1000},
      // 8 events of 1 MiB less their name fill 8 MiB exactly.
      {"bytes at the bound", 8, 1024 * 1024 - 1, 8},
      {"bytes one event over", 9, 1024 * 1024 - 1, 8},
      {"bytes one byte over", 8, 1024 * 1024, 7},
  };
  for (const auto& c : cases) {
    EventQueue queue;
    for (std::size_t i = 0; i < c.count; ++i) {
      queue.push("e", std::string(c.payload_bytes, 'x'));
    }
    EXPECT_EQ(queue.held(), c.held) << c.name;
    EXPECT_EQ(queue.dropped(), c.count - c.held) << c.name;
    EXPECT_LE(queue.held_bytes(), EventQueue::kDefaultMaxBytes) << c.name;
  }
}

// The pieces of a long answer, streamed while no page listens (its window
// let go), must not push out what waits for the next page.
TEST(EventQueueTest, EventsForTheListeningPageAloneAreNeverHeld) {
  EventQueue queue(/*capacity=*/3);
  queue.push("reminder-alert", "1");
  for (int i = 0; i < 10; ++i) {
    queue.push_if_listening("ai-answer-delta", std::to_string(i));
  }
  EXPECT_EQ(queue.held(), 1u);
  EXPECT_EQ(queue.dropped(), 0u);
  std::vector<std::string> seen;
  queue.set_listener([&](const std::string& name, const std::string& payload) {
    seen.push_back(name + "=" + payload);
  });
  queue.push_if_listening("ai-answer-delta", "live");
  EXPECT_EQ(seen, (std::vector<std::string>{"reminder-alert=1", "ai-answer-delta=live"}));
}

class CommandQueueTest : public ::testing::Test {
 protected:
  CommandQueueTest() {
    auto services = std::make_shared<Services>();
    services->paths = Paths{dir_.path() / "Documents", dir_.path()};
    auto started = start_data(dir_.path() / "data", services, std::make_shared<SystemClock>());
    EXPECT_TRUE(started.ok());
    app_ = started->app;
    queue_ = std::make_unique<CommandQueue>(std::make_shared<Dispatcher>(app_));
  }
  ~CommandQueueTest() override {
    queue_.reset();
    app_.tasks->shutdown();
  }

  // Submits and waits for the reply: "ok:" or "err:" and the JSON text.
  std::string call(const char* command, const char* args) {
    std::optional<std::string> out;
    queue_->submit(command, args, [&](const WireReply& reply) {
      out = (reply.ok ? "ok:" : "err:") + reply.json.toStdString();
    });
    EXPECT_TRUE(spin_until([&] { return out.has_value(); })) << command;
    return out.value_or("");
  }

  testing::TempDir dir_;
  App app_;
  std::unique_ptr<CommandQueue> queue_;
};

TEST_F(CommandQueueTest, RepliesCarryTheResultOrTheErrorTextAsAJsonString) {
  struct Case {
    const char* command;
    const char* args;
    std::string reply_prefix;
  } cases[] = {
      {"add_entry", R"({"content":"拾页 bridge"})", R"(ok:{"id":1,"rawContent":"拾页 bridge")"},
      {"add_entry", R"({"content":"  "})", R"(err:"内容为空")"},
      {"add_entry", R"({})", "err:\"invalid args `content` for command `add_entry`: "},
      {"no_such_command", "{}", R"(err:"未知命令: no_such_command")"},
      {"search", "[1,2]", "err:\"invalid args for command `search`"},
      {"search", "not json", "err:\"invalid args for command `search`"},
      {"get_entry", "null", "err:\"invalid args `id` for command `get_entry`"},
      {"count_today_entries", "", "err:\"invalid args for command"},
      {"rerun_summary", R"({"date":"2025-03-06"})", R"(ok:{"date":"2025-03-06")"},
  };
  for (const auto& c : cases) {
    const std::string reply = call(c.command, c.args);
    EXPECT_TRUE(reply.starts_with(c.reply_prefix)) << c.command << " " << c.args << " → " << reply;
  }
}

TEST_F(CommandQueueTest, CommandsAnswerInArrivalOrder) {
  std::vector<std::string> replies;
  for (int i = 0; i < 30; ++i) {
    const std::string args = R"({"content":"note )" + std::to_string(i) + R"("})";
    queue_->submit(i % 3 == 2 ? "copy_text" : "add_entry",
                   QString::fromStdString(i % 3 == 2 ? R"({"text":"x"})" : args),
                   [&, i](const WireReply&) { replies.push_back(std::to_string(i)); });
  }
  ASSERT_TRUE(spin_until([&] { return replies.size() == 30; }));
  for (int i = 0; i < 30; ++i) {
    EXPECT_EQ(replies[i], std::to_string(i));
  }
}

// A database command waiting for the journal (another writer holds it) must
// not stall the GUI thread: timers still fire meanwhile.
TEST_F(CommandQueueTest, DatabaseCommandsNeverBlockTheGuiThread) {
  std::unique_lock held(app_.state->db_mutex);
  std::optional<std::string> reply;
  queue_->submit("search", R"({"query":"x"})",
                 [&](const WireReply& r) { reply = r.json.toStdString(); });
  int ticks = 0;
  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
  timer.start(1);
  ASSERT_TRUE(spin_until([&] { return ticks >= 20; }));
  EXPECT_FALSE(reply.has_value());
  held.unlock();
  ASSERT_TRUE(spin_until([&] { return reply.has_value(); }));
  EXPECT_EQ(*reply, "[]");
}

// Stand-ins for the services that belong to the GUI thread: each call notes
// the thread it came on.
class ThreadLog {
 public:
  void note(std::string what) {
    std::lock_guard lock(mutex_);
    calls_.emplace_back(std::move(what), std::this_thread::get_id());
  }
  std::vector<std::pair<std::string, std::thread::id>> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::pair<std::string, std::thread::id>> calls_;
};

class LoggingClipboard final : public Clipboard {
 public:
  explicit LoggingClipboard(std::shared_ptr<ThreadLog> log) : log_(std::move(log)) {}
  Status write_text(const std::string&) override {
    log_->note("clipboard");
    return {};
  }
  Status write_image(const std::string&) override {
    log_->note("clipboard");
    return {};
  }

 private:
  std::shared_ptr<ThreadLog> log_;
};

class LoggingHotkeys final : public HotkeyService {
 public:
  explicit LoggingHotkeys(std::shared_ptr<ThreadLog> log) : log_(std::move(log)) {}
  Status unregister_all() override {
    log_->note("hotkey off");
    return {};
  }
  Status register_shortcut(const Shortcut&) override {
    log_->note("hotkey on");
    return {};
  }

 private:
  std::shared_ptr<ThreadLog> log_;
};

// The clipboard and the hotkey grab are only ever touched from the GUI thread,
// however the page's calls interleave with commands that run elsewhere.
TEST_F(CommandQueueTest, ClipboardAndHotkeyAreCalledOnTheGuiThread) {
  auto log = std::make_shared<ThreadLog>();
  app_.services->clipboard = std::make_shared<LoggingClipboard>(log);
  app_.services->hotkey = std::make_shared<LoggingHotkeys>(log);
  auto settings = nlohmann::json::parse(call("get_settings", "{}").substr(3));
  settings["hotkey"] = "Ctrl+Shift+J";
  const std::string save_args = nlohmann::json{{"settings", settings}}.dump();

  std::size_t replies = 0;
  const auto submit = [&](const char* command, const std::string& args) {
    queue_->submit(command, QString::fromStdString(args),
                   [&replies, command](const WireReply& reply) {
                     EXPECT_TRUE(reply.ok) << command << " → " << reply.json.toStdString();
                     ++replies;
                   });
  };
  for (int round = 0; round < 3; ++round) {
    submit("add_entry", R"({"content":"note )" + std::to_string(round) + R"("})");
    submit("copy_text", R"({"text":"x"})");
    submit("search", R"({"query":"note"})");
    submit("save_settings", save_args);
    submit("rerun_summary", R"({"date":"2025-03-06"})");
  }
  ASSERT_TRUE(spin_until([&] { return replies == 15; }));

  const auto calls = log->calls();
  // Each round: one clipboard write, the old shortcut released, the new one grabbed.
  EXPECT_EQ(calls.size(), 9u);
  for (const auto& [what, thread] : calls) {
    EXPECT_EQ(thread, std::this_thread::get_id()) << what;
  }
}

}  // namespace
}  // namespace shiye::desktop
