/*
 * Checks which switches without_debugging_switches removes from a flags string and which text it
 * leaves.
 */
#include <gtest/gtest.h>

#include "window/engine_switches.h"

namespace shiye::desktop {
namespace {

// One leading dash counts like two, and spare spaces go too: the fourth case leaves exactly
// "--foo".
TEST(EngineSwitchesTest, DebuggingSwitchesAreTakenOutOfChromiumFlags) {
  struct Case {
    const char* flags;
    const char* kept;
  } cases[] = {
      {"", ""},
      {"--remote-debugging-port=9222", ""},
      {"--disable-gpu --remote-debugging-port=9222 --log-level=0", "--disable-gpu --log-level=0"},
      {"  --remote-debugging-pipe   --remote-debugging-address=0.0.0.0 --foo ", "--foo"},
      {"-remote-debugging-port=1", ""},
      {"--no-sandbox", "--no-sandbox"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(without_debugging_switches(c.flags), c.kept) << c.flags;
  }
}

}  // namespace
}  // namespace shiye::desktop
