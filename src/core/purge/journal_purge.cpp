#include "purge/journal_purge.h"

#include <sys/resource.h>
#include <unistd.h>

#include "db/free_space.h"
#include "db/purge.h"
#include "db/schema.h"
#include "util/logging.h"

namespace shiye {
namespace {

// Pauses for `span`, or less when a stop is asked. False when stopped.
bool pause_for(std::chrono::steady_clock::duration span, const std::stop_token& stop) {
  std::mutex mutex;
  std::condition_variable_any never;
  std::unique_lock lock(mutex);
  never.wait_for(lock, stop, span, [] { return false; });
  return !stop.stop_requested();
}

// The pause after a step that began at `started`, in proportion to the
// step's own time. False when stopped.
bool rest_after(std::chrono::steady_clock::time_point started, const PurgePace& pace,
                const std::stop_token& stop) {
  const auto took = std::chrono::steady_clock::now() - started;
  return pause_for(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                       took * pace.pause_per_step_time),
                   stop);
}

// Merges one index until it is one segment. False when stopped.
Result<bool> merge_index(db::Connection& conn, const char* index, const PurgePace& pace,
                         const std::stop_token& stop) {
  while (!stop.stop_requested()) {
    const auto started = std::chrono::steady_clock::now();
    SHIYE_ASSIGN(const bool more, db::merge_step(conn, index, pace.pages_per_step));
    if (!more) {
      return true;
    }
    if (!rest_after(started, pace, stop)) {
      return false;
    }
  }
  return false;
}

// Zeroes the unused space of every page of the journal, a run of pages per
// step; the last step records `generation` as purged. False when stopped.
Result<bool> scrub_journal(db::Connection& conn, std::int64_t generation, const PurgePace& pace,
                           const std::stop_token& stop) {
  const auto record = [generation](db::Connection& c, bool reached_end) {
    // A step that does not finish still writes the row, so that its commit
    // reaches the log and every other connection drops its cached pages.
    return db::record_purged(c, reached_end ? generation : 0);
  };
  const char* file = sqlite3_db_filename(conn.handle(), "main");
  if (file == nullptr || *file == '\0') {
    SHIYE_TRY(record(conn, true));  // a journal in memory leaves nothing on disk
    return true;
  }
  const std::string path(file);
  std::int64_t next_page = 1;
  int refused = 0;
  while (!stop.stop_requested()) {
    const auto started = std::chrono::steady_clock::now();
    // The file must be the whole journal: the log copied back and emptied.
    SHIYE_ASSIGN(const bool cut, db::checkpoint_and_truncate(conn));
    // A connection of its own per step, with nothing cached from before.
    SHIYE_ASSIGN(auto fresh, db::open_journal_reader(path));
    SHIYE_ASSIGN(const db::ScrubStep step,
                 db::scrub_free_space(*fresh, path, next_page, pace.scrub_pages_per_step, record));
    if (!cut || !step.done) {
      // Writers that never leave the log empty for a moment are rare; the
      // mark stays, and the next purge starts the scrub again.
      if (++refused > pace.checkpoint_tries) {
        return fail("另一个连接一直在写入数据库，空闲空间留待下次清理");
      }
    } else {
      refused = 0;
      next_page = step.next_page;
      if (step.reached_end) {
        return true;
      }
    }
    if (!rest_after(started, pace, stop)) {
      return false;
    }
  }
  return false;
}

Status cut_log(db::Connection& conn, const PurgePace& pace, const std::stop_token& stop) {
  for (int attempt = 0; attempt < pace.checkpoint_tries && !stop.stop_requested(); ++attempt) {
    SHIYE_ASSIGN(const bool cut, db::checkpoint_and_truncate(conn));
    if (cut) {
      return {};
    }
  }
  // Readers that never pause are rare; the next purge or checkpoint tries
  // again, and the log is rewritten from its start meanwhile.
  log_tasks()->warn("日志文件未能截断：另一个连接一直在读写数据库");
  return {};
}

}  // namespace

Status purge_journal(db::Connection& conn, const PurgePace& pace, std::stop_token stop) {
  while (!stop.stop_requested()) {
    SHIYE_ASSIGN(const auto generation, db::pending_purge(conn));
    if (!generation) {
      return {};
    }
    for (const char* index : db::kPurgedIndexes) {
      SHIYE_ASSIGN(const bool merged, merge_index(conn, index, pace, stop));
      if (!merged) {
        return {};
      }
    }
    SHIYE_ASSIGN(const bool scrubbed, scrub_journal(conn, *generation, pace, stop));
    if (!scrubbed) {
      return {};
    }
    SHIYE_TRY(cut_log(conn, pace, stop));
    // A deletion during the purge left markers and bytes of its own: the
    // generation it raised is still pending, and the loop goes again.
  }
  return {};
}

PurgeWorker::PurgeWorker(std::filesystem::path journal, PurgePace pace)
    : journal_(std::move(journal)), pace_(pace) {
  thread_ = std::jthread([this](std::stop_token stop) { run(std::move(stop)); });
}

PurgeWorker::~PurgeWorker() {
  stop();
}

void PurgeWorker::stop() {
  thread_.request_stop();
  wake_.notify_all();
}

void PurgeWorker::request() {
  {
    std::lock_guard lock(mutex_);
    ++requested_;
  }
  wake_.notify_all();
}

std::uint64_t PurgeWorker::requests() {
  std::lock_guard lock(mutex_);
  return requested_;
}

Status PurgeWorker::finish() {
  std::unique_lock lock(mutex_);
  const std::uint64_t wanted = ++requested_;
  wake_.notify_all();
  done_.wait(lock, [&] { return completed_ >= wanted; });
  if (!last_error_.empty()) {
    return fail(last_error_);
  }
  return {};
}

void PurgeWorker::run(std::stop_token stop) {
  // Merging is the one long job of the process and nobody waits for it: it
  // gets the CPU only when the person's work leaves some.
  (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 19);
  std::uint64_t served = 0;
  while (true) {
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, stop, [&] { return requested_ > served; });
      if (stop.stop_requested()) {
        break;
      }
      served = requested_;
    }
    Status purged = purge_once(stop);
    if (!purged.ok()) {
      log_tasks()->warn("清除已删除内容的残留失败: {}", purged.error());
    }
    {
      std::lock_guard lock(mutex_);
      last_error_ = purged.ok() ? std::string() : purged.error();
      completed_ = served;
    }
    done_.notify_all();
  }
  // Nobody may wait for a purge that will not come.
  {
    std::lock_guard lock(mutex_);
    completed_ = UINT64_MAX;
  }
  done_.notify_all();
}

Status PurgeWorker::purge_once(std::stop_token stop) {
  if (!conn_) {
    SHIYE_ASSIGN(conn_, db::open_journal_reader(journal_.string()));
  }
  return purge_journal(*conn_, pace_, std::move(stop));
}

}  // namespace shiye
