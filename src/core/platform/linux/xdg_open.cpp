#include "platform/linux/xdg_open.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <thread>

#include "util/atomic_file.h"

extern char** environ;

namespace shiye {
namespace {

// posix_spawn attributes that give the child a clean signal state: the
// caller's threads may block signals or ignore SIGPIPE, and the opener (a
// shell script starting a browser) must not inherit that.
class SpawnAttributes {
 public:
  SpawnAttributes() {
    ::posix_spawnattr_init(&attr_);
    sigset_t none;
    sigemptyset(&none);
    ::posix_spawnattr_setsigmask(&attr_, &none);
    sigset_t reset;
    sigemptyset(&reset);
    sigaddset(&reset, SIGPIPE);
    ::posix_spawnattr_setsigdefault(&attr_, &reset);
    ::posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }
  ~SpawnAttributes() { ::posix_spawnattr_destroy(&attr_); }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
  const posix_spawnattr_t* get() const { return &attr_; }

 private:
  posix_spawnattr_t attr_;
};

// The child reads nothing; its output goes where ours goes.
class SpawnFileActions {
 public:
  SpawnFileActions() {
    ::posix_spawn_file_actions_init(&actions_);
    ::posix_spawn_file_actions_addopen(&actions_, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  }
  ~SpawnFileActions() { ::posix_spawn_file_actions_destroy(&actions_); }
  SpawnFileActions(const SpawnFileActions&) = delete;
  SpawnFileActions& operator=(const SpawnFileActions&) = delete;
  const posix_spawn_file_actions_t* get() const { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

void reap_in_background(pid_t pid) {
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

}  // namespace

XdgOpen::XdgOpen(std::string program) : program_(std::move(program)) {}

Status XdgOpen::open(const std::string& url) {
  // The link is one argv entry: no shell sees it, so its characters cannot
  // change what runs.
  std::string program = program_;
  std::string argument = url;
  char* argv[] = {program.data(), argument.data(), nullptr};
  const SpawnAttributes attributes;
  const SpawnFileActions actions;
  pid_t pid = 0;
  const int rc =
      ::posix_spawnp(&pid, program.c_str(), actions.get(), attributes.get(), argv, environ);
  if (rc != 0) {
    return fail(system_error_text(rc));
  }
  reap_in_background(pid);
  return {};
}

}  // namespace shiye
