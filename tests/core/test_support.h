#pragma once

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "util/atomic_file.h"
#include "util/time.h"

namespace shiye::testing {

// A fresh directory under the system temp folder, removed with its content.
class TempDir {
 public:
  TempDir() {
    std::string templ = (std::filesystem::temp_directory_path() / "shiye-test-XXXXXX").string();
    path_ = ::mkdtemp(templ.data());
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::string file(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

// Sets environment variables for one test and puts the old values back.
class ScopedEnv {
 public:
  ScopedEnv() = default;
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv() { restore(); }
  // Puts the old values back now.
  void restore() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) {
        ::setenv(it->first.c_str(), it->second->c_str(), 1);
      } else {
        ::unsetenv(it->first.c_str());
      }
    }
    saved_.clear();
  }
  void set(const std::string& name, const std::string& value) {
    remember(name);
    ::setenv(name.c_str(), value.c_str(), 1);
  }
  void unset(const std::string& name) {
    remember(name);
    ::unsetenv(name.c_str());
  }

 private:
  void remember(const std::string& name) {
    const char* old = std::getenv(name.c_str());
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Runs one test in another time zone and puts the old one back: the
// environment alone is not enough, localtime_r reads it only at tzset().
class ScopedZone {
 public:
  explicit ScopedZone(const std::string& zone) {
    env_.set("TZ", zone);
    ::tzset();
  }
  ScopedZone(const ScopedZone&) = delete;
  ScopedZone& operator=(const ScopedZone&) = delete;
  ~ScopedZone() {
    env_.restore();
    ::tzset();
  }

 private:
  ScopedEnv env_;
};

// The whole file, or an empty text and a test failure.
inline std::string read_text(const std::filesystem::path& file) {
  auto text = read_file(file);
  EXPECT_TRUE(text.ok()) << file;
  return text.ok() ? text.value() : std::string();
}

// The names in a folder, sorted: shows that a write left no temporary file.
inline std::vector<std::string> file_names(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& item : std::filesystem::directory_iterator(dir)) {
    names.push_back(item.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Exactly `bytes` bytes of UTF-8, mostly three-byte characters (so a cap
// counted in characters would let it through): `mark` repeated, then ASCII
// "x" for the remainder.
inline std::string text_of_bytes(std::size_t bytes, std::string_view mark = "拾") {
  std::string text;
  text.reserve(bytes);
  while (text.size() + mark.size() <= bytes) {
    text += mark;
  }
  text.append(bytes - text.size(), 'x');
  return text;
}

inline LocalDateTime at(int y, unsigned mo, unsigned d, int h = 0, int mi = 0, int s = 0) {
  return LocalDateTime{Date{std::chrono::year{y}, std::chrono::month{mo}, std::chrono::day{d}},
                       TimeOfDay{h, mi, s}};
}

}  // namespace shiye::testing
