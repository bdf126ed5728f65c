#pragma once

#include <httplib.h>

#include <algorithm>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace shiye::testing {

// A chat-completions service on 127.0.0.1 with an ephemeral port: replies
// come from a script, requests are recorded.
class FakeChatServer {
 public:
  // How a reply's body travels.
  enum class Encoding {
    // As the server library chooses: it compresses text and JSON itself
    // when the request accepts it (the client does), so the length sent is
    // the compressed one.
    kServerChoice,
    // Exactly the body, with its own length.
    kIdentity,
    // Gzip-compressed here, "Content-Encoding: gzip", the compressed length.
    kGzip,
  };
  struct Reply {
    int status = 200;
    std::string body;
    std::string content_type = "application/json";
    Encoding encoding = Encoding::kServerChoice;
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
      if (reply.encoding == Encoding::kServerChoice) {
        res.set_content(reply.body, reply.content_type.c_str());
        return;
      }
      // A body from a provider of known length is sent as it is: the
      // library compresses only bodies set whole.
      auto wire = std::make_shared<const std::string>(
          reply.encoding == Encoding::kGzip ? gzip(reply.body) : std::move(reply.body));
      if (reply.encoding == Encoding::kGzip) {
        res.set_header("Content-Encoding", "gzip");
      }
      res.set_content_provider(
          wire->size(), reply.content_type.c_str(),
          [wire](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
            return sink.write(wire->data() + offset, std::min(length, wire->size() - offset));
          });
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

  // The body gzip-compressed, as a service sends it with
  // "Content-Encoding: gzip".
  static std::string gzip(std::string_view body) {
    std::string out;
    httplib::detail::gzip_compressor compressor;
    compressor.compress(body.data(), body.size(), /*last=*/true,
                        [&out](const char* data, std::size_t n) {
                          out.append(data, n);
                          return true;
                        });
    return out;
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
