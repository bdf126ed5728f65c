// The tray's side of the window process, against a stand-in program that
// speaks the link (this test program in its --link mode), and the link's
// framing on a socket pair.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QFile>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLineEdit>

#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "desktop_support.h"
#include "link/link_messages.h"
#include "link/window_link.h"
#include "link/window_ops.h"
#include "test_support.h"
#include "tray/window_process.h"

namespace shiye::desktop {

namespace testing {
namespace {

// The page state a release hands over: SHIYE_STANDIN_STATE and then
// SHIYE_STANDIN_PAD spaces (a state longer than the environment can hold),
// or null when unset.
nlohmann::json standin_state() {
  if (!qEnvironmentVariableIsSet("SHIYE_STANDIN_STATE")) {
    return nullptr;
  }
  const auto pad = static_cast<std::size_t>(qEnvironmentVariableIntValue("SHIYE_STANDIN_PAD"));
  return qgetenv("SHIYE_STANDIN_STATE").toStdString() + std::string(pad, ' ');
}

// With SHIYE_STANDIN_HOLD set, the socket is given room for the whole page
// state, and a release waits: the stand-in writes "PID FITS" to that file
// (FITS 1 when the state goes into the socket at once) and hands over once
// the test has removed it, so the test can keep its event loop still until
// this process has gone.
bool make_room(int descriptor, std::size_t bytes) {
  int size = static_cast<int>(2 * bytes);
  ::setsockopt(descriptor, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
  socklen_t length = sizeof size;
  // The kernel reports twice what it grants, and keeps half for itself.
  return ::getsockopt(descriptor, SOL_SOCKET, SO_SNDBUF, &size, &length) == 0 &&
         static_cast<std::size_t>(size) >= 2 * bytes;
}

void hold_release(bool fits) {
  const std::string hold = qEnvironmentVariable("SHIYE_STANDIN_HOLD").toStdString();
  if (hold.empty()) {
    return;
  }
  const std::string written = hold + ".tmp";
  std::ofstream(written) << ::getpid() << ' ' << (fits ? 1 : 0);
  std::rename(written.c_str(), hold.c_str());  // the test never reads half a line
  while (QFile::exists(QString::fromStdString(hold))) {
    ::usleep(10'000);
  }
}

}  // namespace

int run_window_standin(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const std::string mode = qEnvironmentVariable("SHIYE_STANDIN_MODE").toStdString();
  std::ofstream log(qEnvironmentVariable("SHIYE_STANDIN_LOG").toStdString(), std::ios::app);
  if (qEnvironmentVariableIsSet("SHIYE_STANDIN_ARGS")) {
    std::ofstream arguments(qEnvironmentVariable("SHIYE_STANDIN_ARGS").toStdString());
    for (int i = 1; i < argc; ++i) {
      arguments << argv[i] << '\n';
    }
  }
  bool visible = false;
  bool active = false;
  bool key_sent = false;
  std::int64_t seen = 0;
  const int descriptor = std::atoi(argv[2]);
  const nlohmann::json state = standin_state();
  const bool fits = qEnvironmentVariableIsSet("SHIYE_STANDIN_HOLD") &&
                    make_room(descriptor, state.dump().size() + 64);
  std::unique_ptr<WindowLink> link;
  link = std::make_unique<WindowLink>(
      descriptor,
      [&](const link::Json& message) {
        log << message.dump() << std::endl;
        const auto kind = link::read_kind(message, link::Direction::to_window);
        if (!kind) {
          return;
        }
        if (*kind == link::Kind::release) {
          hold_release(fits);
          link->send(link::write(link::PageState{
              state.is_string() ? std::optional(state.get<std::string>()) : std::nullopt}));
          link->flush(1000);
          QCoreApplication::exit(0);
        } else if (*kind == link::Kind::quit) {
          QCoreApplication::exit(0);
        } else if (link::info(*kind).window_request) {
          ++seen;
          if (*kind == link::Kind::present && mode == "crash") {
            std::_Exit(3);
          }
          if (*kind == link::Kind::present || *kind == link::Kind::show) {
            visible = true;
          } else if (*kind == link::Kind::hide) {
            visible = false;
          }
          // A window that never gets the keyboard (a compositor that moves
          // it late or never) in mode "inactive".
          active = visible && mode != "inactive" &&
                   (active || *kind == link::Kind::present || *kind == link::Kind::focus);
          link->send(link::write(link::State{visible, false, seen, active}));
          // A compositor that gives the window shown beneath the keyboard
          // at its map: a key typed then reaches this window.
          // In mode "commit-beneath" an input method commits a text to it.
          if ((mode == "key-beneath" || mode == "commit-beneath") && *kind == link::Kind::show &&
              link::read<link::Show>(message).beneath && !std::exchange(key_sent, true)) {
            link->send(link::write(mode == "key-beneath" ? link::Key{Qt::Key_Z, 0, "z"}
                                                         : link::Key{0, 0, "拾页"}));
          }
        }
      },
      [] { QCoreApplication::exit(0); });
  if (mode == "invoke") {
    link->send(link::write(link::Invoke{7, "ping", link::Json{{"a", 1}}}));
  }
  if (mode != "crash") {  // a process that dies before its page is ready
    link->send(link::write(link::Ready{}));
  }
  return QCoreApplication::exec();
}

}  // namespace testing

namespace {

using nlohmann::json;
using testing::wait_until;

// What the page's calls reach in the tray: commands are answered at once.
class RecordingBackend final : public TrayPageBackend {
 public:
  void invoke(const QString& command, const QString& args_json, Done done) override {
    commands.push_back(command.toStdString() + " " + args_json.toStdString());
    done(true, QString::fromStdString(reply));
  }
  void page_ready() override { ++ready; }
  void page_lost(const QString&) override {}
  void open_external(const QString&) override {}
  void page_released() override { ++released; }

