#include "threads/task_runner.h"

#include <algorithm>

namespace shiye {

TaskRunner::TaskRunner(std::size_t base_workers, std::size_t max_workers)
    : max_workers_(std::max<std::size_t>(max_workers, std::max<std::size_t>(base_workers, 1))) {
  std::lock_guard lock(mutex_);
  workers_.reserve(base_workers);
  for (std::size_t i = 0; i < std::max<std::size_t>(base_workers, 1); ++i) {
    workers_.emplace_back([this] { work(); });
  }
}

TaskRunner::~TaskRunner() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  join_all();
}

void TaskRunner::spawn(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    if (stop_.stop_requested()) {
      return;
    }
    queue_.push_back(std::move(job));
    // Every worker is busy (for all we know, on a hung request): one more.
    if (!stopping_ && queue_.size() > waiting_ && workers_.size() < max_workers_) {
      workers_.emplace_back([this] { work(); });
    }
  }
  wake_.notify_one();
}

void TaskRunner::wait_idle() {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [this] { return queue_.empty() && running_ == 0; });
}

void TaskRunner::shutdown() {
  {
    std::lock_guard lock(mutex_);
    stop_.request_stop();
    stopping_ = true;
    queue_.clear();
  }
  wake_.notify_all();
  idle_.notify_all();
  join_all();
}

std::size_t TaskRunner::worker_count() {
  std::lock_guard lock(mutex_);
  return workers_.size();
}

void TaskRunner::join_all() {
  // No worker is added once stopping_ is set, so the list is stable here.
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(mutex_);
    workers.swap(workers_);
  }
  for (auto& worker : workers) {
    if (worker.joinable()) {
      worker.join();
    }
  }
}

void TaskRunner::work() {
  while (true) {
    std::function<void()> job;
    {
      std::unique_lock lock(mutex_);
      ++waiting_;
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      --waiting_;
      if (queue_.empty()) {
        return;  // stopping, and nothing left to do
      }
      job = std::move(queue_.front());
      queue_.pop_front();
      ++running_;
    }
    job();
    job = nullptr;  // whatever the job captured goes before the pool reports idle
    {
      std::lock_guard lock(mutex_);
      --running_;
    }
    idle_.notify_all();
  }
}

}  // namespace shiye
