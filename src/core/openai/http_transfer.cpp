#include "openai/http_transfer.h"

#include <memory>

#include "openai/curl_library.h"

namespace shiye {
namespace {

using Clock = std::chrono::steady_clock;

constexpr long kConnectTimeoutSeconds = 10;

// The loaded library: only reached once a handle exists, and a handle
// exists only when `curl_library()` succeeded.
const CurlLibrary& libcurl() {
  return **curl_library();
}

// CURL and CURLM are the same type to C++, so the multi handle has a deleter
// of its own.
struct MultiDeleter {
  void operator()(CURLM* m) const { libcurl().multi_cleanup(m); }
};

struct CurlDeleter {
  void operator()(CURL* h) const { libcurl().easy_cleanup(h); }
  void operator()(CURLU* u) const { libcurl().url_cleanup(u); }
  void operator()(curl_slist* l) const { libcurl().slist_free_all(l); }
};

// What the callbacks see of the transfer: where the body goes, and when the
// last byte of it came (for the first-byte and between-pieces limits). Only
// the body counts: a server may send its headers at once and then take
// minutes to write a whole reply, which the first-byte wait is for.
struct Sink {
  CURL* easy = nullptr;
  const HttpRequest* request = nullptr;
  HttpResponse* response = nullptr;
  Clock::time_point last_byte;
  bool any_byte = false;
  // Decided at the first piece of the body, once status and type are known.
  bool decided = false;
  bool stream_ended = false;
};

void decide_stream(Sink& sink) {
  if (sink.decided) {
    return;
  }
  sink.decided = true;
  long status = 0;
  libcurl().easy_getinfo(sink.easy, CURLINFO_RESPONSE_CODE, &status);
  const char* type = nullptr;
  std::string_view content_type;
  if (libcurl().easy_getinfo(sink.easy, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type) {
    content_type = type;
  }
  sink.response->streamed = sink.request->on_stream && status >= 200 && status <= 299 &&
                            content_type.starts_with("text/event-stream");
}

// Collects the body as libcurl hands it over: already decompressed, so a
// small gzip reply that expands without end is stopped at the cap like a
// plain one.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& sink = *static_cast<Sink*>(user);
  const std::size_t n = size * count;
  sink.any_byte = true;
  sink.last_byte = Clock::now();
  decide_stream(sink);
  if (sink.response->streamed) {
    if (!sink.request->on_stream(std::string_view(data, n))) {
      sink.stream_ended = true;
      return 0;
    }
    return n;
  }
  std::string& body = sink.response->body;
  if (n > sink.request->max_body - body.size()) {
    sink.response->too_large = true;
    return 0;  // anything but n ends the transfer with CURLE_WRITE_ERROR
  }
  body.append(data, n);
  return n;
}

TransferFailure failure_of(CURLcode rc) {
  switch (rc) {
    case CURLE_COULDNT_CONNECT:
      return TransferFailure::kRefused;
    case CURLE_COULDNT_RESOLVE_HOST:
      return TransferFailure::kResolve;
    case CURLE_OPERATION_TIMEDOUT:
      return TransferFailure::kConnectTimeout;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_USE_SSL_FAILED:
      return TransferFailure::kTls;
    default:
      return TransferFailure::kOther;
  }
}

TransferOutcome failed(TransferFailure kind, std::string description) {
  TransferOutcome out;
  out.error = TransferError{kind, std::move(description)};
  return out;
}

// Adds the body bytes of the transfer, as they crossed the wire, to the
// counts of the call.
void add_transfer_sizes(CURL* h, std::int64_t& sent, std::int64_t& received) {
  curl_off_t up = 0;
  curl_off_t down = 0;
  if (libcurl().easy_getinfo(h, CURLINFO_SIZE_UPLOAD_T, &up) == CURLE_OK) {
    sent += static_cast<std::int64_t>(up);
  }
  if (libcurl().easy_getinfo(h, CURLINFO_SIZE_DOWNLOAD_T, &down) == CURLE_OK) {
    received += static_cast<std::int64_t>(down);
  }
}

// The multi loop: runs the transfer until it ends, a stop is requested (the
// stop wakes the poll at once, so a hung service never holds up quitting) or
// one of the two waits runs out.
struct LoopEnd {
  CURLcode result = CURLE_OK;
  std::string multi_error;
  bool cancelled = false;
  TransferFailure timed_out = TransferFailure::kNone;
};

LoopEnd run_multi(CURL* easy, Sink& sink, const std::stop_token& stop) {
  LoopEnd end;
  std::unique_ptr<CURLM, MultiDeleter> multi(libcurl().multi_init());
  if (!multi) {
    end.multi_error = "builder error: curl_multi_init failed";
    return end;
  }
  if (const CURLMcode mc = libcurl().multi_add_handle(multi.get(), easy); mc != CURLM_OK) {
    end.multi_error = libcurl().multi_strerror(mc);
    return end;
  }
  // Declared after the multi handle, so it is gone before the handle is.
  const std::stop_callback wake(stop, [m = multi.get()] { libcurl().multi_wakeup(m); });
  const Clock::time_point started = Clock::now();
  for (int running = 1; running > 0;) {
    if (const CURLMcode mc = libcurl().multi_perform(multi.get(), &running); mc != CURLM_OK) {
      libcurl().multi_remove_handle(multi.get(), easy);
      end.multi_error = libcurl().multi_strerror(mc);
      return end;
    }
    if (stop.stop_requested()) {
      libcurl().multi_remove_handle(multi.get(), easy);
      end.cancelled = true;
      return end;
    }
    if (running == 0) {
      break;
    }
    const Clock::time_point now = Clock::now();
    const Clock::time_point deadline = sink.any_byte
                                           ? sink.last_byte + sink.request->between_pieces_timeout
                                           : started + sink.request->first_byte_timeout;
    if (now >= deadline) {
      libcurl().multi_remove_handle(multi.get(), easy);
      end.timed_out =
          sink.any_byte ? TransferFailure::kStalled : TransferFailure::kFirstByteTimeout;
      return end;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
    const int wait_ms = static_cast<int>(std::min<long long>(1000, left.count() + 1));
    libcurl().multi_poll(multi.get(), nullptr, 0, wait_ms, nullptr);
    if (stop.stop_requested()) {
      libcurl().multi_remove_handle(multi.get(), easy);
      end.cancelled = true;
      return end;
    }
  }
  int left = 0;
  while (const CURLMsg* message = libcurl().multi_info_read(multi.get(), &left)) {
    if (message->msg == CURLMSG_DONE && message->easy_handle == easy) {
      end.result = message->data.result;
    }
  }
  libcurl().multi_remove_handle(multi.get(), easy);
  return end;
}

}  // namespace

TransferOutcome http_transfer(const HttpRequest& request, const std::stop_token& stop,
                              std::int64_t& bytes_sent, std::int64_t& bytes_received) {
  const auto loaded = curl_library();
  if (!loaded.ok()) {
    return failed(TransferFailure::kOther, loaded.error());
  }
  if (request.api_key.find_first_of("\r\n", 0) != std::string::npos ||
      request.api_key.find('\0') != std::string::npos) {
    return failed(TransferFailure::kOther, "API Key 含有不能放进请求头的字符");
  }
  std::unique_ptr<CURLU, CurlDeleter> parsed(libcurl().url());
  // No scheme guessing: a base URL without "http(s)://" is an error, not a
  // plain-HTTP request to whatever the text names.
  if (const CURLUcode rc = libcurl().url_set(parsed.get(), CURLUPART_URL, request.url.c_str(), 0);
      rc != CURLUE_OK) {
    return failed(TransferFailure::kOther,
                  std::string("builder error: ") + libcurl().url_strerror(rc));
  }
  std::unique_ptr<CURL, CurlDeleter> curl(libcurl().easy_init());
  if (!curl) {
    return failed(TransferFailure::kOther, "builder error: curl_easy_init failed");
  }
  std::unique_ptr<curl_slist, CurlDeleter> headers;
  if (!request.api_key.empty()) {
    const std::string auth = "Authorization: Bearer " + request.api_key;
    headers.reset(libcurl().slist_append(nullptr, auth.c_str()));
  }
  if (request.method == "POST") {
    headers.reset(libcurl().slist_append(headers.release(), "Content-Type: application/json"));
  }
  headers.reset(libcurl().slist_append(headers.release(), "Expect:"));

  TransferOutcome outcome;
  HttpResponse& response = outcome.response;
  CURL* h = curl.get();
  Sink sink{h, &request, &response, Clock::now()};
  char error_buffer[CURL_ERROR_SIZE] = {};
  libcurl().easy_setopt(h, CURLOPT_CURLU, parsed.get());
  libcurl().easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  libcurl().easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  libcurl().easy_setopt(h, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
  libcurl().easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  if (request.method == "POST") {
    libcurl().easy_setopt(h, CURLOPT_POST, 1L);
    libcurl().easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
    libcurl().easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE,
                          static_cast<curl_off_t>(request.body.size()));
  } else {
    libcurl().easy_setopt(h, CURLOPT_HTTPGET, 1L);
  }
  libcurl().easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  libcurl().easy_setopt(h, CURLOPT_WRITEDATA, &sink);
  libcurl().easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);
  libcurl().easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
  if (!request.on_stream) {
    // A body announced (Content-Length) as larger than the cap is refused
    // before any of it is read. The announced length is the encoded one, so
    // the write callback still counts what decompression makes of it.
    libcurl().easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.max_body));
  }

  // Counted whatever the outcome: a transfer cut short may still have sent
  // the whole request.
  const LoopEnd end = run_multi(h, sink, stop);
  add_transfer_sizes(h, bytes_sent, bytes_received);
  if (end.cancelled) {
    outcome.error = TransferError{TransferFailure::kOther, std::string(kCancelledText)};
    outcome.cancelled = true;
    return outcome;
  }
  if (!end.multi_error.empty()) {
    outcome.error = TransferError{TransferFailure::kOther, end.multi_error};
    return outcome;
  }
  if (end.timed_out != TransferFailure::kNone) {
    outcome.error = TransferError{end.timed_out, "timed out"};
    return outcome;
  }
  const CURLcode rc = end.result;
  if (response.too_large || rc == CURLE_FILESIZE_EXCEEDED) {
    response.too_large = true;
    response.body.clear();
  } else if (rc != CURLE_OK && !(rc == CURLE_WRITE_ERROR && sink.stream_ended)) {
    std::string description = libcurl().easy_strerror(rc);
    if (error_buffer[0] != '\0') {
      description += std::string(" (") + error_buffer + ")";
    }
    outcome.error = TransferError{failure_of(rc), std::move(description)};
    return outcome;
  }
  libcurl().easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
  const char* content_type = nullptr;
  if (libcurl().easy_getinfo(h, CURLINFO_CONTENT_TYPE, &content_type) == CURLE_OK && content_type) {
    response.content_type = content_type;
  }
  return outcome;
}

}  // namespace shiye