  // What every command answers, as JSON text.
  std::string reply = "\"pong\"";
  std::vector<std::string> commands;
  int ready = 0;
  int released = 0;
};

// Whether process `pid` has ended (gone, or a zombie not reaped yet),
// waiting for it without running the event loop.
bool process_ended(pid_t pid) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < limit) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) {
      return true;
    }
    const auto name_end = line.rfind(')');
    if (name_end == std::string::npos || name_end + 2 >= line.size()) {
      return true;
    }
    const char state = line[name_end + 2];
    if (state == 'Z' || state == 'X') {
      return true;
    }
    ::usleep(10'000);
  }
  return false;
}

class WindowProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("SHIYE_STANDIN_LOG", log_path_.c_str(), 1);
    ::unsetenv("SHIYE_STANDIN_MODE");
    ::unsetenv("SHIYE_STANDIN_STATE");
    ::unsetenv("SHIYE_STANDIN_HOLD");
    ::unsetenv("SHIYE_STANDIN_PAD");
  }
  void TearDown() override {
    window_.shut_down();
    ::unsetenv("SHIYE_STANDIN_ARGS");
    ::unsetenv("SHIYE_STANDIN_MODE");
    ::unsetenv("SHIYE_STANDIN_STATE");
    ::unsetenv("SHIYE_STANDIN_HOLD");
    ::unsetenv("SHIYE_STANDIN_PAD");
  }

  // The messages the stand-in received, in order (over every process it was).
  std::vector<json> received() const {
    std::vector<json> messages;
    std::ifstream in(log_path_);
    for (std::string line; std::getline(in, line);) {
      messages.push_back(json::parse(line));
    }
    return messages;
  }

  // Shows the window until the `page`-th page is ready, then hides it until
  // its process has been released.
  void show_then_release(int page) {
    window_.present();
    ASSERT_TRUE(wait_until([&] { return backend_.ready == page; }));
    window_.hide();
    ASSERT_TRUE(wait_until([&] { return !window_.running(); }));
  }

  std::vector<std::string> received_types() const {
    std::vector<std::string> types;
    for (const json& message : received()) {
      types.push_back(message["t"].get<std::string>());
    }
    return types;
  }

  shiye::testing::TempDir dir_;
  std::string log_path_ = dir_.file("standin.log");
  RecordingBackend backend_;
  WindowProcess window_{&backend_, testing::self_path()};
};

