#include "openai/openai_client.h"

#include <memory>

#include "openai/body_decoding.h"
#include "openai/curl_library.h"
#include "openai/http_status.h"
#include "settings/settings.h"
#include "util/json_error.h"
#include "util/text.h"

namespace shiye {
namespace {

constexpr long kRequestTimeoutSeconds = 180;
constexpr int kAttempts = 3;

struct HttpResponse {
  long status = 0;
  std::string body;
  std::string content_type;
  // The body was larger than the cap: the transfer was ended and `body` is
  // left empty, never a part taken for the whole.
  bool too_large = false;
};

// The loaded library: only reached once a handle exists, and a handle
// exists only when `curl_library()` succeeded.
const CurlLibrary& libcurl() {
  return **curl_library();
}

// Collects the body as libcurl hands it over: already decompressed, so a
// small gzip reply that expands without end is stopped at the cap like a
// plain one.
struct BodySink {
  HttpResponse* response;
  std::size_t limit;
};

std::size_t append_body(char* data, std::size_t size, std::size_t count, void* user) {
  const auto& sink = *static_cast<BodySink*>(user);
  const std::size_t n = size * count;
  std::string& body = sink.response->body;
  if (n > sink.limit - body.size()) {
    sink.response->too_large = true;
    return 0;  // anything but n ends the transfer with CURLE_WRITE_ERROR
  }
  body.append(data, n);
  return n;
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

// Runs one transfer to its end, or until a stop is requested: the stop wakes
// the poll at once, so a hung service never holds up quitting.
Result<CURLcode> perform(CURL* easy, const std::stop_token& stop) {
  std::unique_ptr<CURLM, MultiDeleter> multi(libcurl().multi_init());
  if (!multi) {
    return fail("builder error: curl_multi_init failed");
  }
  if (const CURLMcode mc = libcurl().multi_add_handle(multi.get(), easy); mc != CURLM_OK) {
    return fail(libcurl().multi_strerror(mc));
  }
  // Declared after the multi handle, so it is gone before the handle is.
  const std::stop_callback wake(stop, [m = multi.get()] { libcurl().multi_wakeup(m); });
  CURLcode result = CURLE_OK;
  for (int running = 1; running > 0;) {
    if (const CURLMcode mc = libcurl().multi_perform(multi.get(), &running); mc != CURLM_OK) {
      libcurl().multi_remove_handle(multi.get(), easy);
      return fail(libcurl().multi_strerror(mc));
    }
    if (running > 0 && !stop.stop_requested()) {
      libcurl().multi_poll(multi.get(), nullptr, 0, 1000, nullptr);
    }
    if (stop.stop_requested()) {
      libcurl().multi_remove_handle(multi.get(), easy);
      return fail(std::string(kCancelledText));
    }
  }
  int left = 0;
  while (const CURLMsg* message = libcurl().multi_info_read(multi.get(), &left)) {
    if (message->msg == CURLMSG_DONE && message->easy_handle == easy) {
      result = message->data.result;
    }
  }
  libcurl().multi_remove_handle(multi.get(), easy);
  return result;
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

// One POST with a JSON body; the body bytes that crossed the wire either way
// are added to the two counts. The error is the transport's description of why
// no response arrived; it never contains the Authorization header. A body
// over `max_body` bytes (after decompression) ends the transfer and comes
// back as a response marked too large.
Result<HttpResponse> post_json(const std::string& url, const std::string& api_key,
                               const std::string& body, const std::stop_token& stop,
                               std::size_t max_body, std::int64_t& bytes_sent,
                               std::int64_t& bytes_received) {
  SHIYE_ASSIGN(const CurlLibrary* loaded, curl_library());
  (void)loaded;
  if (api_key.find_first_of("\r\n", 0) != std::string::npos ||
      api_key.find('\0') != std::string::npos) {
    return fail("API Key 含有不能放进请求头的字符");
  }
  std::unique_ptr<CURLU, CurlDeleter> parsed(libcurl().url());
  // No scheme guessing: a base URL without "http(s)://" is an error, not a
  // plain-HTTP request to whatever the text names.
  if (const CURLUcode rc = libcurl().url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0);
      rc != CURLUE_OK) {
    return fail(std::string("builder error: ") + libcurl().url_strerror(rc));
  }
  std::unique_ptr<CURL, CurlDeleter> curl(libcurl().easy_init());
  if (!curl) {
    return fail("builder error: curl_easy_init failed");
  }
  std::unique_ptr<curl_slist, CurlDeleter> headers;
  const std::string auth = "Authorization: Bearer " + api_key;
  headers.reset(libcurl().slist_append(nullptr, auth.c_str()));
  headers.reset(libcurl().slist_append(headers.release(), "Content-Type: application/json"));
  headers.reset(libcurl().slist_append(headers.release(), "Expect:"));

  HttpResponse response;
  BodySink sink{&response, max_body};
  char error_buffer[CURL_ERROR_SIZE] = {};
  CURL* h = curl.get();
  libcurl().easy_setopt(h, CURLOPT_CURLU, parsed.get());
  libcurl().easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  libcurl().easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  libcurl().easy_setopt(h, CURLOPT_TIMEOUT, kRequestTimeoutSeconds);
  libcurl().easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  libcurl().easy_setopt(h, CURLOPT_POST, 1L);
  libcurl().easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
  libcurl().easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  libcurl().easy_setopt(h, CURLOPT_WRITEFUNCTION, append_body);
  libcurl().easy_setopt(h, CURLOPT_WRITEDATA, &sink);
  libcurl().easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);
  libcurl().easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
  // A body announced (Content-Length) as larger than the cap is refused
  // before any of it is read. The announced length is the encoded one, so
  // the write callback still counts what decompression makes of it.
  libcurl().easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(max_body));

