/*
 * Checks the window operations a page may ask for, calling a WindowController directly with JSON
 * arguments and no real page. Operations that can finish at once go through page_op, which returns
 * the reply; pickFolder goes through answer_page_op, which takes a callback because a person has
 * to choose first. Most folder tests put a function in place of the dialog, and the last one lets
 * the real Qt dialog open and operates it from a timer. Each test gets its own controller and host
 * widget, so sizes and choosers do not carry over.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "desktop_support.h"
#include "window/window_controller.h"

namespace shiye::desktop {
namespace {

using nlohmann::json;

// A plain widget standing in for the module's window.
class PlainHost final : public MainWindowHost {
 public:
  // The widget is a member, so this pointer is good only while the host lives; the controller
  // takes ownership of the host in the fixture.
  QWidget* widget() override { return &widget_; }
  void deliver_event(const QString&, const QString&) override {}
  void focus_page() override {}
  void refocus_page() override {}
  // Calls `done` before returning, with no state, so a caller waiting for the page's answer is
  // never left hanging.
  void keep_page_state(std::function<void(std::optional<std::string>)> done) override {
    done(std::nullopt);
  }

 private:
  QWidget widget_;
};

class WindowOpsTest : public ::testing::Test {
 protected:
  WindowOpsTest() : controller_(nullptr) { controller_.adopt_host(std::make_unique<PlainHost>()); }
  WindowController controller_;
};

// Crosses 18 operations with 11 argument values. Only setSize and setPosition read their arguments
// and must refuse these; the others must succeed whatever they are given.
TEST_F(WindowOpsTest, WronglyTypedArgumentsAreErrorRepliesForEveryOperation) {
  const char* ops[] = {"version",       "isMaximized", "isVisible",    "scaleFactor", "innerSize",
                       "outerPosition", "center",      "close",        "hide",        "maximize",
                       "unmaximize",    "minimize",    "unminimize",   "show",        "setFocus",
                       "setSize",       "setPosition", "startDragging"};
  const json wrong[] = {
      nullptr,
      json::array({1, 2}),
      "text",
      42,
      json{{"width", "800"}, {"height", 600}},
      json{{"width", 800}, {"height", 600}, {"unit", 5}},
      json{{"width", 800}, {"height", 600}, {"unit", json::array()}},
      json{{"width", 800}, {"height", 600}, {"unit", "inches"}},
      json{{"x", true}, {"y", 1}},
      json{{"x", 1}, {"y", json::object()}},
      json{{"x", 1e300}, {"y", 1}},
  };
  for (const char* op : ops) {
    for (const json& args : wrong) {
      // Starts as a failure, so if page_op throws, the checks below see "not run" and not a stale
      // success.
      Result<json> result = fail("not run");
      EXPECT_NO_THROW(result = controller_.page_op(op, args)) << op << " " << args.dump();
      const bool takes_arguments = std::string(op) == "setSize" || std::string(op) == "setPosition";
      if (takes_arguments) {
        // No combination above is a valid size and position at once.
        const bool valid_size = std::string(op) == "setSize" && args.is_object() &&
                                args.value("width", json()).is_number() &&
                                args.value("height", json()).is_number() && !args.contains("unit");
        if (!valid_size) {
          EXPECT_FALSE(result.ok()) << op << " " << args.dump();
        }
      } else {
        EXPECT_TRUE(result.ok()) << op << " ignores its arguments: " << args.dump();
      }
    }
  }
}

// Compares the whole message, so the parameter named in it counts too: a missing y must be
// reported as y, and an x of 1e7 as out of range, not as missing.
TEST_F(WindowOpsTest, ArgumentErrorsNameTheProblem) {
  struct Case {
    const char* name;
    const char* op;
    json args;
    std::string error;
  } cases[] = {
      {"not an object", "setSize", json::array(), "窗口操作参数应为对象"},
      {"width as text", "setSize", json{{"width", "1"}, {"height", 600}},
       "窗口操作缺少数值参数 width"},
      {"unit as number", "setSize", json{{"width", 800}, {"height", 600}, {"unit", 1}},
       "窗口操作参数 unit 应为 \"logical\" 或 \"physical\""},
      {"y missing", "setPosition", json{{"x", 1}}, "窗口操作缺少数值参数 y"},
      {"x too large", "setPosition", json{{"x", 1e7}, {"y", 0}}, "窗口操作参数超出范围 x"},
      {"not allowed", "setAlwaysOnTop", json::object(), "不允许的窗口操作: setAlwaysOnTop"},
  };
  for (const auto& c : cases) {
    const auto result = controller_.page_op(c.op, c.args);
    // Stops here on an unexpected success, because error() is read from the reply next.
    ASSERT_FALSE(result.ok()) << c.name;
    EXPECT_EQ(result.error(), c.error) << c.name;
  }
}

TEST_F(WindowOpsTest, SizesAndQueriesWork) {
  // The unit may be left out, as here, or named, as in the next call. A request for 100 by 100 is
  // answered with success, and the limit shows only in the size read back.
  ASSERT_TRUE(controller_.page_op("setSize", json{{"width", 900}, {"height", 650}}).ok());
  ASSERT_TRUE(
      controller_.page_op("setSize", json{{"width", 100}, {"height", 100}, {"unit", "physical"}})
          .ok());
  const auto size = controller_.page_op("innerSize", nullptr);
  ASSERT_TRUE(size.ok());
  EXPECT_GE((*size)["width"].get<int>(), kMinWidth) << "never below the minimum";
  EXPECT_EQ(*controller_.page_op("version", nullptr), json(SHIYE_VERSION));
}

// On Wayland the compositor places windows: moves are not asked for, the
// position is unknown to the page, and the size still follows it.
TEST_F(WindowOpsTest, WhereTheCompositorPlacesWindowsThePositionIsLeftAlone) {
  controller_.set_placeable(false);
  // Borrowed from the host, which the controller owns; it stays valid because the test adopts no
  // other host.
  QWidget* w = controller_.host()->widget();
  const QPoint before = w->pos();
  // The page is told the move succeeded although nothing moved, so a page that always centres or
  // places its window gets no error here.
  EXPECT_TRUE(controller_.page_op("setPosition", json{{"x", 321}, {"y", 123}}).ok());
  EXPECT_TRUE(controller_.page_op("center", nullptr).ok());
  EXPECT_EQ(w->pos(), before);
  const auto position = controller_.page_op("outerPosition", nullptr);
  ASSERT_TRUE(position.ok());
  EXPECT_EQ(*position, json(nullptr)) << "unknown";
  ASSERT_TRUE(controller_.page_op("setSize", json{{"width", 900}, {"height", 650}}).ok());
  EXPECT_EQ(w->size(), QSize(900, 650));
  // A position saved in an X11 session is not applied either.
  WindowState saved;
  saved.x = 40;
  saved.y = 50;
  controller_.apply_saved_state(saved);
  EXPECT_EQ(w->pos(), before);
}

// Asks for a folder as the page does; the reply once it has come.
std::optional<Result<json>> pick(WindowController& controller, const json& args) {
  std::optional<Result<json>> reply;
  controller.answer_page_op("pickFolder", args,
                            [&reply](Result<json> result) { reply.emplace(std::move(result)); });
  // An early error is let through, since a request may be refused inside the call; only an early
  // success would mean that the dialog had already run.
  EXPECT_FALSE(reply.has_value() && reply->ok())
      << "the dialog is opened from the event loop, not inside the page's call";
  // The result of the wait is not checked here: a reply that never comes is returned as an empty
  // optional, which the callers test for.
  testing::wait_until([&] { return reply.has_value(); });
  return reply;
}

TEST_F(WindowOpsTest, PickFolderOpensAtTheFolderAskedAndAnswersTheChoiceOrNull) {
  QTemporaryDir base;
  ASSERT_TRUE(base.isValid());
  ASSERT_TRUE(QDir(base.path()).mkpath(QStringLiteral("年报/2026")));
  const QString folder = base.path() + QStringLiteral("/年报");
  const std::string nested = (folder + QStringLiteral("/2026")).toStdString();
  // The choice is normalised before it is sent: "年报/./2026/../2026" comes back as "年报/2026", and
  // "rel" as an absolute path under the current directory. A cancelled dialog gives null, which is
  // a successful reply and not an error. A missing, null, empty or vanished path makes the dialog
  // start at the home folder.
  struct Case {
    const char* name;
    json args;
    QString start;   // where the dialog opens
    QString chosen;  // what the person picks ("" = cancel)
    json reply;
  } cases[] = {
      {"an existing folder", json{{"path", folder.toStdString()}}, folder,
       folder + QStringLiteral("/./2026/../2026"), json(nested)},
      {"empty: the home folder", json{{"path", ""}}, QDir::homePath(), QString(), json(nullptr)},
      {"no path", json::object(), QDir::homePath(), folder, json(folder.toStdString())},
      {"null path", json{{"path", nullptr}}, QDir::homePath(), QString(), json(nullptr)},
      {"a folder that is gone",
       json{{"path", (base.path() + QStringLiteral("/gone")).toStdString()}}, QDir::homePath(),
       folder, json(folder.toStdString())},
      {"a relative choice", json{{"path", ""}}, QDir::homePath(), QStringLiteral("rel"),
       json(QDir::current().absoluteFilePath(QStringLiteral("rel")).toStdString())},
  };
  for (const auto& c : cases) {
    QWidget* parent = nullptr;
    QString start;
    int asked = 0;
    // Holds this round's locals by reference, so every round installs its own before asking.
    controller_.set_choose_folder([&](QWidget* p, const QString& s) {
      ++asked;
      parent = p;
      start = s;
      return c.chosen;
    });
    const auto reply = pick(controller_, c.args);
    ASSERT_TRUE(reply.has_value()) << c.name;
    ASSERT_TRUE(reply->ok()) << c.name << ": " << reply->error();
    // The first star opens the optional, the second the Result inside it.
    EXPECT_EQ(**reply, c.reply) << c.name;
    EXPECT_EQ(asked, 1) << c.name;
    EXPECT_EQ(parent, controller_.host()->widget()) << c.name << ": above the main window";
    EXPECT_EQ(start, c.start) << c.name;
  }
}

TEST_F(WindowOpsTest, PickFolderRefusesWrongArgumentsAndASecondDialog) {
  int asked = 0;
  std::optional<Result<json>> second;
  // Asks again from inside the chooser, the one moment when the first request is certain to be
  // unfinished.
  controller_.set_choose_folder([&](QWidget*, const QString&) {
    ++asked;
    // The page asks again while the dialog is open.
    controller_.answer_page_op("pickFolder", json{{"path", ""}}, [&second](Result<json> result) {
      second.emplace(std::move(result));
    });
    return QStringLiteral("/tmp");
  });
  // Null in place of the whole argument object is refused, whereas a null "path" inside an object
  // is accepted, as the test above shows.
  struct Case {
    json args;
    std::string error;
  } cases[] = {
      {json{{"path", 5}}, "窗口操作参数 path 应为文本"},
      {json{{"path", json::array()}}, "窗口操作参数 path 应为文本"},
      {json::array({"/tmp"}), "窗口操作参数应为对象"},
      {"/tmp", "窗口操作参数应为对象"},
      {nullptr, "窗口操作参数应为对象"},
  };
  for (const auto& c : cases) {
    std::optional<Result<json>> reply;
    controller_.answer_page_op("pickFolder", c.args,
                               [&reply](Result<json> result) { reply.emplace(std::move(result)); });
    // Checked without running the event loop: bad arguments are answered during the call itself,
    // before a dialog is scheduled.
    ASSERT_TRUE(reply.has_value()) << c.args.dump() << ": refused at once";
    ASSERT_FALSE(reply->ok()) << c.args.dump();
    EXPECT_EQ(reply->error(), c.error) << c.args.dump();
  }
  EXPECT_EQ(asked, 0);

  const auto first = pick(controller_, json{{"path", ""}});
  ASSERT_TRUE(first.has_value() && first->ok());
  EXPECT_EQ(**first, json("/tmp"));
  ASSERT_TRUE(second.has_value());
  ASSERT_FALSE(second->ok());
  EXPECT_EQ(second->error(), "文件夹选择窗口已打开");
  // Still 1: the nested request was turned down without reaching the chooser, which would
  // otherwise have called itself again.
  EXPECT_EQ(asked, 1);

  // Once closed, the dialog may be opened again.
  ASSERT_TRUE(pick(controller_, json{{"path", ""}}).value().ok());
  EXPECT_EQ(asked, 2);

  // Without its answer the synchronous path refuses the operation.
  EXPECT_FALSE(controller_.page_op("pickFolder", json{{"path", ""}}).ok());
}

// Qt's own folder dialog, as the window program opens it: modal, the
// window's transient (the window manager keeps it above the window), at the
// folder asked for; the folder accepted in it is the reply.
TEST_F(WindowOpsTest, PickFolderShowsTheFolderDialogAboveTheWindow) {
  QWidget* window = controller_.host()->widget();
  // Shown first so that the widget has a native window; windowHandle() could be null before that,
  // and the transient parent is compared with it below.
  window->show();
  QTemporaryDir base;
  ASSERT_TRUE(base.isValid());
  ASSERT_TRUE(QDir(base.path()).mkpath(QStringLiteral("同步")));
  const QString target = base.path() + QStringLiteral("/同步");

  bool seen = false;
  bool modal = false;
  bool transient = false;
  QWidget* parent = nullptr;
  QString opened_at;
  // The modal dialog keeps control inside pick() until it closes, so the test can act on it only
  // from a timer that fires in the dialog's own event loop.
  QTimer look;
  look.setInterval(10);
  QObject::connect(&look, &QTimer::timeout, [&] {
    auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    // Not up yet: the timer keeps running and looks again 10 ms later.
    if (dialog == nullptr || !dialog->isVisible()) {
      return;
    }
    // Stopped before the dialog is touched, so that no later tick handles it a second time.
    look.stop();
    seen = true;
    // Everything is copied out before accept(), since the dialog may no longer exist once pick()
    // returns.
    modal = dialog->isModal();
    parent = dialog->parentWidget();
    transient = dialog->windowHandle() != nullptr &&
                dialog->windowHandle()->transientParent() == window->windowHandle();
    opened_at = dialog->directory().absolutePath();
    dialog->selectFile(target);
    // QFileDialog's own accept (protected there), through QDialog's slot.
    QDialog* as_dialog = dialog;
    as_dialog->accept();
    if (dialog->isVisible()) {
      as_dialog->reject();  // never left open: the test reports it instead
    }
  });
  look.start();
  const auto reply = pick(controller_, json{{"path", base.path().toStdString()}});
  // Covers the case where no dialog was ever seen and the timer is still running.
  look.stop();
  // Comes first because the values below keep their initial false or null if the timer never found
  // a dialog.
  ASSERT_TRUE(seen);
  EXPECT_TRUE(modal);
  EXPECT_EQ(parent, window);
  EXPECT_TRUE(transient);
  EXPECT_EQ(opened_at, base.path());
  ASSERT_TRUE(reply.has_value() && reply->ok());
  EXPECT_EQ(**reply, json(target.toStdString()));
}

}  // namespace
}  // namespace shiye::desktop