TEST_F(WindowProcessTest, CommandsOfThePageReachTheBackendAndTheirRepliesGoBack) {
  ::setenv("SHIYE_STANDIN_MODE", "invoke", 1);
  window_.present();
  ASSERT_TRUE(wait_until([&] {
    for (const json& message : received()) {
      if (message["t"] == "reply") {
        return true;
      }
    }
    return false;
  }));
  EXPECT_EQ(backend_.commands, std::vector<std::string>{"ping {\"a\":1}"});
  EXPECT_EQ(backend_.ready, 1);
  for (const json& message : received()) {
    if (message["t"] == "reply") {
      EXPECT_EQ(message, (json{{"t", "reply"}, {"id", 7}, {"ok", true}, {"value", "pong"}}));
    }
  }
}

// The hotkey pressed twice while the window process is still starting: the
// second press hides what the first asked for, and a third shows it.
TEST_F(WindowProcessTest, TogglesWhileTheProcessStartsFollowWhatWasAskedLast) {
  EXPECT_TRUE(window_.toggle());
  EXPECT_FALSE(window_.toggle());
  EXPECT_FALSE(window_.is_visible());
  ASSERT_TRUE(wait_until([&] { return received_types().size() >= 2; }));
  EXPECT_EQ(received_types(), (std::vector<std::string>{"present", "hide"}));
  // The stand-in's reports (visible after the first, hidden after the
  // second) leave the window hidden.
  ASSERT_TRUE(wait_until([&] { return backend_.ready == 1; }));
  EXPECT_FALSE(window_.is_visible());
  EXPECT_TRUE(window_.toggle());
  EXPECT_TRUE(window_.is_visible());
}

TEST_F(WindowProcessTest, AHiddenWindowIsReleasedAndItsPageStateIsTakenOnce) {
  ::setenv("SHIYE_STANDIN_STATE", "{\"view\":\"browse\"}", 1);
  window_.set_release_delay(std::chrono::milliseconds(50));
  ASSERT_NO_FATAL_FAILURE(show_then_release(1));
  EXPECT_EQ(backend_.released, 1) << "events are held from the release on";
  EXPECT_EQ(received_types().back(), "release");
  EXPECT_EQ(*window_.shell_op("takePageState"), json("{\"view\":\"browse\"}"));
  EXPECT_EQ(*window_.shell_op("takePageState"), json(nullptr)) << "handed out once";
  // The next show starts another process.
  window_.present();
  ASSERT_TRUE(wait_until([&] { return backend_.ready == 2; }));
  EXPECT_TRUE(window_.running());
}

// A page state that no page took is older than whatever the next page
// showed: a release that hands over nothing leaves nothing to restore.
TEST_F(WindowProcessTest, AReleaseThatHandsOverNothingDropsAnOlderPageState) {
  ::setenv("SHIYE_STANDIN_STATE", "{\"view\":\"browse\"}", 1);
  window_.set_release_delay(std::chrono::milliseconds(50));
  ASSERT_NO_FATAL_FAILURE(show_then_release(1));
  // The next page hands over nothing (the stand-in sends a null state).
  ::unsetenv("SHIYE_STANDIN_STATE");
  ASSERT_NO_FATAL_FAILURE(show_then_release(2));
  const auto types = received_types();
  EXPECT_EQ(std::count(types.begin(), types.end(), "release"), 2);
  EXPECT_EQ(*window_.shell_op("takePageState"), json(nullptr));
}

// The window process hands over its page state and ends at once, so its
// exit and its last message can reach the tray in one turn of the loop. A
// state longer than one turn reads (a few megabytes of drafts) is then only
// partly read when the exit is seen; the rest is read all the same.
TEST_F(WindowProcessTest, APageStateThatArrivesWithTheExitIsReadToTheEnd) {
  const std::string hold = dir_.file("hold");
  const std::string state = "{\"view\":\"search\"}";
  constexpr std::size_t kPad = 3 * 1024 * 1024;
  ::setenv("SHIYE_STANDIN_HOLD", hold.c_str(), 1);
  ::setenv("SHIYE_STANDIN_STATE", state.c_str(), 1);
  ::setenv("SHIYE_STANDIN_PAD", std::to_string(kPad).c_str(), 1);
  window_.set_release_delay(std::chrono::milliseconds(50));
  window_.present();
  ASSERT_TRUE(wait_until([&] { return backend_.ready == 1; }));
  window_.hide();
  ASSERT_TRUE(wait_until([&] { return QFile::exists(QString::fromStdString(hold)); }));
  pid_t pid = 0;
  int fits = 0;
  std::ifstream(hold) >> pid >> fits;
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(QFile::remove(QString::fromStdString(hold)));
  if (fits == 0) {
    GTEST_SKIP() << "the socket cannot hold the whole state here (net.core.wmem_max)";
  }
  // The loop stays still while the stand-in hands over and ends: the tray
  // finds the whole state and the exit waiting at once.
  ASSERT_TRUE(process_ended(pid));
  ASSERT_TRUE(wait_until([&] { return !window_.running(); }));
  const auto taken = window_.shell_op("takePageState");
  ASSERT_TRUE(taken.ok() && taken->is_string()) << "no state kept";
  const std::string expected = state + std::string(kPad, ' ');
  EXPECT_EQ(taken->get_ref<const std::string&>().size(), expected.size());
  EXPECT_TRUE(*taken == expected) << "the state kept is not the one handed over";
}

