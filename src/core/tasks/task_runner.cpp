/*
 * Runs queued jobs on a fixed set of threads, started in queue order, with one mutex guarding the
 * queue, the running count and the stop flag.
 */
#include "tasks/task_runner.h"

namespace shiye {

TaskRunner::TaskRunner(std::size_t workers) {
  workers_.reserve(workers);
  for (std::size_t i = 0; i < workers; ++i) {
    workers_.emplace_back([this] { work(); });
  }
}

// Jobs still queued are run before the join returns, since a worker leaves only once the queue is
// empty.
TaskRunner::~TaskRunner() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (auto& worker : workers_) {
    worker.join();
  }
}

void TaskRunner::spawn(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(job));
  }
  wake_.notify_one();
}

void TaskRunner::wait_idle() {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [this] { return queue_.empty() && running_ == 0; });
}

void TaskRunner::work() {
  while (true) {
    std::function<void()> job;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) {
        return;  // stopping, and nothing left to do
      }
      job = std::move(queue_.front());
      queue_.pop_front();
      // Counted under the same lock as the pop, so wait_idle can't see an empty queue and zero
      // running while a job is in hand.
      ++running_;
    }
    job();
    {
      std::lock_guard lock(mutex_);
      --running_;
    }
    idle_.notify_all();
  }
}

}  // namespace shiye
