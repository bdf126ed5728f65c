#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace shiye {

// One worker thread that runs jobs one at a time in the order they were
// posted. For work whose order matters: the launch-at-login changes of
// successive settings saves (the last save must win), and the desktop's
// database commands (arrival order, never two at once, off the GUI thread).
// Destruction finishes the queued jobs; `shutdown` drops them.
class SerialExecutor {
 public:
  SerialExecutor();
  ~SerialExecutor();
  SerialExecutor(const SerialExecutor&) = delete;
  SerialExecutor& operator=(const SerialExecutor&) = delete;

  // Queues a job. Ignored after shutdown.
  void post(std::function<void()> job);
  // Blocks until every job posted so far has finished.
  void wait_idle();
  // Drops the jobs not yet started and joins the worker after its current job.
  void shutdown();
  // False once shutdown or destruction has begun: posted jobs are ignored.
  bool accepting();

 private:
  void work();
  void stop(bool drop_queued);

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::deque<std::function<void()>> queue_;
  bool busy_ = false;
  bool stopping_ = false;
  std::thread worker_;
};

}  // namespace shiye