// A reply past the link's limit (a long page of large entries) cannot go
// as it is; the page's call still ends, with an error that says why, and
// the link carries on.
TEST_F(WindowProcessTest, AReplyTooLongForTheLinkAnswersThePageWithAnError) {
  constexpr std::uint32_t kLimit = 4096;
  ::setenv("SHIYE_STANDIN_MODE", "invoke", 1);
  backend_.reply = json(std::string(2 * kLimit, 'x')).dump();
  window_.set_max_message_bytes(kLimit);
  window_.present();
  // The command comes before "ready" and is answered at once: its reply, if
  // any, reaches the stand-in before the hide sent after "ready".
  ASSERT_TRUE(wait_until([&] { return backend_.ready == 1; }));
  window_.hide();
  ASSERT_TRUE(wait_until([&] {
    const auto types = received_types();
    return std::find(types.begin(), types.end(), "hide") != types.end();
  })) << "the link stays open";
  std::vector<json> replies;
  for (const json& message : received()) {
    if (message["t"] == "reply") {
      replies.push_back(message);
    }
  }
  ASSERT_EQ(replies.size(), 1u) << "the page's call is answered";
  EXPECT_EQ(replies[0]["id"], 7);
  EXPECT_EQ(replies[0]["ok"], false);
  const json error = replies[0]["value"];
  ASSERT_TRUE(error.is_string()) << replies[0];
  EXPECT_NE(error.get<std::string>().find(std::to_string(kLimit)), std::string::npos) << error;
}

TEST_F(WindowProcessTest, AWindowThatIsShownIsNotReleased) {
  window_.set_release_delay(std::chrono::milliseconds(50));
  window_.present();
  ASSERT_TRUE(wait_until([&] { return backend_.ready == 1; }));
  // Well past the delay, and the stand-in has said it is visible.
  EXPECT_FALSE(wait_until([&] { return !window_.running(); }, std::chrono::milliseconds(500)));
  EXPECT_EQ(backend_.released, 0);
}

// A delay of none (windowReleaseMinutes 0): the hidden window keeps its
// process, and a delay set while it is hidden lets it go without another
// show.
TEST_F(WindowProcessTest, AHiddenWindowIsKeptWithoutADelayAndReleasedOnceOneIsSet) {
  window_.set_release_delay(std::chrono::milliseconds(50));
  window_.set_release_delay(std::nullopt);
  window_.present();
  ASSERT_TRUE(wait_until([&] { return backend_.ready == 1; }));
  window_.hide();
  // Well past the delay set first, and the stand-in has said it is hidden.
  EXPECT_FALSE(wait_until([&] { return !window_.running(); }, std::chrono::milliseconds(500)));
  EXPECT_EQ(backend_.released, 0);
  EXPECT_FALSE(window_.is_visible());

  window_.set_release_delay(std::chrono::milliseconds(50));
  ASSERT_TRUE(wait_until([&] { return !window_.running(); }));
  EXPECT_EQ(backend_.released, 1);
  EXPECT_EQ(received_types().back(), "release");
}

// The delay taken away while the release timer runs: the window stays.
TEST_F(WindowProcessTest, ADelayTakenAwayWhileHiddenKeepsTheWindow) {
  window_.set_release_delay(std::chrono::milliseconds(300));
  window_.present();
  ASSERT_TRUE(wait_until([&] { return backend_.ready == 1; }));
  window_.hide();  // starts the release timer
  window_.set_release_delay(std::nullopt);
  EXPECT_FALSE(wait_until([&] { return !window_.running(); }, std::chrono::milliseconds(800)));
  EXPECT_EQ(backend_.released, 0);
}

