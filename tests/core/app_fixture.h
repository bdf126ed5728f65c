#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "app/startup.h"
#include "commands/dispatcher.h"
#include "tasks/in_process_reader.h"
#include "test_support.h"

namespace shiye::testing {

class FakeClipboard final : public Clipboard {
 public:
  Status write_text(const std::string& t) override {
    if (broken) {
      return fail("clipboard is gone");
    }
    text = t;
    return {};
  }
  Status write_image(const std::string& png) override {
    if (broken) {
      return fail("clipboard is gone");
    }
    image = png;
    return {};
  }
  std::string text = "untouched";
  std::string image;
  bool broken = false;
};

class FakeLinkOpener final : public LinkOpener {
 public:
  Status open(const std::string& url) override {
    opened.push_back(url);
    return {};
  }
  std::vector<std::string> opened;
};

class FakeLaunchAtLogin final : public LaunchAtLogin {
 public:
  Status enable() override {
    std::lock_guard lock(mutex);
    requests.push_back(true);
    return fail_with.empty() ? Status{} : Status{fail(fail_with)};
  }
  Status disable() override {
    std::lock_guard lock(mutex);
    requests.push_back(false);
    return {};
  }
  bool is_enabled() const override { return false; }
  std::mutex mutex;
  std::vector<bool> requests;
  std::string fail_with;
};

class FakeHotkeys final : public HotkeyService {
 public:
  Status unregister_all() override {
    registered.clear();
    ++unregister_calls;
    return {};
  }
  Status register_shortcut(const Shortcut& s) override {
    if (!refuse_with.empty()) {
      return fail(refuse_with);
    }
    registered.push_back(s);
    return {};
  }
  std::vector<Shortcut> registered;
  int unregister_calls = 0;
  std::string refuse_with;
};

class RecordingEvents final : public EventSink {
 public:
  void emit(std::string_view name, const nlohmann::ordered_json& payload) override {
    std::lock_guard lock(mutex);
    events.emplace_back(std::string(name), payload);
  }
  std::mutex mutex;
  std::vector<std::pair<std::string, nlohmann::ordered_json>> events;
};

// A started journal in a temp directory with fake platform services and a
// manual clock, driven through the real dispatcher.
class AppFixture : public ::testing::Test {
 protected:
  AppFixture() {
    clock_->set_local(at(2025, 3, 7, 9, 5, 0));
    services_->events = events_;
    services_->hotkey = hotkeys_;
    services_->launch_at_login = launch_;
    services_->link_opener = opener_;
    services_->clipboard = clipboard_;
    services_->clipboard_snapshot = snapshot_;
    services_->paths = Paths{dir_.path() / "Documents", dir_.path()};
    services_->text_reader = make_in_process_reader;
    auto started = start_data(dir_.path() / "data", services_, clock_);
    EXPECT_TRUE(started.ok()) << (started.ok() ? "" : started.error());
    app_ = started->app;
    dispatcher_ = std::make_unique<Dispatcher>(app_);
  }

  // Runs a command; the JSON text of the result, or "ERR:" + the error text.
  std::string call(const std::string& command, const std::string& args_json = "{}") {
    auto result = dispatcher_->run(command, nlohmann::json::parse(args_json));
    app_.tasks->wait_idle();
    app_.ordered_jobs->wait_idle();
    return result.ok() ? to_wire(*result) : "ERR:" + result.error();
  }

  nlohmann::json call_json(const std::string& command, const std::string& args_json = "{}") {
    const std::string out = call(command, args_json);
    EXPECT_FALSE(out.starts_with("ERR:")) << command << " " << args_json << " -> " << out;
    return out.starts_with("ERR:") ? nlohmann::json() : nlohmann::json::parse(out);
  }

  db::Connection& conn() { return *app_.state->db; }

  // A search hit on entry `n`, as the page sends hits to the AI answer.
  static nlohmann::json entry_hit(int n, const std::string& content) {
    return {{"docType", "entry"},
            {"docId", std::to_string(n)},
            {"title", "标题" + std::to_string(n)},
            {"content", content},
            {"category", ""},
            {"tags", ""},
            {"source", "manual"},
            {"createdAt", "2025-03-07 09:00:00"},
            {"rank", 0.0}};
  }

  TempDir dir_;
  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
  std::shared_ptr<Services> services_ = std::make_shared<Services>();
  std::shared_ptr<RecordingEvents> events_ = std::make_shared<RecordingEvents>();
  std::shared_ptr<FakeHotkeys> hotkeys_ = std::make_shared<FakeHotkeys>();
  std::shared_ptr<FakeLaunchAtLogin> launch_ = std::make_shared<FakeLaunchAtLogin>();
  std::shared_ptr<FakeLinkOpener> opener_ = std::make_shared<FakeLinkOpener>();
  std::shared_ptr<FakeClipboard> clipboard_ = std::make_shared<FakeClipboard>();
  std::shared_ptr<ClipboardSnapshot> snapshot_ = std::make_shared<ClipboardSnapshot>();
  App app_;
  std::unique_ptr<Dispatcher> dispatcher_;
};

}  // namespace shiye::testing
