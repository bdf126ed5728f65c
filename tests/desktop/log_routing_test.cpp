/*
 * Runs a table of Qt message types, categories and texts through qt_message_level and compares the
 * spdlog level that comes back for each.
 */
#include <gtest/gtest.h>

#include <QString>

#include "shared/log_routing.h"

namespace shiye::desktop {
namespace {

TEST(LogRoutingTest, EngineStartUpDumpAndRoutineLinesAreDebugDetail) {
  using spdlog::level::level_enum;
  // The row that stays warn has the same type and category as two of the debug rows, so only the
  // text can tell them apart. The fatal row reuses a category and a text that are debug detail
  // elsewhere and still expects critical: the type wins. The debug row passes a null category,
  // which the function has to accept.
  struct Case {
    const char* name;
    QtMsgType type;
    const char* category;
    const char* text;
    level_enum level;
  } cases[] = {
      {"engine context dump", QtInfoMsg, "qt.webenginecontext",
       "\n\nGL Type: disabled\nInit Parameters:\n  *  no-sandbox", level_enum::debug},
      {"sandbox switch", QtWarningMsg, "default", "Sandboxing disabled by user.",
       level_enum::debug},
      {"no graphics backend", QtWarningMsg, "default", "No suitable graphics backend found",
       level_enum::debug},
      {"software rendering", QtWarningMsg, "qt.qpa.gl",
       "QXcbIntegration: Cannot create platform OpenGL context, neither GLX nor EGL are enabled",
       level_enum::debug},
      {"another warning stays", QtWarningMsg, "default", "Render process exited", level_enum::warn},
      {"critical", QtCriticalMsg, "qt.network", "socket failed", level_enum::err},
      {"info", QtInfoMsg, "default", "hello", level_enum::info},
      {"debug", QtDebugMsg, nullptr, "detail", level_enum::debug},
      {"fatal always counts", QtFatalMsg, "qt.webenginecontext",
       "No suitable graphics backend found", level_enum::critical},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(qt_message_level(c.type, c.category, QString::fromUtf8(c.text)), c.level) << c.name;
  }
}

}  // namespace
}  // namespace shiye::desktop