  // Counted whatever the outcome: a transfer cut short may still have sent
  // the whole request.
  auto performed = perform(h, stop);
  add_transfer_sizes(h, bytes_sent, bytes_received);
  SHIYE_ASSIGN(const CURLcode rc, std::move(performed));
  if (response.too_large || rc == CURLE_FILESIZE_EXCEEDED) {
    response.too_large = true;
    response.body.clear();
    return response;
  }
  if (rc != CURLE_OK) {
    std::string description = libcurl().easy_strerror(rc);
    if (error_buffer[0] != '\0') {
      description += std::string(" (") + error_buffer + ")";
    }
    return fail(std::move(description));
  }
  libcurl().easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
  const char* content_type = nullptr;
  if (libcurl().easy_getinfo(h, CURLINFO_CONTENT_TYPE, &content_type) == CURLE_OK && content_type) {
    response.content_type = content_type;
  }
  return response;
}

std::string strip_trailing_slashes(std::string url) {
  while (!url.empty() && url.back() == '/') {
    url.pop_back();
  }
  return url;
}

Result<nlohmann::json> parse_json(std::string_view text) {
  try {
    return nlohmann::json::parse(text.begin(), text.end());
  } catch (const nlohmann::json::exception& e) {
    return fail(describe_json_error(e));
  }
}

}  // namespace

std::string compact_json(const nlohmann::ordered_json& value) {
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

OpenAiClient::OpenAiClient(std::string base_url, std::string api_key, std::string model)
    : base_url_(strip_trailing_slashes(std::move(base_url))),
      api_key_(std::move(api_key)),
      model_(std::move(model)) {}

OpenAiClient OpenAiClient::from_settings(const Settings& settings) {
  return OpenAiClient(settings.base_url, settings.api_key, settings.model);
}

bool OpenAiClient::wait_between_attempts(std::chrono::seconds delay) const {
  return sleeper_->sleep_for(delay, stop_);
}

std::string OpenAiClient::excerpt(std::string_view reply) const {
  // Error texts are logged by the loops: no key, no control characters.
  return without_control_chars(clip(redacted(std::string(reply)), 300));
}

std::string OpenAiClient::redacted(std::string text) const {
  // The key as sent may carry stray blanks; its trimmed form is inside any
  // echo of it.
  const std::string_view key = trim(api_key_);
  if (key.empty()) {
    return text;
  }
  constexpr std::string_view kMask = "***";
  for (auto pos = text.find(key); pos != std::string::npos; pos = text.find(key, pos)) {
    text.replace(pos, key.size(), kMask);
    pos += kMask.size();
  }
  return text;
}

Result<std::string> OpenAiClient::exchange(std::string_view system, std::string_view user,
                                           CallTally& tally) const {
  namespace status_of = db::ai_status;
  const std::string url = base_url_ + "/chat/completions";
  // nlohmann::json keeps members sorted, so the body reads messages, model,
  // temperature.
  const nlohmann::json request = {
      {"messages", nlohmann::json::array({{{"content", system}, {"role", "system"}},
                                          {{"content", user}, {"role", "user"}}})},
      {"model", model_},
      {"temperature", 0.3}};
  const std::string body = request.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);

  std::string last_error;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    if (stop_.stop_requested()) {
      tally.status = status_of::kCancelled;
      return fail(std::string(kCancelledText));
    }
    ++tally.attempts;
    auto response = post_json(url, api_key_, body, stop_, max_reply_bytes_, tally.bytes_sent,
                              tally.bytes_received);
    if (!response.ok() && stop_.stop_requested()) {
      tally.status = status_of::kCancelled;
      return fail(std::string(kCancelledText));
    }
    if (!response.ok()) {
      tally.status = status_of::kNetwork;
      last_error = "网络错误: " + response.error();
    } else if (response->too_large) {
      // Not retried: the service would send the same reply again, and each
      // attempt costs the whole transfer up to the cap.
      tally.status = status_of::kTooLarge;
      return fail(std::string(kReplyTooLargeText));
    } else if (response->status >= 200 && response->status <= 299) {
      // Unusable unless the content is found below.
      tally.status = status_of::kBadReply;
      auto value = parse_json(response->body);
      if (!value.ok()) {
        return fail("响应解析失败: error decoding response body: " + value.error());
      }
      const nlohmann::json& v = *value;
      if (v.is_object() && v.contains("choices") && v["choices"].is_array() &&
          !v["choices"].empty() && v["choices"][0].is_object() &&
          v["choices"][0].contains("message") && v["choices"][0]["message"].is_object()) {
        const auto& message = v["choices"][0]["message"];
        if (const auto it = message.find("content"); it != message.end() && it->is_string()) {
          tally.status = status_of::kOk;
          return it->get<std::string>();
        }
      }
      return fail("响应中没有 content 字段");
    } else {
      const long status = response->status;
      tally.status = std::to_string(status);
      last_error = "HTTP " + status_line(status) + ": " +
                   excerpt(decode_body(response->body, response->content_type));
      if (status <= 499 && status != 429) {
        return fail(std::move(last_error));
      }
    }
    if (!wait_between_attempts(std::chrono::seconds(2 << attempt))) {
      tally.status = status_of::kCancelled;
      return fail(std::string(kCancelledText));
    }
  }
  return fail(std::move(last_error));
}

