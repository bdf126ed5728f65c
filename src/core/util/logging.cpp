/*
 * Provides four named loggers that write through one shared stderr sink. The accessors go through
 * named, which creates the loggers on first use, so they work without install_logging. That
 * function adds the levels set in the environment.
 */
#include "util/logging.h"

#include <spdlog/cfg/env.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <array>
#include <mutex>

namespace shiye {
namespace {

// The accessors below pick their name by index, so the order here matters.
constexpr std::array<const char*, 4> kTargets = {"shiye_lib", "shiye_lib::settings",
                                                 "shiye_lib::commands", "shiye_lib::tasks"};

void create_loggers() {
  auto sink = std::make_shared<spdlog::sinks::stderr_sink_mt>();
  sink->set_pattern("%Y-%m-%dT%H:%M:%S.%e%z %^%l%$ %n: %v");
  for (const char* name : kTargets) {
    // Registering a name twice makes spdlog throw, so an existing logger is left as it is.
    if (!spdlog::get(name)) {
      auto logger = std::make_shared<spdlog::logger>(name, sink);
      logger->set_level(spdlog::level::info);
      spdlog::register_logger(logger);
    }
  }
}

std::shared_ptr<spdlog::logger> named(const char* name) {
  static std::once_flag once;
  std::call_once(once, create_loggers);
  return spdlog::get(name);
}

}  // namespace

void install_logging() {
  // Creates the loggers before the levels are loaded; created afterwards, they would be set to
  // info regardless.
  named(kTargets[0]);
  // SPDLOG_LEVEL=debug or SPDLOG_LEVEL=shiye_lib::tasks=debug,... overrides.
  spdlog::cfg::load_env_levels();
}

std::shared_ptr<spdlog::logger> log_lib() {
  return named(kTargets[0]);
}
std::shared_ptr<spdlog::logger> log_settings() {
  return named(kTargets[1]);
}
std::shared_ptr<spdlog::logger> log_commands() {
  return named(kTargets[2]);
}
std::shared_ptr<spdlog::logger> log_tasks() {
  return named(kTargets[3]);
}

}  // namespace shiye
