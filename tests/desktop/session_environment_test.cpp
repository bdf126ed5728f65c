/*
 * Checks the decisions made about the display before Qt starts, each with a table of cases.
 * display_problem says why no display can be used, has_wayland_plugin looks for the plugin in a
 * folder, and choose_platform picks the Qt platform. The first and last take the session as a
 * plain SessionEnvironment value, so no display is needed; the plugin search runs on real
 * temporary folders.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <QTemporaryDir>

#include "tray/session_environment.h"

namespace shiye::desktop {
namespace {

TEST(SessionEnvironmentTest, DisplayProblemNamesWhatIsMissing) {
  // The session's values stand in this order: QT_QPA_PLATFORM, DISPLAY, WAYLAND_DISPLAY, and
  // whether the Wayland plugin is there.
  struct Case {
    const char* name;
    SessionEnvironment session;
    std::string problem;  // empty: Qt can be started
  } cases[] = {
      {"nothing at all", {}, "拾页无法启动: 找不到图形显示（DISPLAY 和 WAYLAND_DISPLAY 都未设置）"},
      {"X11", {"", ":0", "", false}, ""},
      {"X11 named by QT_QPA_PLATFORM", {"xcb", ":0", "", false}, ""},
      {"Wayland with its plugin", {"", "", "wayland-0", true}, ""},
      {"Wayland with XWayland", {"", ":0", "wayland-0", false}, ""},
      {"Wayland without plugin or XWayland",
       {"", "", "wayland-0", false},
       "拾页无法启动: 只有 Wayland 显示（WAYLAND_DISPLAY），但没有 Qt 的 Wayland 平台插件，"
       "也没有 XWayland（DISPLAY）"},
      {"xcb asked for on Wayland alone",
       {"xcb", "", "wayland-0", true},
       "拾页无法启动: QT_QPA_PLATFORM=xcb 与当前的图形显示不符"},
      {"offscreen needs no display", {"offscreen", "", "", false}, ""},
      {"a fallback list", {"wayland;xcb", ":0", "", false}, ""},
  };
  for (const auto& c : cases) {
    // No problem comes back as an empty optional, which value_or turns into the table's empty
    // string.
    EXPECT_EQ(display_problem(c.session).value_or(""), c.problem) << c.name;
  }
}

TEST(SessionEnvironmentTest, WaylandPluginIsFoundAmongThePlatformPlugins) {
  // The whole file name counts: the .bak copy fails at its end, the "old" copy at its start, and a
  // folder with the right name is not a plugin.
  struct Case {
    const char* name;
    std::vector<std::string> files;
    std::vector<std::string> folders;
    bool found;
  } cases[] = {
      {"no plugins", {}, {}, false},
      {"X11 only", {"libqxcb.so", "libqoffscreen.so"}, {}, false},
      {"Wayland with EGL", {"libqxcb.so", "libqwayland-egl.so"}, {}, true},
      {"generic Wayland", {"libqwayland-generic.so"}, {}, true},
      {"a copy left beside", {"libqwayland-egl.so.bak", "oldlibqwayland-egl.so"}, {}, false},
      {"a folder of that name", {}, {"libqwayland-egl.so"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QTemporaryDir dir;
    const std::filesystem::path root = dir.path().toStdString();
    for (const auto& file : c.files)
      std::ofstream(root / file) << "plugin";
    for (const auto& folder : c.folders)
      std::filesystem::create_directory(root / folder);
    EXPECT_EQ(has_wayland_plugin(root), c.found);
  }
  // A missing folder means no plugin and must not throw.
  EXPECT_FALSE(has_wayland_plugin("/nonexistent/platforms"));
}

TEST(SessionEnvironmentTest, PlatformIsChosenFromTheSession) {
  // Reachability is passed apart from the session because DISPLAY may be set while nothing
  // answers: the same session gives xcb when X11 is reachable and wayland when it is not.
  struct Case {
    const char* name;
    SessionEnvironment session;
    bool x11_reachable;
    std::string platform;  // empty: QT_QPA_PLATFORM left as it is
  } cases[] = {
      {"X11", {"", ":0", "", false}, true, "xcb"},
      {"Wayland with XWayland", {"", ":0", "wayland-0", true}, true, "xcb"},
      {"Wayland whose XWayland does not answer", {"", ":0", "wayland-0", true}, false, "wayland"},
      {"Wayland alone", {"", "", "wayland-0", true}, false, "wayland"},
      {"the person's choice", {"wayland", ":0", "wayland-0", true}, true, ""},
      {"the person's choice on X11", {"offscreen", ":0", "", false}, true, ""},
  };
  for (const auto& c : cases) {
    const PlatformChoice choice = choose_platform(c.session, c.x11_reachable);
    EXPECT_EQ(choice.platform, c.platform) << c.name;
    // A reason is due even when the platform is left as it is.
    EXPECT_FALSE(choice.reason.empty()) << c.name;
  }
}

}  // namespace
}  // namespace shiye::desktop
