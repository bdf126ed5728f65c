// shiye-cli: runs any command of the interface against the user's journal.
//
//   shiye-cli call COMMAND [ARGS_JSON | -]
//   shiye-cli search QUERY        (same as: call search {"query": QUERY})
//   shiye-cli add TEXT            (same as: call add_entry {"content": TEXT})
//
// With "-" ARGS_JSON is read from standard input: the system refuses an
// argument longer than 128 KiB, and an entry may be up to 1 MiB.
// Success prints the compact JSON result on stdout (exit 0). Failure prints
// the error text as the last line of stderr (exit 1). Usage errors exit 2.
// Events emitted during the call go to stderr as "event: NAME PAYLOAD".
//
//   shiye-cli read-text IMAGE_FILE
//
// prints the text recognised in an image (the running app's image reader
// runs this, so that the recognition engine lives in a process of its own
// only while it reads); it touches no journal.

#include <cstdio>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "app/startup.h"
#include "commands/dispatcher.h"
#include "platform/linux/xdg_autostart.h"
#include "platform/linux/xdg_open.h"
#include "settings/paths.h"
#include "tasks/in_process_reader.h"
#include "util/logging.h"

namespace {

constexpr int kUsageError = 2;

class StderrEvents final : public shiye::EventSink {
 public:
  void emit(std::string_view name, const nlohmann::ordered_json& payload) override {
    std::lock_guard lock(mutex_);
    std::cerr << "event: " << name << ' ' << shiye::to_wire(payload) << std::endl;
  }

 private:
  std::mutex mutex_;
};

int usage(const char* message) {
  std::cerr << "shiye-cli: " << message << "\n"
            << "usage: shiye-cli call COMMAND [ARGS_JSON | -]\n"
            << "       shiye-cli search QUERY\n"
            << "       shiye-cli add TEXT\n";
  return kUsageError;
}

struct Call {
  std::string command;
  nlohmann::json args = nlohmann::json::object();
};

// Standard input to its end; none when reading it failed (a part of the
// text might still parse, and must not be taken for the whole).
std::optional<std::string> read_standard_input() {
  std::string text;
  char buffer[64 * 1024];
  while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, stdin)) {
    text.append(buffer, n);
  }
  if (std::ferror(stdin)) {
    return std::nullopt;
  }
  return text;
}

// Turns the command line into one call, or a usage error (exit code).
std::variant<Call, int> parse_command_line(int argc, char** argv) {
  if (argc < 2) {
    return usage("no command given");
  }
  const std::string verb = argv[1];
  if (verb == "search" && argc == 3) {
    return Call{"search", {{"query", argv[2]}}};
  }
  if (verb == "add" && argc == 3) {
    return Call{"add_entry", {{"content", argv[2]}}};
  }
  if (verb != "call" || argc < 3 || argc > 4) {
    return usage("expected: call COMMAND [ARGS_JSON | -]");
  }
  Call call{argv[2]};
  if (argc == 4) {
    const std::string_view given = argv[3];
    if (given == "-") {
      const auto text = read_standard_input();
      if (!text) {
        return usage("cannot read ARGS_JSON from standard input");
      }
      call.args = nlohmann::json::parse(*text, nullptr, false);
    } else {
      call.args = nlohmann::json::parse(given, nullptr, false);
    }
    if (call.args.is_discarded() || !call.args.is_object()) {
      return usage(given == "-" ? "ARGS_JSON on standard input must be one JSON object"
                                : "ARGS_JSON must be one JSON object");
    }
  }
  return call;
}

// A purge this call asked for (it deleted entries) runs to its end before
// the tool exits, so that what a script forgets is gone from the files when
// it returns. Any other call leaves a purge in progress elsewhere to that
// program, and one left unfinished to the next start. A failed purge does
// not undo the deletion, which stands; the next program to open the journal
// tries again.
void finish_purge(const shiye::App& app, std::uint64_t requests_before) {
  if (app.purge->requests() == requests_before) {
    return;
  }
  if (const auto finished = app.purge->finish(); !finished.ok()) {
    std::cerr << "shiye-cli: " << finished.error() << std::endl;
  }
}

int fail_with(const std::string& text) {
  std::cerr << text << std::endl;
  return 1;
}

}  // namespace

// `read-text FILE`: the text on stdout, exit 0; the reason as the last line
// of stderr, exit 1.
int read_text(const char* file) {
  shiye::install_logging();
  const auto reader = shiye::make_in_process_reader();
  const auto text = reader->read(file, {});
  if (!text.ok()) {
    return fail_with(text.error());
  }
  std::fwrite(text->data(), 1, text->size(), stdout);
  return std::fflush(stdout) == 0 ? 0 : 1;
}

int main(int argc, char** argv) {
  if (argc == 3 && std::string_view(argv[1]) == "read-text") {
    return read_text(argv[2]);
  }
  auto parsed = parse_command_line(argc, argv);
  if (const int* code = std::get_if<int>(&parsed)) {
    return *code;
  }
  const Call& call = std::get<Call>(parsed);
  shiye::install_logging();

  auto data_dir = shiye::data_dir();
  if (!data_dir.ok()) {
    return fail_with(data_dir.error());
  }
  auto services = std::make_shared<shiye::Services>();
  services->events = std::make_shared<StderrEvents>();
  services->launch_at_login = shiye::make_xdg_autostart();
  services->link_opener = std::make_shared<shiye::XdgOpen>();
  services->paths = shiye::platform_paths();
  // No background reader here: an image is read within the call.
  services->text_reader = shiye::make_in_process_reader;

  auto started = shiye::start_data(*data_dir, services, std::make_shared<shiye::SystemClock>());
  if (!started.ok()) {
    return fail_with(started.error());
  }
  shiye::Dispatcher dispatcher(started->app);
  if (dispatcher.find(call.command) == nullptr) {
    return fail_with(shiye::unknown_command_text(call.command));
  }
  const std::uint64_t purges_before = started->app.purge->requests();
  // Task commands are awaited: run on this thread.
  auto result = dispatcher.run(call.command, call.args);
  // Jobs a command started (launch at login) finish before anything is
  // reported, so their log lines never follow the error text.
  started->app.tasks->wait_idle();
  started->app.ordered_jobs->wait_idle();
  finish_purge(started->app, purges_before);
  if (!result.ok()) {
    return fail_with(result.error());
  }
  const std::string out = shiye::to_wire(*result) + "\n";
  std::fwrite(out.data(), 1, out.size(), stdout);
  return std::fflush(stdout) == 0 ? 0 : 1;
}
