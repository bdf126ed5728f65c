#pragma once

#include <httplib.h>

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

}  // namespace shiye::testing
