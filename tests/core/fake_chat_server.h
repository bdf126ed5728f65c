#pragma once

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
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
    // Held back this long before anything is sent (a cold model loading).
    std::chrono::milliseconds first_byte_delay{0};
    // When not empty, the reply is a server-sent event stream: each text is
    // sent as "data: <text>" and a blank line, `piece_delay` apart.
    std::vector<std::string> events{};
    std::chrono::milliseconds piece_delay{0};
  };
  struct Request {
    std::string path;
    std::string authorization;
    std::string content_type;
    std::string body;
    std::string method = "POST";
    // Tokens of the user message the server cut away to fit its context
    // (the silent mode); 0 when the prompt fitted.
    std::size_t dropped_tokens = 0;
  };
  // What a server with a small context does with a prompt that exceeds it:
  // refuse it as the common servers do (HTTP 400 with the usual error body),
  // or silently keep only what fits, as a popular local one does.
  enum class Overflow { kRefuse, kDrop };

  // The tokens of a text as a real tokenizer roughly counts them: one per
  // CJK character, one per four bytes of other text. Lower than the client's
  // estimate, as a real count is.
  static std::size_t tokens_of(std::string_view text) {
    std::size_t cjk = 0;
    std::size_t other = 0;
    for (std::size_t i = 0; i < text.size();) {
      const auto c = static_cast<unsigned char>(text[i]);
      const std::size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
      if (n >= 3) {
        ++cjk;
      } else {
        other += n;
      }
      i += n;
    }
    return cjk + (other + 3) / 4;
  }

  FakeChatServer() {
    server_.Get(R"(.*)", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      metadata_requests_.push_back(
          Request{req.path, req.get_header_value("Authorization"), "", "", "GET"});
      if (req.path.ends_with("/models") && models_) {
        res.set_content(models_->dump(), "application/json");
      } else if (req.path == "/props" && llama_props_) {
        res.set_content(llama_props_->dump(), "application/json");
      } else if (req.path == "/api/version" && ollama_show_) {
        res.set_content(R"({"version":"0.5.7"})", "application/json");
      } else {
        res.status = 404;
        res.set_content("404 page not found", "text/plain");
      }
    });
    server_.Post(R"(.*)", [this](const httplib::Request& req, httplib::Response& res) {
      Reply reply;
      {
        std::lock_guard lock(mutex_);
        Request seen{req.path, req.get_header_value("Authorization"),
                     req.get_header_value("Content-Type"), req.body};
        if (req.path == "/api/show") {
          metadata_requests_.push_back(seen);
          if (ollama_show_) {
            res.set_content(ollama_show_->dump(), "application/json");
          } else {
            res.status = 404;
          }
          return;
        }
        std::optional<Reply> over = overflow(seen);
        requests_.push_back(seen);
        if (over) {
          reply = *over;
        } else if (!script_.empty()) {
          reply = script_.front();
          script_.pop_front();
        } else if (responder_) {
          reply = responder_(seen);
        } else {
          reply = fallback_;
        }
      }
      if (reply.first_byte_delay.count() > 0 && !wait(reply.first_byte_delay)) {
        return;
      }
      res.status = reply.status;
      if (!reply.events.empty()) {
        auto events = std::make_shared<std::vector<std::string>>(std::move(reply.events));
        const auto delay = reply.piece_delay;
        res.set_chunked_content_provider(
            "text/event-stream", [this, events, delay, next = std::size_t{0}](
                                     std::size_t, httplib::DataSink& sink) mutable {
              if (next > 0 && delay.count() > 0 && !wait(delay)) {
                return false;
              }
              const std::string frame = "data: " + (*events)[next] + "\n\n";
              if (!sink.is_writable() || !sink.write(frame.data(), frame.size())) {
                ++streams_broken_;
                return false;
              }
              ++pieces_sent_;
              if (++next == events->size()) {
                sink.done();
              }
              return true;
            });
        return;
      }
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
    {
      std::lock_guard lock(wait_mutex_);
      stopping_ = true;
    }
    wait_cv_.notify_all();
    server_.stop();
    thread_.join();
  }

  // Every request with no scripted reply is answered by `responder` (before
  // the fallback), for runs of many requests.
  void set_responder(std::function<Reply(const Request&)> responder) {
    std::lock_guard lock(mutex_);
    responder_ = std::move(responder);
  }
  // GET .../models answers with `models`; without it, 404.
  void set_models(nlohmann::json models) {
    std::lock_guard lock(mutex_);
    models_ = std::move(models);
  }
  // Makes the server an Ollama one: GET /api/version answers, and POST
  // /api/show returns `show`.
  void set_ollama_show(nlohmann::json show) {
    std::lock_guard lock(mutex_);
    ollama_show_ = std::move(show);
  }
  // Makes the server a llama.cpp one: GET /props returns `props`.
  void set_llama_props(nlohmann::json props) {
    std::lock_guard lock(mutex_);
    llama_props_ = std::move(props);
  }
  // A context of `tokens` for the whole prompt (both messages).
  void set_context(std::size_t tokens, Overflow mode) {
    std::lock_guard lock(mutex_);
    context_ = tokens;
    overflow_ = mode;
  }
  // Stream frames written, and streams the client broke off.
  int pieces_sent() const { return pieces_sent_; }
  int streams_broken() const { return streams_broken_; }

  // A streamed completion whose pieces are `pieces`, then "[DONE]".
  static Reply stream_of(const std::vector<std::string>& pieces,
                         std::chrono::milliseconds delay = std::chrono::milliseconds(0)) {
    Reply reply;
    for (const auto& piece : pieces) {
      reply.events.push_back(
          nlohmann::json{{"choices", {{{"delta", {{"content", piece}}}}}}}.dump());
    }
    reply.events.push_back("[DONE]");
    reply.piece_delay = delay;
    return reply;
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

  // The chat requests, in order.
  std::vector<Request> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  // What was asked about the models (GET .../models, Ollama's /api/version
  // and /api/show), kept apart so that chat requests keep their numbers.
  std::vector<Request> metadata_requests() const {
    std::lock_guard lock(mutex_);
    return metadata_requests_;
  }
  // The user message of request i.
  std::string user_message(std::size_t i) const {
    return nlohmann::json::parse(requests().at(i).body)["messages"][1]["content"];
  }
  std::string system_message(std::size_t i) const {
    return nlohmann::json::parse(requests().at(i).body)["messages"][0]["content"];
  }

 private:
  // False when the server is stopping: a held-back reply must not hold up
  // the end of a test.
  bool wait(std::chrono::milliseconds delay) {
    std::unique_lock lock(wait_mutex_);
    return !wait_cv_.wait_for(lock, delay, [this] { return stopping_; });
  }

  // The refusal for a prompt over the context, or (silent mode) the request
  // rewritten to what the server would have kept. Under mutex_.
  std::optional<Reply> overflow(Request& seen) {
    if (context_ == 0) {
      return std::nullopt;
    }
    auto body = nlohmann::json::parse(seen.body, nullptr, false);
    if (!body.is_object() || !body.contains("messages")) {
      return std::nullopt;
    }
    std::size_t used = 0;
    for (const auto& m : body["messages"]) {
      used += tokens_of(m.value("content", ""));
    }
    if (used <= context_) {
      return std::nullopt;
    }
    if (overflow_ == Overflow::kRefuse) {
      const std::string message =
          "This model's maximum context length is " + std::to_string(context_) +
          " tokens. However, your messages resulted in " + std::to_string(used) + " tokens.";
      return Reply{400, nlohmann::json{{"error",
                                        {{"message", message},
                                         {"type", "invalid_request_error"},
                                         {"param", "messages"},
                                         {"code", "context_length_exceeded"}}}}
                            .dump()};
    }
    seen.dropped_tokens = used - context_;
    return std::nullopt;
  }

  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::deque<Reply> script_;
  Reply fallback_{500, "no reply scripted", "text/plain"};
  std::vector<Request> requests_;
  std::vector<Request> metadata_requests_;
  std::function<Reply(const Request&)> responder_;
  std::optional<nlohmann::json> models_;
  std::optional<nlohmann::json> ollama_show_;
  std::optional<nlohmann::json> llama_props_;
  std::size_t context_ = 0;
  Overflow overflow_ = Overflow::kRefuse;
  std::atomic<int> pieces_sent_{0};
  std::atomic<int> streams_broken_{0};
  std::mutex wait_mutex_;
  std::condition_variable wait_cv_;
  bool stopping_ = false;
};

}  // namespace shiye::testing
