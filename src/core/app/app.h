#pragma once

#include <filesystem>
#include <memory>
#include <stop_token>

#include "platform/clipboard.h"
#include "platform/event_sink.h"
#include "platform/hotkey_service.h"
#include "platform/idle_time.h"
#include "platform/launch_at_login.h"
#include "platform/link_opener.h"
#include "platform/text_reader.h"
#include "platform/window_shell.h"
#include "purge/journal_purge.h"
#include "settings/paths.h"
#include "state/app_state.h"
#include "sync/journal_sync.h"
#include "threads/serial_executor.h"
#include "threads/sleeper.h"
#include "threads/task_runner.h"

namespace shiye {

// The platform services the core reaches through interfaces. A null service
// means the running process has none (the command-line tool has no
// clipboard, for instance).
struct Services {
  std::shared_ptr<EventSink> events = std::make_shared<NullEventSink>();
  std::shared_ptr<HotkeyService> hotkey = std::make_shared<NullHotkeyService>();
  std::shared_ptr<LaunchAtLogin> launch_at_login;
  std::shared_ptr<LinkOpener> link_opener;
  std::shared_ptr<Clipboard> clipboard;
  std::shared_ptr<ClipboardSnapshot> clipboard_snapshot;
  std::shared_ptr<IdleTime> idle;
  std::shared_ptr<WindowShell> window;
  // The waits of the background loops and of the AI clients between
  // attempts.
  std::shared_ptr<Sleeper> sleeper = std::make_shared<RealSleeper>();
  // Makes the reader of images' text; none: read through shiye-cli beside
  // this program, in a child process (tasks/process_text_reader.h).
  ImageTextReaderFactory text_reader;
  Paths paths;
};

// The application handle: shared state, services and the task runner. Cheap
// to copy and safe to hand to other threads.
struct App {
  std::shared_ptr<AppState> state;
  std::shared_ptr<Services> services;
  std::shared_ptr<TaskRunner> tasks;
  // The task runner's stop token, for the AI calls of task commands. Kept
  // apart from `tasks`: a queued job holds a copy of the App without the
  // runner, so that no job ever owns (and destroys) the pool it runs on.
  std::stop_token task_stop;
  // Small jobs that must run one at a time in order (launch-at-login
  // changes: the last save wins).
  std::shared_ptr<SerialExecutor> ordered_jobs;
  // Takes deleted texts out of the journal's files after each deletion
  // (purge/journal_purge.h). Null where no journal file is kept.
  std::shared_ptr<PurgeWorker> purge;
  // Sync between machines through a shared folder (sync/journal_sync.h).
  std::shared_ptr<sync::JournalSync> sync;

  std::filesystem::path window_state_path() const { return state->data_dir / "window-state.json"; }
};

}  // namespace shiye
