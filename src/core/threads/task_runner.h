#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

namespace shiye {

// Worker threads for task commands. A job that waits on the network may hang
// for minutes, so the pool grows past its base size whenever every worker is
// busy (up to a ceiling): a few hung AI calls never hold up a report run.
// Destruction finishes the queued jobs, then joins the workers, so a
// short-lived process (the command-line tool) never drops a started job;
// `shutdown` is the quick way out for a quitting application.
class TaskRunner {
 public:
  explicit TaskRunner(std::size_t base_workers = 4, std::size_t max_workers = 64);
  ~TaskRunner();
  TaskRunner(const TaskRunner&) = delete;
  TaskRunner& operator=(const TaskRunner&) = delete;

  // Queues a job. Ignored after shutdown.
  void spawn(std::function<void()> job);
  // Blocks until every job queued so far has finished.
  void wait_idle();
  // Requests a stop (see stop_token), drops the jobs not yet started and
  // joins the workers once their current jobs have returned.
  void shutdown();

  // Jobs pass this to whatever may block (the AI client), so that shutdown
  // does not wait out a hung request.
  std::stop_token stop_token() const { return stop_.get_token(); }

  std::size_t worker_count();

 private:
  void work();
  void join_all();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::deque<std::function<void()>> queue_;
  std::size_t running_ = 0;
  std::size_t waiting_ = 0;  // workers free to take a job
  std::size_t max_workers_;
  bool stopping_ = false;
  std::stop_source stop_;
  std::vector<std::thread> workers_;
};

}  // namespace shiye
