#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "db/ai_requests.h"
#include "db/rows.h"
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

  // One system and one user message; the assistant's reply as sent.
  // `entry_ids` name the entries whose text the messages carry, for the
  // request log.
  Result<std::string> chat(std::string_view system, std::string_view user,
                           std::span<const std::int64_t> entry_ids = {}) const;
  // The reply read as JSON (the first object in it, if any).
  Result<nlohmann::json> chat_json(std::string_view system, std::string_view user,
                                   std::span<const std::int64_t> entry_ids = {}) const;

  // Cleaned text, title, category and tags for each entry, in one request.
  Result<std::vector<ProcessedRow>> preprocess_batch(
      const std::vector<db::UnprocessedRow>& rows) const;
  // A one-sentence digest per entry, one request per 25 entries.
  Result<DigestMap> entry_digests(const std::vector<db::EntryRow>& entries) const;

  const std::string& base_url() const { return base_url_; }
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

  // What one call cost and how it ended, for the request log.
  struct CallTally {
    std::int64_t bytes_sent = 0;
    std::int64_t bytes_received = 0;
    std::int64_t attempts = 0;
    std::string status;
  };
  // The attempts of one call; fills `tally` on every path.
  Result<std::string> exchange(std::string_view system, std::string_view user,
                               CallTally& tally) const;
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

// The error of a call ended by a stop request.
inline constexpr std::string_view kCancelledText = "请求已取消";

// The part of a reply that should hold a JSON object: inside a code fence if
// there is one, from the first "{" to its matching "}". Never fails.
std::string_view extract_json(std::string_view reply);

// Compact JSON, non-ASCII as itself; never fails on malformed text.
std::string compact_json(const nlohmann::ordered_json& value);

}  // namespace shiye
