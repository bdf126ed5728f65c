#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include <QApplication>

#include "desktop_support.h"

using shiye::desktop::testing::XvfbServer;

int main(int argc, char** argv) {
  if (argc > 1 && std::string_view(argv[1]) == shiye::desktop::testing::kClaimChildFlag) {
    return shiye::desktop::testing::run_claim_child(argc, argv);
  }
  if (argc > 2 && std::string_view(argv[1]) == shiye::desktop::testing::kLinkFlag) {
    return shiye::desktop::testing::run_window_standin(argc, argv);
  }
  ::testing::InitGoogleTest(&argc, argv);
  if (GTEST_FLAG_GET(list_tests)) {
    return RUN_ALL_TESTS();  // test discovery: no server, no application
  }

  // The platform comes from QT_QPA_PLATFORM (offscreen when unset). Under
  // xcb the tests get an X server of their own, never the session's.
  const char* requested = std::getenv("QT_QPA_PLATFORM");
  std::string platform = requested != nullptr && *requested != '\0' ? requested : "offscreen";
  auto& reason = shiye::desktop::testing::x11_unavailable_reason();
  std::unique_ptr<XvfbServer> xvfb;
  if (platform == "xcb") {
    auto started = XvfbServer::start();
    if (started.ok()) {
      xvfb = std::move(started).value();
      ::setenv("DISPLAY", xvfb->display().c_str(), 1);
    } else {
      reason = started.error();
      platform = "offscreen";
    }
  } else {
    reason = "X 测试需要以 QT_QPA_PLATFORM=xcb 运行（当前平台：" + platform + "）";
    // Whatever the session offers, these runs must not reach it.
    ::unsetenv("DISPLAY");
  }
  ::setenv("QT_QPA_PLATFORM", platform.c_str(), 1);

  // Destroyed before the server it talks to.
  QApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
