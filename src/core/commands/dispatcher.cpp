#include "commands/dispatcher.h"

#include <spdlog/spdlog.h>

#include "commands/registry.h"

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

Result<ordered_json> Dispatcher::run(std::string_view name, const nlohmann::json& args) {
  const CommandSpec* command = find(name);
  if (command == nullptr) {
    return fail(unknown_command_text(name));
  }
  static const nlohmann::json kEmpty = nlohmann::json::object();
  const Args decoded(args.is_null() ? kEmpty : args, name);
  return command->handler(app_, decoded);
}

void Dispatcher::invoke(std::string_view name, const nlohmann::json& args, Reply reply) {
  const CommandSpec* command = find(name);
  if (command == nullptr || command->runs_on == RunsOn::kEventLoop) {
    reply(run(name, args));
    return;
  }
  app_.tasks->spawn([this, command = std::string(name), args, reply = std::move(reply)] {
    reply(run(command, args));
  });
}

std::string to_wire(const ordered_json& value) {
  return value.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

}  // namespace shiye