TEST_F(WindowProcessTest, AProcessThatDiesWhileShownIsStartedAgainAFewTimesOnly) {
  ::setenv("SHIYE_STANDIN_MODE", "crash", 1);
  window_.present();
  ASSERT_TRUE(wait_until([&] {
    int presents = 0;
    for (const std::string& type : received_types()) {
      presents += type == "present" ? 1 : 0;
    }
    return presents == 3 && !window_.running();
  }));
  EXPECT_FALSE(window_.is_visible());
  EXPECT_EQ(backend_.released, 3) << "events held after each end";
}

TEST_F(WindowProcessTest, TheWindowProgramIsToldTheJournalsImagesFolder) {
  // The page's pictures are served by the window program from this folder
  // and no other; it learns it when it starts.
  const std::string args_path = dir_.file("standin.args");
  ::setenv("SHIYE_STANDIN_ARGS", args_path.c_str(), 1);
  window_.set_data_dir(dir_.file("data"));
  window_.present();
  ASSERT_TRUE(wait_until([&] { return backend_.ready == 1; }));
  ::unsetenv("SHIYE_STANDIN_ARGS");
  std::vector<std::string> arguments;
  std::ifstream in(args_path);
  for (std::string line; std::getline(in, line);) {
    arguments.push_back(line);
  }
  ASSERT_EQ(arguments.size(), 4u);
  EXPECT_EQ(arguments[0], "--link");
  EXPECT_EQ(arguments[2], "--images");
  EXPECT_EQ(arguments[3], dir_.file("data") + "/images");
}

TEST_F(WindowProcessTest, ShellOperationsAnswerTheTraysOwnFacts) {
  window_.set_data_dir("/home/u/.config/com.shiye.desktop");
  window_.set_hotkey_path([] { return std::string("X11 全局快捷键"); });
  EXPECT_EQ(*window_.shell_op("dataDir"), json("/home/u/.config/com.shiye.desktop"));
  EXPECT_EQ(*window_.shell_op("hotkeyPath"), json("X11 全局快捷键"));
  EXPECT_EQ(*window_.shell_op("takePageState"), json(nullptr)) << "nothing kept yet";
  const auto refused = window_.shell_op("setSize");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "不允许的窗口操作: setSize");
  for (const char* op : {"dataDir", "hotkeyPath", "takePageState"}) {
    EXPECT_TRUE(answered_by_tray(op)) << op;
  }
  EXPECT_FALSE(answered_by_tray("setSize"));
}

// The link's framing with a peer that is this test: what arrives whole, in
// pieces, and what closes the link.
// A key to the stand-in's field, as typed.
void press(const StandInWindow* stand_in, int key, const QString& text = {}) {
  auto* field = stand_in->findChild<QLineEdit*>();
  QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier, text);
  QApplication::sendEvent(field, &down);
}

class StandInFlowTest : public WindowProcessTest {
 protected:
  void SetUp() override {
    WindowProcessTest::SetUp();
    ::setenv("SHIYE_STANDIN_STATE",
             R"({"version":1,"parts":{"frame":{"view":"search"},"search":{"query":"kept"}}})", 1);
    window_.use_stand_in(
        {[] { return false; }, [this](const TypedAhead& t) { typed_.push_back(t); }});
    window_.set_release_delay(std::chrono::milliseconds(50));
    // The first show has no stand-in to speak of; the cold ones after a release do.
    ASSERT_NO_FATAL_FAILURE(show_then_release(1));
  }

  std::size_t presents() const {
    const auto types = received_types();
    return static_cast<std::size_t>(std::count(types.begin(), types.end(), "present"));
  }

  std::vector<TypedAhead> typed_;
};

