#pragma once

#include <array>
#include <atomic>
#include <cstdint>

#include "privacy/secret_detectors.h"

namespace shiye {

// How many copied texts each detector kept out of the journal since the
// process started. The capture loop counts, the settings command reads, on
// different threads; the counts are independent, so relaxed atomics do.
class SkippedSecrets {
 public:
  void count(SecretDetector detector) {
    counts_[static_cast<std::size_t>(detector)].fetch_add(1, std::memory_order_relaxed);
  }
  std::uint64_t of(SecretDetector detector) const {
    return counts_[static_cast<std::size_t>(detector)].load(std::memory_order_relaxed);
  }

 private:
  std::array<std::atomic<std::uint64_t>, kSecretDetectorCount> counts_{};
};

}  // namespace shiye
