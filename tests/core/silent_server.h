/*
 * Lets tests watch a client that connects but gets no answer. One thread waits on the listener and
 * on a pipe; the destructor writes to the pipe, joins the thread and only then closes the
 * descriptors. The thread and accepted() share held_ under mutex_.
 */
#pragma once

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace shiye::testing {

// A service that hangs: it accepts connections on 127.0.0.1 and never says a
// word, like an endpoint stuck behind a proxy. Connections are held open
// until the server goes.
class SilentServer {
 public:
  SilentServer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_, 64);
    // The port was left at zero for the bind, so the system picked a free one, which is read back
    // here for base_url().
    socklen_t size = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
    if (::pipe(wake_) != 0) {
      wake_[0] = wake_[1] = -1;
    }
    // Started last, because serve() uses the listener and the pipe.
    thread_ = std::thread([this] { serve(); });
  }
  ~SilentServer() {
    const char stop = 1;
    (void)!::write(wake_[1], &stop, 1);
    // After the join nothing else adds to held_, so it is read without the lock.
    thread_.join();
    for (const int fd : held_) {
      ::close(fd);
    }
    ::close(listener_);
    ::close(wake_[0]);
    ::close(wake_[1]);
  }
  SilentServer(const SilentServer&) = delete;
  SilentServer& operator=(const SilentServer&) = delete;

  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/v1"; }
  int accepted() const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(held_.size());
  }

 private:
  void serve() {
    while (true) {
      pollfd fds[2] = {{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0 || (fds[1].revents & POLLIN) != 0) {
        return;
      }
      if (const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC); fd >= 0) {
        std::lock_guard lock(mutex_);
        held_.push_back(fd);
      }
    }
  }

  int listener_ = -1;
  int port_ = 0;
  int wake_[2] = {-1, -1};
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<int> held_;
};

}  // namespace shiye::testing
