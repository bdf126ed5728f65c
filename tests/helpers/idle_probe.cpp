// Asks the idle-time source the app would choose in this session, twice, two
// seconds apart, and prints what it is and what it said:
//
//   source: <description>
//   idle: <seconds> <seconds>
//
// For the scenarios on real compositors: with no input arriving, the second
// figure is larger than the first.

#include <QCoreApplication>

#include <chrono>
#include <cstdio>
#include <thread>

#include "tray/platform/linux/idle/idle_source.h"

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const shiye::desktop::IdleSource source = shiye::desktop::choose_idle_source();
  std::printf("source: %s\n", source.description.c_str());
  const double first = source.idle->seconds_since_last_input();
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const double second = source.idle->seconds_since_last_input();
  std::printf("idle: %.1f %.1f\n", first, second);
  return 0;
}
