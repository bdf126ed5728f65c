#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>

#include "util/result.h"

namespace shiye {

// The error of a call ended by a stop request.
inline constexpr std::string_view kCancelledText = "请求已取消";

// How a transfer may fail before a response is complete, for the words the
// person reads: a refused connection means no service is running there.
enum class TransferFailure {
  kNone,
  kRefused,  // nothing listening on the port
  kResolve,  // the host name is unknown
  kConnectTimeout,
  kFirstByteTimeout,
  kStalled,  // a reply that started and then stopped coming
  kTls,
  kOther,
};

struct HttpResponse {
  long status = 0;
  std::string body;
  std::string content_type;
  // The body was larger than the cap: the transfer was ended and `body` is
  // left empty, never a part taken for the whole.
  bool too_large = false;
  // The body went to the stream handler instead of `body`.
  bool streamed = false;
};

// One HTTP exchange with the chat service.
struct HttpRequest {
  std::string method = "POST";  // "POST" or "GET"
  std::string url;
  // Sent as a bearer token when not empty; with an empty key no
  // Authorization header goes out at all (a local service needs none, and
  // some refuse a malformed one).
  std::string api_key;
  std::string body;  // JSON, for a POST
  std::size_t max_body = 0;
  // Until the first byte of the response body; the connection itself has ten
  // seconds of this.
  std::chrono::milliseconds first_byte_timeout{std::chrono::seconds(60)};
  // Between two pieces of a response once it has begun.
  std::chrono::milliseconds between_pieces_timeout{std::chrono::seconds(60)};
  // Called with each piece of a 2xx body whose Content-Type is
  // text/event-stream, instead of collecting it; returning false ends the
  // transfer (an error in the stream, or the stream's end).
  std::function<bool(std::string_view)> on_stream;
};

struct TransferError {
  TransferFailure kind = TransferFailure::kNone;
  std::string description;
};

struct TransferOutcome {
  // Set when the transfer ended without a whole response.
  TransferError error;
  HttpResponse response;
  bool ok() const { return error.kind == TransferFailure::kNone; }
  bool cancelled = false;
};

// Runs one request to its end, or until `stop` is requested (then the
// outcome is kOther with kCancelledText, at once: the stop wakes the poll).
// The body bytes that crossed the wire either way are added to the counts.
TransferOutcome http_transfer(const HttpRequest& request, const std::stop_token& stop,
                              std::int64_t& bytes_sent, std::int64_t& bytes_received);

}  // namespace shiye
