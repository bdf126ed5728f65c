#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/app.h"
#include "commands/args.h"
#include "util/result.h"

namespace shiye {

using ordered_json = nlohmann::ordered_json;

// Where a command runs. The host reads it: the desktop routes each kind to its
// thread, the command-line tool runs the first two kinds on its one thread.
enum class RunsOn {
  // In turn: one at a time in arrival order, each to its end before the next
  // starts, off the GUI thread (the desktop's serial executor).
  kExecutor,
  // In turn as well, but on the thread that owns the shell's services (the
  // desktop's GUI thread): the clipboard, the hotkey grab, the window state.
  kGuiThread,
  // A task on the task pool, answering later while the others go on.
  kTask,
};

using CommandHandler = std::function<Result<ordered_json>(App& app, const Args& args)>;

struct CommandSpec {
  RunsOn runs_on;
  CommandHandler handler;
};

using CommandTable = std::map<std::string, CommandSpec, std::less<>>;

// Called with the outcome of an invoked command: the JSON result, or the
// error text.
using Reply = std::function<void(Result<ordered_json>)>;

// The one dispatcher behind every transport: the desktop bridge and the
// command-line tool decode and run commands through it alike.
class Dispatcher {
 public:
  explicit Dispatcher(App app);

  const CommandSpec* find(std::string_view name) const;
  const CommandTable& commands() const { return table_; }

  // Runs a command on the calling thread, whatever its kind.
  Result<ordered_json> run(std::string_view name, const nlohmann::json& args);

  // Commands run in turn run at once on the calling thread and reply before
  // returning; task commands are queued on the task runner and reply from a
  // worker thread.
  void invoke(std::string_view name, const nlohmann::json& args, Reply reply);

  App& app() { return app_; }

 private:
  App app_;
  CommandTable table_;
};

// The text sent back for a name not in the command table.
std::string unknown_command_text(std::string_view name);

// Compact JSON as the bridge sends it: non-ASCII as itself, and bytes that
// are not UTF-8 replaced instead of failing.
std::string to_wire(const ordered_json& value);

}  // namespace shiye
