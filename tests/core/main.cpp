#include <cstdlib>
#include <ctime>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
  // Every time-dependent result in the suite is computed in one fixed zone.
  ::setenv("TZ", "Asia/Shanghai", 1);
  ::tzset();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