void OpenAiClient::record(const CallTally& tally, std::span<const std::int64_t> entry_ids,
                          std::string_view error) const {
  if (!recorder_) {
    return;
  }
  db::AiRequestInput request;
  request.purpose = purpose_;
  request.host = endpoint_host(base_url_);
  request.model = model_;
  request.bytes_sent = tally.bytes_sent;
  request.bytes_received = tally.bytes_received;
  request.entry_ids.assign(entry_ids.begin(), entry_ids.end());
  request.status = tally.status;
  // Texts from responses are masked already; the transport's descriptions
  // are masked here too, since the log keeps them for 90 days.
  request.error = redacted(std::string(error));
  request.attempts = tally.attempts;
  recorder_->record(request);
}

Result<std::string> OpenAiClient::chat(std::string_view system, std::string_view user,
                                       std::span<const std::int64_t> entry_ids) const {
  CallTally tally;
  auto reply = exchange(system, user, tally);
  record(tally, entry_ids, reply.ok() ? std::string_view() : std::string_view(reply.error()));
  return reply;
}

Result<nlohmann::json> OpenAiClient::chat_json(std::string_view system, std::string_view user,
                                               std::span<const std::int64_t> entry_ids) const {
  CallTally tally;
  auto reply = exchange(system, user, tally);
  if (!reply.ok()) {
    record(tally, entry_ids, reply.error());
    return std::move(reply).take_error();
  }
  auto value = parse_json(extract_json(*reply));
  if (!value.ok()) {
    std::string error = "JSON 解析失败: " + value.error() + "，原文：" + excerpt(*reply);
    // The service answered, but not with what the caller can read.
    tally.status = db::ai_status::kBadReply;
    record(tally, entry_ids, error);
    return fail(std::move(error));
  }
  record(tally, entry_ids, "");
  return std::move(value).value();
}

std::string endpoint_host(std::string_view base_url) {
  if (!curl_library().ok()) {
    return "";
  }
  std::unique_ptr<CURLU, CurlDeleter> parsed(libcurl().url());
  if (!parsed) {
    return "";
  }
  // Parsed as the client parses it (no scheme guessing), so the log names
  // the host a request really went to, or none.
  const std::string url(base_url);
  if (libcurl().url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
    return "";
  }
  const auto part = [&](CURLUPart which) {
    char* text = nullptr;
    std::string out;
    if (libcurl().url_get(parsed.get(), which, &text, 0) == CURLUE_OK && text != nullptr) {
      out = text;
    }
    libcurl().free(text);
    return out;
  };
  std::string host = part(CURLUPART_HOST);
  if (host.empty()) {
    return "";
  }
  if (const std::string port = part(CURLUPART_PORT); !port.empty()) {
    host += ":" + port;
  }
  return host;
}

std::string_view extract_json(std::string_view reply) {
  std::string_view candidate = trim(reply);
  if (candidate.size() >= 3 && candidate.starts_with("```")) {
    const auto newline = candidate.find('\n');
    if (newline != std::string_view::npos) {
      const std::string_view rest = candidate.substr(newline + 1);
      const auto fence = rest.rfind("```");
      if (fence != std::string_view::npos) {
        candidate = trim(rest.substr(0, fence));
      }
    }
  }
  const auto open = candidate.find('{');
  if (open == std::string_view::npos) {
    return candidate;
  }
  int depth = 0;
  bool in_string = false;
  for (std::size_t i = open; i < candidate.size(); ++i) {
    const char c = candidate[i];
    if (in_string) {
      if (c == '\\') {
        ++i;  // the escaped byte is ordinary
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '{') {
      ++depth;
    } else if (c == '}') {
      if (--depth == 0) {
        return candidate.substr(open, i - open + 1);
      }
    }
  }
  return candidate;
}

}  // namespace shiye