// The stand-in is up at once with the query left on the page; what is typed
// goes to the page once its window has been shown beneath, but not while an
// input method still composes.
TEST_F(StandInFlowTest, WhatIsTypedReachesThePageOnceAndOnlyWhenCommitted) {
  window_.set_composition_patience(std::chrono::minutes(1));
  const std::size_t presents_before = presents();
  window_.present();
  const StandInWindow* stand_in = window_.stand_in();
  ASSERT_NE(stand_in, nullptr) << "a window on screen before the process runs";
  EXPECT_TRUE(window_.is_visible());
  EXPECT_EQ(stand_in->findChild<QLineEdit*>()->selectedText(), QStringLiteral("kept"));
  press(stand_in, Qt::Key_Q, QStringLiteral("q"));
  QInputMethodEvent preedit(QStringLiteral("ni"), {});
  QApplication::sendEvent(stand_in->findChild<QLineEdit*>(), &preedit);

  ASSERT_TRUE(wait_until([&] { return backend_.ready == 2; }));
  // Shown beneath, then held: half a word is not handed over.
  EXPECT_FALSE(
      wait_until([&] { return window_.stand_in() == nullptr; }, std::chrono::milliseconds(800)));
  EXPECT_TRUE(typed_.empty());
  EXPECT_EQ(presents(), presents_before);

  QInputMethodEvent commit;
  commit.setCommitString(QStringLiteral("你"));
  QApplication::sendEvent(stand_in->findChild<QLineEdit*>(), &commit);
  ASSERT_TRUE(wait_until([&] { return window_.stand_in() == nullptr; }));
  EXPECT_EQ(typed_, (std::vector<TypedAhead>{{"q你", 2, false}}));
  EXPECT_TRUE(wait_until([&] { return presents() == presents_before + 1; }))
      << "the real window takes the keyboard";
  EXPECT_TRUE(window_.is_visible());
}

// An input method that keeps the last letter composed until the next key:
// once it has been still for a moment, what it composed is committed and
// handed over.
TEST_F(StandInFlowTest, ACompositionLeftStandingIsCommittedAndHandedOver) {
  window_.set_composition_patience(std::chrono::milliseconds(300));
  window_.present();
  const StandInWindow* stand_in = window_.stand_in();
  ASSERT_NE(stand_in, nullptr);
  press(stand_in, Qt::Key_C, QStringLiteral("c"));
  QInputMethodEvent preedit(QStringLiteral("é"), {});
  QApplication::sendEvent(stand_in->findChild<QLineEdit*>(), &preedit);
  ASSERT_TRUE(wait_until([&] { return window_.stand_in() == nullptr; }));
  EXPECT_EQ(typed_, (std::vector<TypedAhead>{{"cé", 2, false}}));
}

// Nothing typed: the page keeps what it restored. Escape: hidden, and the
// window started behind the stand-in never comes up.
TEST_F(StandInFlowTest, NothingTypedSendsNothingAndEscapeHidesForGood) {
  window_.present();
  ASSERT_TRUE(wait_until([&] { return backend_.ready == 2 && window_.stand_in() == nullptr; }));
  EXPECT_TRUE(typed_.empty()) << "the kept query alone is not typed ahead";
  window_.hide();
  ASSERT_TRUE(wait_until([&] { return !window_.running(); }));

  const std::size_t presents_before = presents();
  window_.present();
  ASSERT_NE(window_.stand_in(), nullptr);
  press(window_.stand_in(), Qt::Key_A, QStringLiteral("a"));
  press(window_.stand_in(), Qt::Key_Escape);
  EXPECT_EQ(window_.stand_in(), nullptr);
  EXPECT_FALSE(window_.is_visible());
  ASSERT_TRUE(wait_until([&] { return backend_.ready == 3; }));
  EXPECT_FALSE(wait_until([&] { return window_.is_visible(); }, std::chrono::milliseconds(500)));
  EXPECT_TRUE(typed_.empty());
  EXPECT_EQ(presents(), presents_before);
}

