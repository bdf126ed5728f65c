/*
 * Orders a device's changes by wall clock plus counter, and turns those times into fixed-width
 * text and back. now() and observe() both advance the shared last_, which starts at zero in each
 * process, so a saved time must go through observe() before the first now(). Neither takes a lock;
 * JournalSync calls them with its pass mutex held.
 */
#include "sync/hybrid_clock.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>

#include <cinttypes>
#include <cstdio>

namespace shiye::sync {
namespace {

constexpr std::size_t kWallDigits = 13;    // hex milliseconds: beyond the year 10000
constexpr std::size_t kCounterDigits = 8;  // hex

template <class T>
std::optional<T> parse_hex(std::string_view digits) {
  T value{};
  const auto [end, error] =
      std::from_chars(digits.data(), digits.data() + digits.size(), value, 16);
  // Digits must run to the end: "12g4" stops at the g and is refused.
  if (error != std::errc() || end != digits.data() + digits.size()) {
    return std::nullopt;
  }
  return value;
}

}  // namespace

std::string HlcTime::text() const {
  // Thirteen hex digits reach beyond the year 100000; the wall clock is held there.
  constexpr std::uint64_t kMaxWall = (std::uint64_t{1} << (4 * kWallDigits)) - 1;
  // Negative times become 0 before the cast, which would otherwise make them huge.
  const auto wall = std::min<std::uint64_t>(
      static_cast<std::uint64_t>(std::max<std::int64_t>(wall_ms, 0)), kMaxWall);
  std::array<char, 32> buffer{};
  std::snprintf(buffer.data(), buffer.size(), "%013" PRIx64 "-%08" PRIx32, wall, counter);
  return std::string(buffer.data(), kWallDigits + 1 + kCounterDigits);
}

std::optional<HlcTime> HlcTime::parse(std::string_view text) {
  if (text.size() != kWallDigits + 1 + kCounterDigits || text[kWallDigits] != '-') {
    return std::nullopt;
  }
  const auto wall = parse_hex<std::uint64_t>(text.substr(0, kWallDigits));
  const auto counter = parse_hex<std::uint32_t>(text.substr(kWallDigits + 1));
  if (!wall || !counter) {
    return std::nullopt;
  }
  // Thirteen hex digits are 52 bits, so the cast cannot give a negative time.
  return HlcTime{static_cast<std::int64_t>(*wall), *counter};
}

HybridClock::HybridClock(WallClock wall_ms) : wall_ms_(std::move(wall_ms)) {}

std::int64_t HybridClock::system_wall_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

HlcTime HybridClock::now() {
  const std::int64_t wall = wall_ms_();
  if (wall > last_.wall_ms) {
    last_ = HlcTime{wall, 0};
  } else {
    // Wall clock stalled or set back: {1000, 4} with a wall of 990 gives {1000, 5}.
    ++last_.counter;
  }
  return last_;
}

void HybridClock::observe(const HlcTime& remote) {
  const std::int64_t wall = wall_ms_();
  const std::int64_t latest = std::max({last_.wall_ms, remote.wall_ms, wall});
  // Stays 0 when the wall clock alone is latest, since its millisecond already sorts above both
  // times.
  std::uint32_t counter = 0;
  if (latest == last_.wall_ms && latest == remote.wall_ms) {
    // {1000, 4} here and {1000, 7} received give {1000, 8}, later than both.
    counter = std::max(last_.counter, remote.counter) + 1;
  } else if (latest == last_.wall_ms) {
    counter = last_.counter + 1;
  } else if (latest == remote.wall_ms) {
    counter = remote.counter + 1;
  }
  last_ = HlcTime{latest, counter};
}

}  // namespace shiye::sync
