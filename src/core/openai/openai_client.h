#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "db/ai_requests.h"
#include "db/rows.h"
#include "openai/http_transfer.h"
#include "openai/stream_reader.h"
#include "openai/token_estimate.h"
#include "threads/sleeper.h"
#include "util/result.h"

namespace shiye {

struct Settings;

// The organising result for one entry.
struct ProcessedRow {
  std::int64_t id = 0;
  std::string clean;
  std::string title;
  std::string category;
  std::vector<std::string> tags;

  // The tags as compact JSON array text, the form in which they are stored.
  std::string tags_json() const;
};

using DigestMap = std::map<std::int64_t, std::string>;

// The largest response body read, counted after decompression (the client
// asks for compressed replies, and a few kilobytes of gzip can expand to
// gigabytes). A longer one fails the call with kReplyTooLargeText, never
// retried and never cut to a shorter reply; a completion is far smaller.
inline constexpr std::size_t kMaxReplyBytes = 8 * 1024 * 1024;
inline constexpr std::string_view kReplyTooLargeText = "响应过大（超过 8 MiB）";

// Where the client reports each call for the request log. The client does
// not wait for or look at the outcome: a log that cannot be written must not
// fail the call, so implementations deal with their own failures.
class AiRequestRecorder {
 public:
  virtual ~AiRequestRecorder() = default;
  virtual void record(const db::AiRequestInput& request) = 0;
};

// host[:port] of a base URL, as the request log keeps it: the scheme, user
// info, path, query and fragment left out; an IPv6 literal keeps its
// brackets, a port is kept only when the URL names one. Empty for a URL the
// client could not send to.
std::string endpoint_host(std::string_view base_url);

// A client of an OpenAI-compatible chat-completions endpoint. Built from the
// settings at the start of each use and dropped at its end; clients share no
// state, so several may run requests at once.
class OpenAiClient {
 public:
  OpenAiClient(std::string base_url, std::string api_key, std::string model);
  static OpenAiClient from_settings(const Settings& settings);

  // A stop request aborts a transfer under way at once and ends the waits
  // between attempts; the call then fails with kCancelledText. Quitting the
  // program must not wait out a hung service.
  void set_stop_token(std::stop_token stop) { stop_ = std::move(stop); }

  // Every later call is reported to `recorder` under `purpose` (one of
  // db::ai_purpose). Without a recorder nothing is recorded.
  void set_request_log(std::shared_ptr<AiRequestRecorder> recorder, std::string_view purpose) {
    recorder_ = std::move(recorder);
    purpose_ = purpose;
  }

  // The purpose later calls are recorded under (a report's parts each have
  // their own).
  void set_request_log_purpose(std::string purpose) { purpose_ = std::move(purpose); }

  // One system and one user message; the assistant's reply as sent.
  // `entry_ids` name the entries whose text the messages carry, for the
  // request log.
  Result<std::string> chat(std::string_view system, std::string_view user,
                           std::span<const std::int64_t> entry_ids = {}) const;
  // The same request asking for a streamed reply: each piece goes to
  // `on_piece` as it arrives, and the whole answer is the result. A service
  // that ignores the request and answers at once gives one piece.
  Result<std::string> chat_stream(std::string_view system, std::string_view user,
                                  const OnPiece& on_piece,
                                  std::span<const std::int64_t> entry_ids = {}) const;
  // The reply read as JSON (the first object in it, if any).
  Result<nlohmann::json> chat_json(std::string_view system, std::string_view user,
                                   std::span<const std::int64_t> entry_ids = {}) const;

  // How many of the first rows one organising request can carry: as many as
  // fit the model's context with room for the reply, at least one.
  std::size_t rows_per_request(const std::vector<db::UnprocessedRow>& rows) const;
  // Cleaned text, title, category and tags for the first rows_per_request
  // entries, in one request.
  Result<std::vector<ProcessedRow>> preprocess_batch(
      const std::vector<db::UnprocessedRow>& rows) const;
  // A one-sentence digest per entry, one request per 25 entries.
  Result<DigestMap> entry_digests(const std::vector<db::EntryRow>& entries) const;

  const std::string& base_url() const { return base_url_; }
  // Whether a key is sent (a local or keyless service gets none).
  bool sends_key() const { return !trim_key().empty(); }

