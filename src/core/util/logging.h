#pragma once

#include <memory>

#include <spdlog/logger.h>

namespace shiye {

// Installs the process loggers: standard error, time, level and target, the
// level "info" unless SPDLOG_LEVEL says otherwise. Safe to call more than once.
void install_logging();

// The four targets of the core. Each falls back to a stderr logger of the
// same name when logging was not installed (tests, benchmarks).
std::shared_ptr<spdlog::logger> log_lib();
std::shared_ptr<spdlog::logger> log_settings();
std::shared_ptr<spdlog::logger> log_commands();
std::shared_ptr<spdlog::logger> log_tasks();

}  // namespace shiye
