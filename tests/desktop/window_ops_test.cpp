#include <gtest/gtest.h>

#include <QWidget>

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "window/window_controller.h"

namespace shiye::desktop {
namespace {

using nlohmann::json;

// A plain widget standing in for the module's window.
class PlainHost final : public MainWindowHost {
 public:
  QWidget* widget() override { return &widget_; }
  void deliver_event(const QString&, const QString&) override {}
  void focus_page() override {}
  void refocus_page() override {}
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
    ASSERT_FALSE(result.ok()) << c.name;
    EXPECT_EQ(result.error(), c.error) << c.name;
  }
}

TEST_F(WindowOpsTest, SizesAndQueriesWork) {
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
  QWidget* w = controller_.host()->widget();
  const QPoint before = w->pos();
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

}  // namespace
}  // namespace shiye::desktop