  // The model's context in tokens: the setting when it gives one, else what
  // the service says (asked once and kept for a while), else a default for
  // where the service runs. Never fails.
  std::size_t context_tokens() const;
  // The context less room for the reply.
  PromptBudget budget() const { return budget_for_context(context_tokens()); }
  // Test seam and for callers that know the context already.
  void set_context_tokens(std::size_t tokens) { context_setting_ = tokens; }
  void set_first_byte_timeout(std::chrono::milliseconds timeout) { first_byte_timeout_ = timeout; }

  // GET {baseUrl}/models: the models the service offers, with the context
  // its metadata gives (none when it says nothing).
  struct ModelInfo {
    std::string id;
    std::optional<std::int64_t> context_tokens;
    // The entry has llama.cpp's "meta": its n_ctx_train is what the model
    // was trained for, not what the server was started with.
    bool llama_cpp = false;
  };
  Result<std::vector<ModelInfo>> list_models() const;
  // An Ollama server's idea of the model's context (POST /api/show), when
  // the service is one.
  std::optional<std::int64_t> ollama_context(std::string_view model) const;
  // The context a llama.cpp server was started with (GET /props).
  std::optional<std::int64_t> llama_server_context() const;

  // A one-token request: who answered and how long the round trip took, or
  // the reason it failed in words a person understands.
  struct ConnectionCheck {
    std::string model;
    std::int64_t round_trip_ms = 0;
  };
  Result<ConnectionCheck> test_connection() const;
  const std::string& model() const { return model_; }

  // The waits between attempts (2, 4, 8 seconds): real ones unless the
  // application's sleeper is given (tests step it by hand).
  void set_sleeper(std::shared_ptr<Sleeper> sleeper) { sleeper_ = std::move(sleeper); }
  // Test seam: a smaller cap than kMaxReplyBytes (the error text still says
  // 8 MiB).
  void set_max_reply_bytes_for_tests(std::size_t bytes) { max_reply_bytes_ = bytes; }

 private:
  std::string base_url_;
  std::string api_key_;
  std::string model_;
  std::shared_ptr<Sleeper> sleeper_ = std::make_shared<RealSleeper>();
  std::stop_token stop_;
  std::size_t max_reply_bytes_ = kMaxReplyBytes;
  std::shared_ptr<AiRequestRecorder> recorder_;
  std::string purpose_;
  std::chrono::milliseconds first_byte_timeout_{std::chrono::seconds(60)};
  std::size_t context_setting_ = 0;

  std::string_view trim_key() const;
  // A request to base URL + path with the key (if any), cap and waits.
  HttpRequest request_to(std::string_view path) const;
  // The words for a transfer that brought no response.
  // `waited` is the first-byte wait the request had.
  std::string transfer_error_text(const TransferError& error,
                                  std::chrono::milliseconds waited) const;

  // What one call cost and how it ended, for the request log.
  struct CallTally {
    std::int64_t bytes_sent = 0;
    std::int64_t bytes_received = 0;
    std::int64_t attempts = 0;
    std::string status;
    std::optional<std::int64_t> load_ms;
    std::string answered_by;
  };
  // The attempts of one call; fills `tally` on every path.
  // With `on_piece` the reply is asked for as a stream.
  Result<std::string> exchange(std::string_view system, std::string_view user, CallTally& tally,
                               const OnPiece* on_piece) const;
  // Hands the call to the recorder, if any; `error` is empty on success.
  void record(const CallTally& tally, std::span<const std::int64_t> entry_ids,
              std::string_view error) const;

  // False when a stop was requested during the wait.
  bool wait_between_attempts(std::chrono::seconds delay) const;
  // A text taken from a response, with the API key replaced: a server that
  // echoes the request would otherwise put it into a log line or an alert.
  std::string redacted(std::string text) const;
  // A reply shortened to 300 characters for an error text: the key masked,
  // control characters removed.
  std::string excerpt(std::string_view reply) const;
};

// Whether a call's error is the service refusing a prompt longer than its
// context (HTTP 400 or 413 whose body speaks of the context): the context
// assumed was too large, and a smaller request may still succeed.
bool is_context_refusal(std::string_view error);

// Forgets what services said about their context (kept for ten minutes).
void forget_context_tokens_for_tests();

// The part of a reply that should hold a JSON object: inside a code fence if
// there is one, from the first "{" to its matching "}". Never fails.
std::string_view extract_json(std::string_view reply);

// Compact JSON, non-ASCII as itself; never fails on malformed text.
std::string compact_json(const nlohmann::ordered_json& value);

}  // namespace shiye
