/*
 * Drives a tray's menu and tooltip through its public calls and reads the outcome back from the
 * live QAction objects. The callbacks given to the tray write into a record the test keeps, so
 * triggering a row shows up there. One tray goes through unpaused, paused, unpaused again and then
 * a sync failure, so each step starts from the state the last one left.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QPixmap>

#include <optional>
#include <vector>

#include "tray/tray.h"

namespace shiye::desktop {
namespace {

struct Calls {
  std::vector<std::optional<int>> paused;
  int resumed = 0;
};

// The lambdas hold `calls` by reference, so it has to outlive the tray; the test declares it first
// for that reason.
Tray::Actions actions_for(Calls& calls) {
  return Tray::Actions{
      [](const char*) {},
      [] {},
      [&calls](std::optional<int> minutes) { calls.paused.push_back(minutes); },
      [&calls] { ++calls.resumed; },
  };
}

// Compares whole labels among the menu's direct actions, so a row inside a submenu is not found;
// null when nothing matches.
QAction* row(QMenu& menu, const QString& label) {
  for (QAction* action : menu.actions()) {
    if (action->text() == label) {
      return action;
    }
  }
  return nullptr;
}

TEST(TrayTest, PauseRowsFollowThePauseAndTheTooltipSaysSo) {
  QPixmap image(16, 16);
  image.fill(Qt::yellow);
  Calls calls;
  Tray tray(QIcon(image), actions_for(calls));
  QAction* pause = row(tray.menu(), QStringLiteral("暂停记录剪贴板"));
  QAction* resume = row(tray.menu(), QStringLiteral("恢复记录"));
  ASSERT_NE(pause, nullptr);
  ASSERT_NE(resume, nullptr);
  ASSERT_NE(pause->menu(), nullptr);
  EXPECT_TRUE(pause->isVisible());
  EXPECT_FALSE(resume->isVisible());
  EXPECT_EQ(tray.tool_tip(), QStringLiteral("拾页 - 个人信息搜索和蒸馏工具 v1.0"));

  QStringList durations;
  for (QAction* duration : pause->menu()->actions()) {
    durations << duration->text();
    duration->trigger();
  }
  EXPECT_EQ(durations, (QStringList{"15 分钟", "1 小时", "直到恢复"}));
  // "1 小时" arrives as 60 minutes, and the row without an end arrives as nullopt.
  EXPECT_EQ(calls.paused, (std::vector<std::optional<int>>{15, 60, std::nullopt}));

  tray.set_capture_paused(true);
  EXPECT_FALSE(pause->isVisible());
  EXPECT_TRUE(resume->isVisible());
  EXPECT_EQ(tray.tool_tip(), QStringLiteral("拾页 — 已暂停"));
  resume->trigger();
  EXPECT_EQ(calls.resumed, 1);

  tray.set_capture_paused(false);
  EXPECT_TRUE(pause->isVisible());
  EXPECT_FALSE(resume->isVisible());
  EXPECT_EQ(tray.tool_tip(), QStringLiteral("拾页 - 个人信息搜索和蒸馏工具 v1.0"));

  // A sync failure is told in the tooltip beside the pause, until it ends.
  tray.set_sync_problem(QStringLiteral("同步文件夹不存在或未挂载：/media/u"));
  EXPECT_EQ(tray.tool_tip(), QStringLiteral("拾页 - 个人信息搜索和蒸馏工具 v1.0\n同步失败："
                                            "同步文件夹不存在或未挂载：/media/u"));
  tray.set_capture_paused(true);
  EXPECT_EQ(tray.tool_tip(),
            QStringLiteral("拾页 — 已暂停\n同步失败：同步文件夹不存在或未挂载：/media/u"));
  tray.set_sync_problem(QString());
  EXPECT_EQ(tray.tool_tip(), QStringLiteral("拾页 — 已暂停"));
}

}  // namespace
}  // namespace shiye::desktop
