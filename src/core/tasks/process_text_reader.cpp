/*
 * Runs a program once per image and turns its output and exit status into text or a failure. The
 * child writes to two pipes, which a single poll loop drains together, so it cannot block on a
 * full error pipe while the parent waits for text. The loop ends when both streams have ended or a
 * stop is requested; the child is then reaped before any result is returned.
 */
#include "tasks/process_text_reader.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <string>
#include <system_error>
#include <vector>

#include "util/atomic_file.h"
#include "util/text.h"

extern char** environ;

namespace shiye {
namespace {

constexpr std::size_t kMaxOutput = 4 * 1024 * 1024;

// Both ends of a pipe, closed when it goes.
struct Pipe {
  // -1 marks an end that is not open; closing resets to it, so the destructor does not close a
  // descriptor twice.
  int read_end = -1;
  int write_end = -1;
  Pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) == 0) {
      read_end = fds[0];
      write_end = fds[1];
    }
  }
  ~Pipe() {
    close_read();
    close_write();
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  bool ok() const { return read_end >= 0; }
  void close_read() {
    if (read_end >= 0) {
      ::close(read_end);
      read_end = -1;
    }
  }
  void close_write() {
    if (write_end >= 0) {
      ::close(write_end);
      write_end = -1;
    }
  }
};

// The spawn's file actions, destroyed when done.
struct SpawnActions {
  posix_spawn_file_actions_t actions;
  SpawnActions() { posix_spawn_file_actions_init(&actions); }
  ~SpawnActions() { posix_spawn_file_actions_destroy(&actions); }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;
};

// The last line of a child's standard error that holds anything.
std::string last_line(std::string_view text) {
  // Trimming first keeps a final newline from yielding an empty line: "warn\nbad file\n" gives
  // "bad file".
  std::string_view rest = trim(text);
  const std::size_t cut = rest.rfind('\n');
  return std::string(cut == std::string_view::npos ? rest : rest.substr(cut + 1));
}

class ProcessReader final : public ImageTextReader {
 public:
  explicit ProcessReader(std::filesystem::path program) : program_(std::move(program)) {}

  Result<std::string> read(const std::filesystem::path& image_file, std::stop_token stop) override {
    Pipe out;
    Pipe err;
    if (!out.ok() || !err.ok()) {
      return fail("无法启动文字识别: " + system_error_text(errno));
    }
    SpawnActions spawn;
    // The pipe ends are close-on-exec, but their duplicates are not, so the child keeps only its
    // standard streams.
    posix_spawn_file_actions_adddup2(&spawn.actions, out.write_end, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&spawn.actions, err.write_end, STDERR_FILENO);
    posix_spawn_file_actions_addopen(&spawn.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    std::string program = program_.string();
    std::string verb = "read-text";
    std::string file = image_file.string();
    std::array<char*, 4> argv = {program.data(), verb.data(), file.data(), nullptr};
    pid_t pid = 0;
    const int spawned =
        ::posix_spawn(&pid, program.c_str(), &spawn.actions, nullptr, argv.data(), environ);
    // posix_spawn returns the error number itself, so errno is not consulted here.
    if (spawned != 0) {
      return fail("无法启动文字识别 " + program + ": " + system_error_text(spawned));
    }
    // While the parent held a write end, the pipes would never report end of file and the loop
    // below would not finish.
    out.close_write();
    err.close_write();
    std::string text;
    std::string errors;
    bool stopped = false;
    pollfd fds[2] = {{out.read_end, POLLIN, 0}, {err.read_end, POLLIN, 0}};
    while (fds[0].fd >= 0 || fds[1].fd >= 0) {
      if (stop.stop_requested()) {
        stopped = true;
        break;
      }
      // Short waits: a stop is noticed within a tenth of a second.
      if (::poll(fds, 2, 100) < 0 && errno != EINTR) {
        break;
      }
      for (int i = 0; i < 2; ++i) {
        if (fds[i].fd < 0 || fds[i].revents == 0) {
          continue;
        }
        char buffer[64 * 1024];
        const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
        if (n <= 0) {
          // poll skips negative descriptors, so a finished stream drops out while the other is
          // still read; Pipe still closes the real one.
          fds[i].fd = -1;
          continue;
        }
        std::string& into = i == 0 ? text : errors;
        // Output past the cap is read and dropped, so the child can finish writing. The check
        // precedes the append: 4,194,303 bytes still accept a full 65,536-byte chunk.
        if (into.size() < kMaxOutput) {
          into.append(buffer, static_cast<std::size_t>(n));
        }
      }
    }
    if (stopped) {
      ::kill(pid, SIGKILL);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (stopped) {
      return fail("文字识别已停止");
    }
    // Text from a child that failed or died by a signal is discarded, even if some had arrived.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      const std::string reason = last_line(errors);
      return fail(reason.empty() ? "文字识别进程异常结束" : reason);
    }
    return text;
  }

 private:
  std::filesystem::path program_;
};

}  // namespace

std::unique_ptr<ImageTextReader> make_process_reader(std::filesystem::path program) {
  return std::make_unique<ProcessReader>(std::move(program));
}

std::filesystem::path companion_cli() {
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  return (error ? std::filesystem::path() : self.parent_path()) / "shiye-cli";
}

}  // namespace shiye
