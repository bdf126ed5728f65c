/*
 * Checks how the window's size and position are turned into JSON text, decoded, saved and loaded.
 * The first tests work on text and JSON alone; the later ones go through files in a temporary
 * folder. Decoding and saving report their faults, whereas loading answers with the empty record
 * when the file is missing or unusable.
 */
#include <sys/stat.h>

#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "test_support.h"
#include "util/atomic_file.h"
#include "winstate/window_state.h"

namespace shiye {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using shiye::testing::TempDir;

// Replaces any earlier content. The stream closes on return, so the file is complete when the
// caller loads it.
void write_text(const fs::path& file, const std::string& text) {
  std::ofstream out(file, std::ios::binary);
  out << text;
}

TEST(WindowStateTest, EmptyRecordHasSixNullKeysInFixedOrder) {
  EXPECT_EQ(window_state_file_text(WindowState{}),
            "{\n  \"compactWidth\": null,\n  \"compactHeight\": null,\n  \"fullWidth\": null,\n"
            "  \"fullHeight\": null,\n  \"x\": null,\n  \"y\": null\n}");
}

// Sizes go up to 4294967295, the unsigned 32-bit maximum, while positions may be negative. Unset
// fields are written as null and not left out, so the six keys are present in both texts.
TEST(WindowStateTest, FileTextHoldsValuesAndNullsExactly) {
  WindowState state;
  state.compact_width = 720;
  state.compact_height = 4294967295u;
  state.x = -1200;
  state.y = 40;
  EXPECT_EQ(window_state_file_text(state),
            "{\n  \"compactWidth\": 720,\n  \"compactHeight\": 4294967295,\n"
            "  \"fullWidth\": null,\n  \"fullHeight\": null,\n  \"x\": -1200,\n  \"y\": 40\n}");
}

// A missing key and a null one both leave the field unset, and an unknown key is ignored. The
// second record sits on the exact limits of the number types.
TEST(WindowStateTest, DecodesMissingNullAndUnknownKeys) {
  const auto state = window_state_from_json(
      json::parse(R"({"x": -1200, "y": 40, "fullWidth": null, "other": "z"})"));
  ASSERT_TRUE(state.ok()) << state.error();
  WindowState expected;
  expected.x = -1200;
  expected.y = 40;
  EXPECT_EQ(state.value(), expected);

  const auto limits = window_state_from_json(json::parse(
      R"({"compactWidth": 0, "fullHeight": 4294967295, "x": -2147483648, "y": 2147483647})"));
  ASSERT_TRUE(limits.ok()) << limits.error();
  EXPECT_EQ(limits->full_height, 4294967295u);
  EXPECT_EQ(limits->x, -2147483648);
  EXPECT_EQ(limits->y, 2147483647);
}

// The bounds are missed by one: 4294967296 for a size, 2147483648 and -2147483649 for a position.
// 600.0 is refused though whole, and the top level must be an object.
TEST(WindowStateTest, RejectsWrongTypesFractionsAndOutOfRangeNumbers) {
  const char* bad[] = {
      R"({"compactWidth": -5})",
      R"({"compactWidth": 4294967296})",
      R"({"fullHeight": 600.0})",
      R"({"fullWidth": "800"})",
      R"({"x": 2147483648})",
      R"({"y": -2147483649})",
      R"({"x": 1.5})",
      R"({"y": true})",
      R"([])",
      R"(null)",
  };
  for (const char* text : bad) {
    EXPECT_FALSE(window_state_from_json(json::parse(text)).ok()) << text;
  }
  const auto error = window_state_from_json(json::parse(R"({"compactWidth": -5})")).error();
  EXPECT_NE(error.find("`compactWidth`"), std::string::npos) << error;
}

TEST(WindowStateTest, SavedRecordLoadsBack) {
  TempDir dir;
  const fs::path file = dir.path() / "window-state.json";
  WindowState state;
  state.compact_width = 680;
  state.compact_height = 420;
  state.full_width = 1100;
  state.full_height = 760;
  state.x = -1200;
  state.y = 40;
  ASSERT_TRUE(save_window_state_file(file, state).ok());
  EXPECT_EQ(load_window_state(file), state);
  EXPECT_EQ(read_file(file).value(), window_state_file_text(state));
  EXPECT_EQ(shiye::testing::file_names(dir.path()), std::vector<std::string>{"window-state.json"});
  // The mask drops the file type bits from the mode; what remains must be read and write for the
  // owner alone.
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(WindowStateTest, UnusableFilesLoadAsTheEmptyRecord) {
  TempDir dir;
  const fs::path file = dir.path() / "window-state.json";
  EXPECT_EQ(load_window_state(std::nullopt), WindowState{});
  EXPECT_EQ(load_window_state(file), WindowState{});
  // One bad field discards the whole record: the valid x of 3 in the first text is lost too. Text
  // after the closing brace and malformed UTF-8 inside a string count as unusable.
  for (const char* text :
       {R"({"compactWidth": -5, "x": 3})", "{", "", "{\"x\": 1} trailing", "{\"x\": \"\xff\"}"}) {
    write_text(file, text);
    EXPECT_EQ(load_window_state(file), WindowState{}) << text;
  }
  // The same path with valid content does load, so the empty records above came from the content
  // and not from the path.
  write_text(file, R"({"compactWidth": 500})");
  EXPECT_EQ(load_window_state(file).compact_width, 500u);
}

TEST(WindowStateTest, SaveFailures) {
  const auto none = save_window_state_file(std::nullopt, WindowState{});
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error(), "无法获取数据目录");

  // The folder is not created here.
  TempDir dir;
  const auto missing = save_window_state_file(dir.path() / "gone" / "window-state.json", {});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "No such file or directory");

  // A failed rename leaves the old target alone and removes the temporary.
  const fs::path file = dir.path() / "window-state.json";
  // The target becomes a folder with something in it, which a file cannot be renamed over.
  fs::create_directories(file / "inside");
  ASSERT_FALSE(save_window_state_file(file, WindowState{}).ok());
  EXPECT_TRUE(fs::is_directory(file / "inside"));
  EXPECT_EQ(shiye::testing::file_names(dir.path()), std::vector<std::string>{"window-state.json"});
}

}  // namespace
}  // namespace shiye
