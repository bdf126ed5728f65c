#pragma once

#include <cstdint>
#include <stop_token>

#include "app/app.h"

namespace shiye {

// Whole idle seconds from the platform's value: rounded down; negative,
// infinite or NaN count as 0.
std::uint64_t whole_idle_seconds(double seconds);
// idleThresholdMin in seconds, saturating instead of overflowing.
std::uint64_t idle_threshold_seconds(std::uint64_t minutes);

// One pass of the idle organiser after its 10-second wait: when the user has
// been away long enough, up to 20 unprocessed entries go to the AI service
// and the results are stored.
void idle_preprocess_pass(const App& app, std::stop_token stop = {});

void idle_preprocess_loop(const App& app, std::stop_token stop);

}  // namespace shiye
