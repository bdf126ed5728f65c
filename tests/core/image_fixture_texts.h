#pragma once

// The text drawn into each image fixture, shared by the generator and the
// tests that read the fixtures back.
namespace shiye::fixtures {

inline constexpr const char* kLatin16[] = {"Meeting notes: ship the build on Friday",
                                           "Ask Wendy about the invoice for 2026"};
inline constexpr const char* kChinese18[] = {"你好世界，明天下午三点开会",
                                             "请把季度报告发给产品经理"};
inline constexpr const char* kDark16 = "Dark theme text stays readable";
inline constexpr const char* kTiny12 = "Small print is found after scaling";
// A GitHub personal access token (made up) as a shell line shows it; its body
// avoids the letters and digits that look alike (l 1 I, O 0 o) and those whose capitals differ only
// in size (c s v w x z).
inline constexpr const char* kTokenValue = "ghp_R8mK2qT7dNbX4aHd9YeF3eJpA6rGhE4tQ2yB";
inline constexpr const char* kToken16 =
    "export GITHUB_TOKEN=ghp_R8mK2qT7dNbX4aHd9YeF3eJpA6rGhE4tQ2yB";
inline constexpr const char* kJpeg16 = "Invoice 4821 is due on Monday";
inline constexpr const char* kBmp16 = "Quarterly report draft attached";

}  // namespace shiye::fixtures
