/*
 * Posting threads append jobs to a mutex-guarded queue, and one worker takes them from the front,
 * so they run in posting order. The destructor and shutdown share stop, which differs only in
 * whether it clears the queue before joining.
 */
#include "threads/serial_executor.h"

namespace shiye {

// worker_ is declared last, so the mutex, queue and flags exist before the thread uses them.
SerialExecutor::SerialExecutor() : worker_([this] { work(); }) {}

SerialExecutor::~SerialExecutor() {
  stop(/*drop_queued=*/false);
}

void SerialExecutor::post(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) {
      return;
    }
    queue_.push_back(std::move(job));
  }
  wake_.notify_one();
}

void SerialExecutor::wait_idle() {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [this] { return queue_.empty() && !busy_; });
}

void SerialExecutor::shutdown() {
  stop(/*drop_queued=*/true);
}

bool SerialExecutor::accepting() {
  std::lock_guard lock(mutex_);
  return !stopping_;
}

void SerialExecutor::stop(bool drop_queued) {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    if (drop_queued) {
      queue_.clear();
    }
  }
  wake_.notify_all();
  if (worker_.joinable()) {
    worker_.join();
  }
  idle_.notify_all();
}

void SerialExecutor::work() {
  while (true) {
    std::function<void()> job;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      // Testing the queue rather than stopping_ lets a stop that drops nothing drain the remaining
      // jobs first.
      if (queue_.empty()) {
        return;
      }
      job = std::move(queue_.front());
      queue_.pop_front();
      busy_ = true;
    }
    job();
    // Destroys the job's captures while busy_ is still true, so wait_idle cannot return before
    // they are gone.
    job = nullptr;
    {
      std::lock_guard lock(mutex_);
      busy_ = false;
    }
    idle_.notify_all();
  }
}

}  // namespace shiye
