#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace shiye {

// A small pool of worker threads for task commands and short background
// jobs. Destruction finishes the queued jobs, then joins the workers, so a
// short-lived process (the command-line tool) never drops a started job.
class TaskRunner {
 public:
  explicit TaskRunner(std::size_t workers = 4);
  ~TaskRunner();
  TaskRunner(const TaskRunner&) = delete;
  TaskRunner& operator=(const TaskRunner&) = delete;

  void spawn(std::function<void()> job);
  // Blocks until every job queued so far has finished.
  void wait_idle();

 private:
  void work();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::deque<std::function<void()>> queue_;
  std::size_t running_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace shiye
