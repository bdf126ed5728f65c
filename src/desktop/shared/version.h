#pragma once

#include <string_view>

namespace shiye::desktop {

// SHIYE_VERSION comes from the project's version in CMake.
inline constexpr std::string_view kAppVersion = SHIYE_VERSION;
inline constexpr std::string_view kAppId = "com.shiye.desktop";
inline constexpr std::string_view kTrayTooltip = "拾页 - 个人信息搜索和蒸馏工具 v1.0";

}  // namespace shiye::desktop