// The window is presented while the stand-in keeps the keyboard: keys typed
// before the window reports having it still reach the page, and a window
// that never reports it does not keep the stand-in up.
TEST_F(StandInFlowTest, KeysTypedWhileTheWindowTakesTheKeyboardAreHandedOver) {
  window_.set_hand_over_patience(std::chrono::milliseconds(300));
  window_.hide();
  ASSERT_TRUE(wait_until([&] { return !window_.running(); }));
  ::setenv("SHIYE_STANDIN_MODE", "inactive", 1);
  const std::size_t presents_before = presents();
  window_.present();
  ASSERT_NE(window_.stand_in(), nullptr);
  press(window_.stand_in(), Qt::Key_A, QStringLiteral("a"));
  ASSERT_TRUE(wait_until([&] { return presents() == presents_before + 1; }))
      << "the window is presented beneath the stand-in";
  const StandInWindow* stand_in = window_.stand_in();
  ASSERT_NE(stand_in, nullptr) << "the stand-in keeps the keyboard meanwhile";
  press(stand_in, Qt::Key_B, QStringLiteral("b"));
  ASSERT_TRUE(wait_until([&] { return window_.stand_in() == nullptr; }));
  EXPECT_EQ(typed_, (std::vector<TypedAhead>{{"ab", 2, false}}));
  EXPECT_TRUE(window_.is_visible());
}

// A key, or an input method's text, that reached the window shown beneath
// the stand-in is the stand-in's, handed over with the rest.
TEST_F(StandInFlowTest, WhatReachedTheWindowBeneathIsHandedOver) {
  const struct {
    const char* mode;
    TypedAhead handed;
  } cases[] = {
      {"key-beneath", {"az", 2, false}},
      {"commit-beneath", {"a拾页", 3, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    typed_.clear();
    window_.hide();
    ASSERT_TRUE(wait_until([&] { return !window_.running(); }));
    ::setenv("SHIYE_STANDIN_MODE", c.mode, 1);
    window_.present();
    ASSERT_NE(window_.stand_in(), nullptr);
    press(window_.stand_in(), Qt::Key_A, QStringLiteral("a"));
    ASSERT_TRUE(wait_until([&] { return window_.stand_in() == nullptr; }));
    EXPECT_EQ(typed_, (std::vector<TypedAhead>{c.handed}));
  }
}

TEST(WindowLinkTest, FramesArriveWholeAndBrokenOnesCloseTheLink) {
  struct Case {
    const char* name;
    std::vector<QByteArray> writes;
    std::vector<json> delivered;
    bool closes;
  };
  const auto frame = [](const std::string& text) {
    QByteArray bytes(4, '\0');
    const auto n = static_cast<std::uint32_t>(text.size());
    bytes[0] = static_cast<char>(n >> 24);
    bytes[1] = static_cast<char>(n >> 16);
    bytes[2] = static_cast<char>(n >> 8);
    bytes[3] = static_cast<char>(n);
    return bytes + QByteArray::fromStdString(text);
  };
  const QByteArray one = frame(R"({"t":"ready"})");
  std::vector<QByteArray> byte_by_byte;
  for (char c : one + frame(R"({"t":"lost","why":"崩溃"})")) {
    byte_by_byte.emplace_back(1, c);
  }
  const Case cases[] = {
      {"two in one write", {one + one}, {json{{"t", "ready"}}, json{{"t", "ready"}}}, false},
      {"byte by byte",
       byte_by_byte,
       {json{{"t", "ready"}}, json{{"t", "lost"}, {"why", "崩溃"}}},
       false},
      {"length past the limit", {QByteArray("\x7f\xff\xff\xff", 4)}, {}, true},
      {"not JSON", {frame("{not json")}, {}, true},
      {"JSON but not an object", {frame("[1,2]")}, {}, true},
  };
  for (const Case& c : cases) {
    auto pair = make_socket_pair();
    ASSERT_TRUE(pair.ok()) << pair.error();
    std::vector<json> got;
    bool closed = false;
    WindowLink link(
        pair->first, [&](const json& message) { got.push_back(message); }, [&] { closed = true; });
    for (const QByteArray& bytes : c.writes) {
      ASSERT_EQ(::write(pair->second, bytes.constData(), bytes.size()), bytes.size()) << c.name;
    }
    wait_until([&] { return closed || got.size() >= c.delivered.size(); },
               std::chrono::seconds(10));
    if (c.closes) {
      EXPECT_TRUE(wait_until([&] { return closed; }, std::chrono::seconds(10))) << c.name;
    }
    EXPECT_EQ(got, c.delivered) << c.name;
    EXPECT_EQ(closed, c.closes) << c.name;
    EXPECT_EQ(link.is_open(), !c.closes) << c.name;
    ::close(pair->second);
  }
}

}  // namespace
}  // namespace shiye::desktop
