/*
 * Checks the reading of text from images: first the tidying of raw recognised text on plain
 * strings, then a recogniser run on fixture images and on files built in a temporary folder. The
 * suite class hands one recogniser, built on first use, to the tests about content, so its engine
 * state carries over from test to test. Tests about loading, release, threads and missing language
 * data make their own recogniser, because they need a known starting state. Results arrive as a
 * Result, so ok() is asked before the text is used.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "image_fixture_texts.h"
#include "image_support.h"
#include "images/recognized_text.h"
#include "images/text_recognizer.h"
#include "privacy/secret_detectors.h"
#include "test_support.h"
#include "util/text.h"

namespace shiye {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TempDir;

fs::path fixture(const char* name) {
  return fs::path(SHIYE_IMAGE_FIXTURES) / name;
}

// Counts line feeds and adds one, so "a\nb" gives 2 and an empty text gives 0. A trailing line
// feed would count as one more line, so the figure is right only for trimmed text.
std::size_t line_count(const std::string& text) {
  return text.empty() ? 0 : 1 + static_cast<std::size_t>(std::ranges::count(text, '\n'));
}

// A blank goes when both neighbours are Chinese characters or full-width punctuation, but stays
// beside Latin letters and digits: "使用 Qt" keeps its blank while "你 好" loses it. Blanks next to
// malformed bytes stay too, and the bytes themselves pass through unchanged.
TEST(RecognizedTextTest, LinesAreTrimmedAndChineseLosesItsBlanks) {
  const struct {
    const char* name;
    std::string raw;
    std::string tidy;
  } cases[] = {
      {"blanks between Chinese characters", "你 好 世 界\n", "你好世界"},
      {"full-width punctuation", "你好 ， 世界 。", "你好，世界。"},
      {"Chinese beside Latin and digits", "使用 Qt 编写 100 元", "使用 Qt 编写 100 元"},
      {"runs of blanks between words", "Ship  the\tbuild", "Ship the build"},
      {"lines trimmed, blank ones dropped", "  first line \n\n \n\tsecond line  \n\n",
       "first line\nsecond line"},
      {"carriage returns", "one\r\ntwo\r\n", "one\ntwo"},
      {"ideographic space", "会议\u3000纪要", "会议纪要"},
      {"malformed bytes", "\xff 你 \xfe", "\xff 你 \xfe"},
      {"nothing", "", ""},
      {"only blanks", " \n\t\n ", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tidy_recognized_text(c.raw), c.tidy) << c.name;
  }
}

// One recogniser for the suite: loading the engine once is what callers do.
class TextRecognizerTest : public ::testing::Test {
 protected:
  // The static local is built at the first call and lives until the process ends. Whether it is
  // already loaded depends on which tests ran before, so no test may assume it is unloaded.
  static TextRecognizer& recognizer() {
    static TextRecognizer shared;
    return shared;
  }
};

TEST_F(TextRecognizerTest, ReadsTheTextOfEachFixture) {
  using namespace fixtures;
  const struct {
    const char* file;
    std::vector<std::string> words;  // each must be found
    std::size_t lines;
  } cases[] = {
      {"latin_16.png", {"Meeting notes", "Friday", "invoice", "2026"}, 2},
      {"chinese_18.png", {"你好世界", "下午三点", "季度报告"}, 2},
      {"dark_16.png", {"Dark theme", "readable"}, 1},
      {"tiny_12.png", {"Small print", "scaling"}, 1},
      {"latin_16.jpg", {"Invoice", "4821", "Monday"}, 1},
      {"latin_16.bmp", {"Quarterly report", "attached"}, 1},
  };
  for (const auto& c : cases) {
    const Result<std::string> text = recognizer().recognize(fixture(c.file));
    ASSERT_TRUE(text.ok()) << c.file << ": " << text.error();
    // Words are searched for as substrings, so a misread elsewhere in the line does not fail the
    // test. The line count below then catches lines that were merged or split.
    for (const std::string& word : c.words) {
      EXPECT_NE(text->find(word), std::string::npos) << c.file << ": " << *text;
    }
    EXPECT_EQ(line_count(*text), c.lines) << c.file << ": " << *text;
    EXPECT_EQ(*text, trimmed(*text)) << c.file;
  }
}

TEST_F(TextRecognizerTest, PanelWithoutTextGivesNothing) {
  const Result<std::string> text = recognizer().recognize(fixture("blank_panel.png"));
  ASSERT_TRUE(text.ok()) << text.error();
  EXPECT_EQ(*text, "");
}

// Tries six shapes in both black (0) and white (255), twelve images in all, each overwriting the
// same file. One-pixel sides and very long strips must yield an empty text, not an error.
TEST_F(TextRecognizerTest, PlainImagesOfOddShapesGiveNothing) {
  TempDir dir;
  const struct {
    int width, height;
  } shapes[] = {{1, 1}, {2, 2}, {3, 3000}, {3000, 3}, {1, 8000}, {8000, 1}};
  for (const auto& shape : shapes) {
    for (const l_uint32 level : {0u, 255u}) {
      PixPtr pix = adopt_pix(pixCreate(shape.width, shape.height, 8));
      pixSetAllArbitrary(pix.get(), level);
      const fs::path file = dir.path() / "plain.png";
      // The stream is a temporary, destroyed at the end of the statement. That flushes and closes
      // the file before the recogniser opens it.
      std::ofstream(file, std::ios::binary) << testing_images::encoded(pix.get(), IFF_PNG);
      const Result<std::string> text = recognizer().recognize(file);
      ASSERT_TRUE(text.ok()) << shape.width << "×" << shape.height << ": " << text.error();
      EXPECT_EQ(*text, "") << shape.width << "×" << shape.height << " at " << level;
    }
  }
}

TEST_F(TextRecognizerTest, TokenInAScreenshotIsReadExactlyEnoughToBeDetected) {
  const Result<std::string> text = recognizer().recognize(fixture("token_16.png"));
  ASSERT_TRUE(text.ok()) << text.error();
  // Two separate demands: the characters must be read exactly, and the detector must still
  // recognise the token within the surrounding text.
  EXPECT_NE(text->find(fixtures::kTokenValue), std::string::npos) << *text;
  EXPECT_TRUE(has_known_token(*text)) << *text;
}

TEST_F(TextRecognizerTest, FilesThatAreNoImagesFailClearly) {
  TempDir dir;
  const fs::path text_file = dir.path() / "notes.png";
  std::ofstream(text_file) << "Meeting notes: ship the build on Friday\n";
  std::string bomb = testing_images::encoded(testing_images::colour_blocks(16, 12).get(), IFF_PNG);
  // In a PNG the width sits at byte 16 and the height at byte 20, after the 8-byte signature and
  // the length and type of the first chunk. The header now claims 100 million pixels over the data
  // of a 16×12 image.
  testing_images::put_be32(bomb, 16, 10000);
  testing_images::put_be32(bomb, 20, 10000);
  const fs::path bomb_file = dir.path() / "bomb.png";
  std::ofstream(bomb_file, std::ios::binary) << bomb;

  // A separate recogniser is needed for the loaded() check at the end, as the shared one may have
  // been loaded by an earlier test.
  TextRecognizer fresh;
  const struct {
    const char* name;
    fs::path file;
    std::string error_start;
  } cases[] = {
      {"text file", text_file, "不是图片"},
      {"pixel bomb", bomb_file, "图片过大：10000×10000 像素"},
      {"missing file", dir.path() / "missing.png", "无法读取图片文件"},
  };
  for (const auto& c : cases) {
    const Result<std::string> text = fresh.recognize(c.file);
    ASSERT_FALSE(text.ok()) << c.name;
    EXPECT_TRUE(text.error().starts_with(c.error_start)) << c.name << ": " << text.error();
  }
  // Refused before the engine is ever loaded.
  EXPECT_FALSE(fresh.loaded());
}

TEST(TextRecognizerLifeTest, EngineIsKeptUntilReleasedAndLoadsAgain) {
  TextRecognizer recognizer;
  EXPECT_FALSE(recognizer.loaded());
  ASSERT_TRUE(recognizer.recognize(fixture("dark_16.png")).ok());
  EXPECT_TRUE(recognizer.loaded());
  recognizer.release();
  EXPECT_FALSE(recognizer.loaded());
  const Result<std::string> again = recognizer.recognize(fixture("latin_16.bmp"));
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_NE(again->find("Quarterly"), std::string::npos) << *again;
  EXPECT_TRUE(recognizer.loaded());
}

TEST(TextRecognizerLifeTest, LoadingAndReadingWriteNothingOnStandardError) {
  ::testing::internal::CaptureStderr();
  {
    // The inner block destroys the recogniser before the capture is read, so anything printed
    // during its shutdown counts as well.
    TextRecognizer recognizer;
    const Result<std::string> text = recognizer.recognize(fixture("tiny_12.png"));
    // EXPECT rather than ASSERT: an early return here would skip the call that ends the capture
    // and leave standard error redirected.
    EXPECT_TRUE(text.ok());
  }
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST(TextRecognizerLifeTest, RecognisersOnSeveralThreadsReadIndependently) {
  const char* files[] = {"latin_16.png", "chinese_18.png", "dark_16.png"};
  const char* words[] = {"Friday", "你好世界", "readable"};
  // Sized before the threads start, so each thread writes to its own element and the vector never
  // reallocates under them. The elements are read only after the joins.
  std::vector<std::string> found(3);
  std::vector<std::thread> threads;
  for (std::size_t k = 0; k < 3; ++k) {
    // The index is captured by value because the loop goes on changing its own copy while the
    // thread runs.
    threads.emplace_back([&, k] {
      TextRecognizer recognizer;
      const Result<std::string> text = recognizer.recognize(fixture(files[k]));
      found[k] = text.ok() ? *text : text.error();
    });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  for (std::size_t k = 0; k < 3; ++k) {
    EXPECT_NE(found[k].find(words[k]), std::string::npos) << files[k] << ": " << found[k];
  }
}

// The number of threads of this process.
int thread_count() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("Threads:")) {
      // Drops the eight characters of "Threads:"; stoi skips the white space before the number. If
      // the file or the line cannot be found, the function returns -1.
      return std::stoi(line.substr(8));
    }
  }
  return -1;
}

TEST(TextRecognizerLifeTest, ReadsOnTheCallingThreadAlone) {
  // The engine's OpenMP teams, were they let run, would leave their idle
  // threads behind in the process after the first image.
  int before = 0;
  int after = 0;
  bool read = false;
  // Both counts are taken inside the reader thread, so it is included in each. The recogniser is
  // still alive at the second count, so threads it held on to would show.
  std::thread reader([&] {
    before = thread_count();
    TextRecognizer recognizer;
    read = recognizer.recognize(fixture("chinese_18.png")).ok();
    after = thread_count();
  });
  reader.join();
  ASSERT_TRUE(read);
  EXPECT_EQ(after, before);
}

TEST(TextRecognizerLifeTest, MissingLanguageDataIsAnError) {
  TempDir empty;
  ScopedEnv env;
  // Set before the recogniser is built, so both its construction and its first load see the empty
  // folder.
  env.set("TESSDATA_PREFIX", empty.path().string());
  TextRecognizer recognizer;
  const Result<std::string> text = recognizer.recognize(fixture("dark_16.png"));
  // Restored before the assertions, so an early return cannot matter; the destructor then finds
  // nothing left to restore.
  env.restore();
  ASSERT_FALSE(text.ok());
  EXPECT_TRUE(text.error().starts_with("无法加载文字识别引擎")) << text.error();
  EXPECT_FALSE(recognizer.loaded());
}

}  // namespace
}  // namespace shiye
