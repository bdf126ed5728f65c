#include "tasks/sync_loop.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <string_view>

#include "tasks/sync_pass.h"
#include "util/logging.h"

namespace shiye {
namespace {

using std::chrono::milliseconds;

// After a notification, the pass waits for this much quiet (a file-sync
// tool writes a file in pieces, the journal commits in bursts), but never
// longer than the cap after the first one.
constexpr milliseconds kQuiet{250};
constexpr milliseconds kMaxDelay{1000};
// A failed pass (folder unmounted, a file still on its way) is tried again
// after this long even without a notification.
constexpr milliseconds kRetry{30'000};

constexpr std::uint32_t kFolderEvents =
    IN_CREATE | IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE | IN_MODIFY;

// A descriptor closed when it goes.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) {
      ::close(fd_);
    }
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// The notifications one wait listens to, set up afresh before each pass, so
// that a device folder that appeared is followed from then on.
class Watch {
 public:
  Watch() : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}

  bool ok() const { return fd_.get() >= 0; }
  int fd() const { return fd_.get(); }

  void add_data_folder(const std::filesystem::path& folder) {
    data_wd_ = ::inotify_add_watch(fd_.get(), folder.c_str(), kFolderEvents);
  }
  // A folder that is missing (unmounted) is not watched; the pass says so
  // and is tried again later.
  void add(const std::filesystem::path& folder) {
    ::inotify_add_watch(fd_.get(), folder.c_str(), kFolderEvents);
  }

  // Reads what is queued; true when something in it calls for a pass. With
  // sync off only the settings file does.
  bool drain(bool sync_on) {
    alignas(inotify_event) std::array<char, 16 * 1024> buffer{};
    bool relevant = false;
    while (true) {
      const ssize_t size = ::read(fd_.get(), buffer.data(), buffer.size());
      if (size <= 0) {
        return relevant;
      }
      for (ssize_t at = 0; at < size;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer.data() + at);
        const std::string_view name = event->len > 0 ? std::string_view(event->name) : "";
        if (sync_on || (event->wd == data_wd_ && name == "settings.json")) {
          relevant = true;
        }
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
  }

 private:
  Fd fd_;
  int data_wd_ = -1;
};

enum class Woken { kStop, kNotified, kTimeout };

Woken wait(const Watch& watch, int stop_fd, int timeout_ms) {
  std::array<pollfd, 2> fds{{{watch.fd(), POLLIN, 0}, {stop_fd, POLLIN, 0}}};
  const int ready = ::poll(fds.data(), fds.size(), timeout_ms);
  if (ready > 0 && (fds[1].revents & POLLIN) != 0) {
    return Woken::kStop;
  }
  if (ready > 0) {
    return Woken::kNotified;
  }
  return Woken::kTimeout;
}

}  // namespace

void sync_loop(const App& app, std::stop_token stop) {
  const Fd stop_fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (stop_fd.get() < 0) {
    log_tasks()->error("同步无法启动：无法创建事件描述符");
    return;
  }
  const std::stop_callback on_stop(stop, [&stop_fd] {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(stop_fd.get(), &one, sizeof one);
  });
  bool pass_due = true;  // one at start: what changed while the app was not running
  while (!stop.stop_requested()) {
    const bool on = sync_enabled(app);
    Watch watch;
    if (!watch.ok()) {
      log_tasks()->error("同步无法监视文件夹：inotify 不可用");
      return;
    }
    // Watched before the pass: what arrives during it wakes the next one.
    watch.add_data_folder(app.state->data_dir);
    if (on) {
      for (const auto& folder : app.sync->watched_folders(sync_settings_of(app))) {
        watch.add(folder);
      }
    }
    bool failed = false;
    if (on && pass_due) {
      const sync::PassOutcome outcome = run_sync_pass(app);
      failed = !outcome.errors.empty();
    }
    pass_due = false;
    // Waits for a notification that matters, then for quiet.
    while (!pass_due) {
      const Woken woken = wait(watch, stop_fd.get(), failed && on ? kRetry.count() : -1);
      if (woken == Woken::kStop) {
        return;
      }
      pass_due = woken == Woken::kTimeout || watch.drain(on);
    }
    const auto first = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - first < kMaxDelay) {
      const Woken woken = wait(watch, stop_fd.get(), static_cast<int>(kQuiet.count()));
      if (woken == Woken::kStop) {
        return;
      }
      if (woken == Woken::kTimeout) {
        break;
      }
      watch.drain(on);
    }
  }
}

}  // namespace shiye
