#pragma once

#include <compare>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace shiye::sync {

// A time of the hybrid logical clock: the wall clock in milliseconds, and a
// counter that orders events within one millisecond or while a device's
// clock lags behind a time it has seen. Later compares greater on every
// device; equal times are told apart by the device id.
struct HlcTime {
  std::int64_t wall_ms = 0;
  std::uint32_t counter = 0;

  auto operator<=>(const HlcTime&) const = default;

  // Fixed-width text that sorts as the times do: "0193f1a2b3c4d-0000002a".
  std::string text() const;
  static std::optional<HlcTime> parse(std::string_view text);
};

// The device's clock for changes. Never goes backwards, even when the wall
// clock does, and after seeing another device's time always runs ahead of
// it, so an edit made after receiving another is ordered after it whatever
// the two wall clocks say.
class HybridClock {
 public:
  using WallClock = std::function<std::int64_t()>;

  explicit HybridClock(WallClock wall_ms = system_wall_ms);

  // The time of a change made here.
  HlcTime now();
  // Takes in the time of a change received from another device.
  void observe(const HlcTime& remote);
  HlcTime last() const { return last_; }

  static std::int64_t system_wall_ms();

 private:
  WallClock wall_ms_;
  HlcTime last_;
};

}  // namespace shiye::sync
