#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>

#include "db/connection.h"
#include "util/result.h"

namespace shiye {

// How a purge shares the machine: pages merged per write transaction, and a
// pause after each step in proportion to the step's own time, so that the
// person's writes get the lock between steps and a search never shares the
// CPU with more than a fraction of a purge.
struct PurgePace {
  int pages_per_step = 256;
  // Pages whose unused space one step of the scrub reads (16 MiB of 4 KiB
  // pages), the write lock held meanwhile.
  std::int64_t scrub_pages_per_step = 4096;
  double pause_per_step_time = 0.5;
  // Tries of the final checkpoint, each waiting the busy timeout, before the
  // purge gives up on cutting the log this time.
  int checkpoint_tries = 3;
};

// Runs the purge the journal is marked for (db/purge.h) to its end on this
// connection: every full-text index merged into one segment, the pages'
// unused space zeroed (db/free_space.h, a fresh connection per step), the
// generation recorded as purged, the log cut to nothing; again while
// deletions come in. Returns at once when nothing is pending; stops between
// two steps when asked (the mark stays for the next purge).
Status purge_journal(db::Connection& conn, const PurgePace& pace, std::stop_token stop);

// The purge of a running program: a thread of its own, at the lowest CPU
// priority, with a connection of its own to the journal (opened on the
// first purge), so searches and writes on the program's connection go on
// while it runs. Asked after each deletion commits; at start when a purge
// was left unfinished.
class PurgeWorker {
 public:
  explicit PurgeWorker(std::filesystem::path journal, PurgePace pace = {});
  // Stops at the next step and joins; an unfinished purge stays marked.
  ~PurgeWorker();
  PurgeWorker(const PurgeWorker&) = delete;
  PurgeWorker& operator=(const PurgeWorker&) = delete;

  // Wakes the thread to purge; cheap, and never blocks on the journal.
  void request();
  // Requests a purge and waits until one that started after this call has
  // ended (the command-line tool, before it exits). Its error, if any.
  Status finish();
  // How many times a purge was asked for so far (finish() included).
  std::uint64_t requests();
  // Ends the purge at its next step without waiting (a quitting program);
  // the mark stays for the next start.
  void stop();

 private:
  void run(std::stop_token stop);
  Status purge_once(std::stop_token stop);

  std::filesystem::path journal_;
  PurgePace pace_;
  std::unique_ptr<db::Connection> conn_;  // the thread's own

  std::mutex mutex_;
  std::condition_variable_any wake_;
  std::condition_variable done_;
  std::uint64_t requested_ = 0;
  std::uint64_t completed_ = 0;
  std::string last_error_;
  std::jthread thread_;  // last: started after everything it reads
};

}  // namespace shiye
