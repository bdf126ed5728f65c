#include "commands/dispatcher.h"

#include <spdlog/spdlog.h>

#include "commands/registry.h"
#include "util/text.h"

namespace shiye {

Dispatcher::Dispatcher(App app) : app_(std::move(app)) {
  register_all_commands(table_);
}

const CommandSpec* Dispatcher::find(std::string_view name) const {
  const auto it = table_.find(name);
  return it == table_.end() ? nullptr : &it->second;
}

std::string unknown_command_text(std::string_view name) {
  return "未知命令: " + std::string(name);
}

namespace {

// Runs one command. Free of the dispatcher, so that a task job holds copies
// of what it needs and never the dispatcher itself, which may be gone by the
// time a queued job runs.
Result<ordered_json> run_command(App& app, const CommandHandler& handler, std::string_view name,
                                 const nlohmann::json& args) {
  static const nlohmann::json kEmpty = nlohmann::json::object();
  const Args decoded(args.is_null() ? kEmpty : args, name);
  return handler(app, decoded);
}

// Error texts end up in toasts, logs and JSON: a lower layer's message that
// quotes broken bytes (or an unknown command name) must not make them
// invalid UTF-8.
Result<ordered_json> with_valid_error_text(Result<ordered_json> result) {
  if (!result.ok() && !is_valid_utf8(result.error())) {
    return fail(utf8_lossy(result.error()));
  }
  return result;
}

}  // namespace

Result<ordered_json> Dispatcher::run(std::string_view name, const nlohmann::json& args) {
  const CommandSpec* command = find(name);
  if (command == nullptr) {
    return with_valid_error_text(fail(unknown_command_text(name)));
  }
  return with_valid_error_text(run_command(app_, command->handler, name, args));
}

void Dispatcher::invoke(std::string_view name, const nlohmann::json& args, Reply reply) {
  const CommandSpec* command = find(name);
  if (command == nullptr || command->runs_on != RunsOn::kTask) {
    reply(run(name, args));
    return;
  }
  App job_app = app_;
  job_app.tasks.reset();  // a job never owns the pool it runs on
  app_.tasks->spawn([app = std::move(job_app), handler = command->handler, name = std::string(name),
                     args, reply = std::move(reply)]() mutable {
    reply(with_valid_error_text(run_command(app, handler, name, args)));
  });
}

std::string to_wire(const ordered_json& value) {
  return value.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

}  // namespace shiye
