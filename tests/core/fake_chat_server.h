#pragma once

#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace shiye::testing {

// A chat-completions service on 127.0.0.1 with an ephemeral port: replies
// come from a script, requests are recorded.
class FakeChatServer {
 public:
  struct Reply {
    int status = 200;
    std::string body;
    std::string content_type = "application/json";
  };
  struct Request {
    std::string path;
    std::string authorization;
    std::string content_type;
    std::string body;
  };

  FakeChatServer() {
    server_.Post(R"(.*)", [this](const httplib::Request& req, httplib::Response& res) {
      Reply reply;
      {
        std::lock_guard lock(mutex_);
        requests_.push_back(Request{req.path, req.get_header_value("Authorization"),
                                    req.get_header_value("Content-Type"), req.body});
        if (!script_.empty()) {
          reply = script_.front();
          script_.pop_front();
        } else {
          reply = fallback_;
        }
      }
      res.status = reply.status;
      res.set_content(reply.body, reply.content_type.c_str());
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // Stopping before the loop runs would leave it running for ever.
    while (!server_.is_running()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  ~FakeChatServer() {
    server_.stop();
    thread_.join();
  }

  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/v1"; }

  void push(Reply reply) {
    std::lock_guard lock(mutex_);
    script_.push_back(std::move(reply));
  }
  // A successful completion whose message content is `content`.
  void push_content(const std::string& content) {
    push({200, nlohmann::json{{"choices", {{{"message", {{"content", content}}}}}}}.dump()});
  }
  void set_fallback(Reply reply) {
    std::lock_guard lock(mutex_);
    fallback_ = std::move(reply);
  }

  std::vector<Request> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  // The user message of request i.
  std::string user_message(std::size_t i) const {
    return nlohmann::json::parse(requests().at(i).body)["messages"][1]["content"];
  }
  std::string system_message(std::size_t i) const {
    return nlohmann::json::parse(requests().at(i).body)["messages"][0]["content"];
  }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::deque<Reply> script_;
  Reply fallback_{500, "no reply scripted", "text/plain"};
  std::vector<Request> requests_;
};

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
    socklen_t size = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
    if (::pipe(wake_) != 0) {
      wake_[0] = wake_[1] = -1;
    }
    thread_ = std::thread([this] { serve(); });
  }
  ~SilentServer() {
    const char stop = 1;
    (void)!::write(wake_[1], &stop, 1);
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
