#include "openai/openai_client.h"

#include <algorithm>
#include <memory>
#include <optional>

#include "openai/body_decoding.h"
#include "openai/curl_library.h"
#include "openai/endpoint.h"
#include "openai/http_status.h"
#include "openai/stream_reader.h"
#include "settings/settings.h"
#include "util/json_error.h"
#include "util/text.h"

namespace shiye {
namespace {

constexpr int kAttempts = 3;
constexpr std::chrono::milliseconds kWholeReplyWait = std::chrono::seconds(180);

// CURLU has a cleanup of its own in the loaded library.
struct UrlDeleter {
  void operator()(CURLU* u) const { (*curl_library())->url_cleanup(u); }
};

// Ollama reports how long the model took to load, in nanoseconds, at the top
// of its reply or inside "usage"; other services say nothing.
std::optional<std::int64_t> load_ms_of(const nlohmann::json& reply) {
  if (!reply.is_object()) {
    return std::nullopt;
  }
  for (const nlohmann::json* where :
       {&reply, reply.contains("usage") ? &reply["usage"] : nullptr}) {
    if (where == nullptr || !where->is_object()) {
      continue;
    }
    const auto it = where->find("load_duration");
    if (it != where->end() && it->is_number() && it->get<double>() >= 0) {
      return static_cast<std::int64_t>(it->get<double>() / 1e6);
    }
  }
  return std::nullopt;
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
  OpenAiClient client(settings.base_url, settings.api_key, settings.model);
  client.first_byte_timeout_ = first_byte_timeout(settings);
  client.context_setting_ = static_cast<std::size_t>(settings.context_tokens);
  return client;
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

std::string OpenAiClient::transfer_error_text(const TransferError& error,
                                              std::chrono::milliseconds waited) const {
  const std::string host = endpoint_host(base_url_);
  switch (error.kind) {
    case TransferFailure::kRefused:
      return host + " 上没有服务在监听 — 本地模型服务启动了吗？";
    case TransferFailure::kResolve:
      return "找不到主机 " + url_host(base_url_) + "：请检查服务地址";
    case TransferFailure::kConnectTimeout:
      return "连接 " + host + " 超时：10 秒内没有连上";
    case TransferFailure::kFirstByteTimeout:
      return host + " 在 " + std::to_string((waited.count() + 999) / 1000) +
             " 秒内没有开始回答（模型可能仍在加载，可在设置中调大首字节等待时间）";
    case TransferFailure::kStalled:
      return "回答中断：" + host + " 已有 60 秒没有发来新内容";
    case TransferFailure::kTls:
      return "TLS 连接失败（证书或加密协商出错）：" + error.description;
    case TransferFailure::kNone:
    case TransferFailure::kOther:
      break;
  }
  return error.description;
}

HttpRequest OpenAiClient::request_to(std::string_view path) const {
  HttpRequest request;
  request.url = base_url_ + std::string(path);
  // Blanks around a key are not part of it; a key of blanks is no key.
  request.api_key = trim(api_key_).empty() ? std::string() : api_key_;
  request.max_body = max_reply_bytes_;
  request.first_byte_timeout = first_byte_timeout_;
  return request;
}

Result<std::string> OpenAiClient::exchange(std::string_view system, std::string_view user,
                                           CallTally& tally, const OnPiece* on_piece) const {
  namespace status_of = db::ai_status;
  // nlohmann::json keeps members sorted, so the body reads messages, model,
  // (stream,) temperature.
  nlohmann::json payload = {
      {"messages", nlohmann::json::array({{{"content", system}, {"role", "system"}},
                                          {{"content", user}, {"role", "user"}}})},
      {"model", model_},
      {"temperature", 0.3}};
  if (on_piece != nullptr) {
    payload["stream"] = true;
  }
  HttpRequest request = request_to("/chat/completions");
  request.body = payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  // A reply that is not streamed arrives whole, once it is written: its
  // first byte comes after the whole report, which may take minutes even
  // from a service that starts answering within seconds. It gets at least
  // the three minutes a request always had.
  if (on_piece == nullptr) {
    request.first_byte_timeout =
        std::max<std::chrono::milliseconds>(request.first_byte_timeout, kWholeReplyWait);
  }

  std::string last_error;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    if (stop_.stop_requested()) {
      tally.status = status_of::kCancelled;
      return fail(std::string(kCancelledText));
    }
    ++tally.attempts;
    StreamReader reader(on_piece);
    if (on_piece != nullptr) {
      request.on_stream = [&reader](std::string_view bytes) { return reader.feed(bytes); };
    }
    const TransferOutcome outcome =
        http_transfer(request, stop_, tally.bytes_sent, tally.bytes_received);
    if (outcome.cancelled || (!outcome.ok() && stop_.stop_requested())) {
      tally.status = status_of::kCancelled;
      return fail(std::string(kCancelledText));
    }
    const HttpResponse& response = outcome.response;
    if (!outcome.ok()) {
      if (response.streamed && reader.received_any()) {
        // Part of the answer is on the page already: a second attempt would
        // show it twice.
        tally.status = status_of::kNetwork;
        return fail("网络错误: " + transfer_error_text(outcome.error, request.first_byte_timeout));
      }
      tally.status = status_of::kNetwork;
      last_error = "网络错误: " + transfer_error_text(outcome.error, request.first_byte_timeout);
    } else if (response.too_large) {
      // Not retried: the service would send the same reply again, and each
      // attempt costs the whole transfer up to the cap.
      tally.status = status_of::kTooLarge;
      return fail(std::string(kReplyTooLargeText));
    } else if (response.streamed) {
      auto text = reader.finish();
      tally.load_ms = reader.load_ms();
      if (!text.ok()) {
        tally.status =
            text.error() == kReplyTooLargeText ? status_of::kTooLarge : status_of::kBadReply;
        return fail(redacted(text.error()));
      }
      tally.status = status_of::kOk;
      return std::move(text).value();
    } else if (response.status >= 200 && response.status <= 299) {
      // Unusable unless the content is found below.
      tally.status = status_of::kBadReply;
      auto value = parse_json(response.body);
      if (!value.ok()) {
        return fail("响应解析失败: error decoding response body: " + value.error());
      }
      const nlohmann::json& v = *value;
      tally.load_ms = load_ms_of(v);
      if (v.is_object() && v.contains("choices") && v["choices"].is_array() &&
          !v["choices"].empty() && v["choices"][0].is_object() &&
          v["choices"][0].contains("message") && v["choices"][0]["message"].is_object()) {
        const auto& message = v["choices"][0]["message"];
        if (const auto it = message.find("content"); it != message.end() && it->is_string()) {
          tally.status = status_of::kOk;
          if (v.contains("model") && v["model"].is_string()) {
            tally.answered_by = v["model"].get<std::string>();
          }
          // A service that ignored the request to stream sends the whole
          // answer at once: it is still one piece for the page.
          if (on_piece != nullptr && !it->get_ref<const std::string&>().empty()) {
            (*on_piece)(it->get_ref<const std::string&>());
          }
          return it->get<std::string>();
        }
      }
      return fail("响应中没有 content 字段");
    } else {
      const long status = response.status;
      tally.status = std::to_string(status);
      last_error = "HTTP " + status_line(status) + ": " +
                   excerpt(decode_body(response.body, response.content_type));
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
  request.load_ms = tally.load_ms;
  recorder_->record(request);
}

Result<std::string> OpenAiClient::chat(std::string_view system, std::string_view user,
                                       std::span<const std::int64_t> entry_ids) const {
  CallTally tally;
  auto reply = exchange(system, user, tally, nullptr);
  record(tally, entry_ids, reply.ok() ? std::string_view() : std::string_view(reply.error()));
  return reply;
}

Result<std::string> OpenAiClient::chat_stream(std::string_view system, std::string_view user,
                                              const OnPiece& on_piece,
                                              std::span<const std::int64_t> entry_ids) const {
  CallTally tally;
  auto reply = exchange(system, user, tally, &on_piece);
  record(tally, entry_ids, reply.ok() ? std::string_view() : std::string_view(reply.error()));
  return reply;
}

Result<nlohmann::json> OpenAiClient::chat_json(std::string_view system, std::string_view user,
                                               std::span<const std::int64_t> entry_ids) const {
  CallTally tally;
  auto reply = exchange(system, user, tally, nullptr);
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
  const CurlLibrary& curl = **curl_library();
  std::unique_ptr<CURLU, UrlDeleter> parsed(curl.url());
  if (!parsed) {
    return "";
  }
  // Parsed as the client parses it (no scheme guessing), so the log names
  // the host a request really went to, or none.
  const std::string url(base_url);
  if (curl.url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
    return "";
  }
  const auto part = [&](CURLUPart which) {
    char* text = nullptr;
    std::string out;
    if (curl.url_get(parsed.get(), which, &text, 0) == CURLUE_OK && text != nullptr) {
      out = text;
    }
    curl.free(text);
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
