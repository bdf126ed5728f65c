#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "db/connection.h"
#include "db/search_readers.h"
#include "images/image_files.h"
#include "privacy/skipped_secrets.h"
#include "settings/settings.h"
#include "state/capture_pause.h"
#include "threads/wake_signal.h"
#include "util/time.h"

namespace shiye {

// The one shared state of the process. The connection and the settings each
// sit behind their own lock; nothing holds the connection lock across a
// network call or a sleep. The only nesting is connection-then-settings
// (adding an entry reads the de-duplication scope).
struct AppState {
  std::filesystem::path data_dir;
  std::filesystem::path settings_path;
  std::shared_ptr<const Clock> clock;

  std::mutex db_mutex;
  std::unique_ptr<db::Connection> db;
  // What searches read with: `db` and a second connection to the journal,
  // opened with it; like the connection, used only under db_mutex.
  std::optional<db::SearchReaders> search_readers;

  std::mutex settings_mutex;
  Settings settings;

  // Run marks of the report scheduler, each behind its own lock.
  std::mutex last_daily_key_mutex;
  std::optional<std::string> last_daily_key;
  // Instants, not wall-clock times: a daylight-saving change must not move
  // the ten minutes of a retry delay.
  std::mutex daily_not_before_mutex;
  std::optional<std::chrono::system_clock::time_point> daily_not_before;
  std::mutex last_weekly_key_mutex;
  std::optional<std::string> last_weekly_key;
  std::mutex weekly_not_before_mutex;
  std::optional<std::chrono::system_clock::time_point> weekly_not_before;

  std::atomic<bool> preprocess_busy{false};

  // Recording the clipboard paused by the person. A pause "until resumed"
  // is also the setting capturePaused, so it outlasts a restart.
  CapturePause capture_pause;
  // Copied texts the capture loop kept out as likely secrets, per detector,
  // since start.
  SkippedSecrets skipped_secrets;

  // Images waiting to be read: notified when one is filed, so the background
  // reader starts at once. `image_reader_running` says whether a reader runs
  // in this process at all; without one (the command-line tool) an image is
  // read within the call that files it.
  WakeSignal images_waiting;
  std::atomic<bool> image_reader_running{false};

  // The PNG hash of the image copy_image last put on the clipboard: the
  // capture loop takes it as seen instead of filing it again.
  void note_copied_image(std::string hash) {
    std::lock_guard lock(copied_image_mutex_);
    copied_image_hash_ = std::move(hash);
  }
  bool is_copied_image(const std::string& hash) {
    std::lock_guard lock(copied_image_mutex_);
    return !hash.empty() && hash == copied_image_hash_;
  }

  // A copy of the settings, taken under the lock.
  Settings settings_copy() {
    std::lock_guard lock(settings_mutex);
    return settings;
  }

  // Runs one unit of database work under the connection lock.
  template <class F>
  auto with_db(F&& work) -> decltype(work(*db)) {
    std::lock_guard lock(db_mutex);
    return work(*db);
  }

  // Runs one search under the connection lock.
  template <class F>
  auto with_search(F&& work) -> decltype(work(*search_readers)) {
    std::lock_guard lock(db_mutex);
    return work(*search_readers);
  }

  // Where the image files are: beside the journal.
  std::filesystem::path images_dir() const { return data_dir / kImagesFolderName; }

 private:
  std::mutex copied_image_mutex_;
  std::string copied_image_hash_;
};

}  // namespace shiye
