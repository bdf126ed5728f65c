// What the service says about itself: its models, their context, and a
// one-token round trip for the settings' connection test.
#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <map>
#include <mutex>

#include "openai/body_decoding.h"
#include "openai/endpoint.h"
#include "openai/http_status.h"
#include "openai/openai_client.h"
#include "util/text.h"

namespace shiye {
namespace {

using nlohmann::json;

// An Ollama server cuts every prompt to its default context unless the
// model's parameters set one; the smallest default in use is the safe guess.
constexpr std::int64_t kOllamaDefaultContext = 2048;
// The service's answer is kept this long: a report of many parts asks once,
// and a changed server setting is seen within minutes.
constexpr auto kContextKeep = std::chrono::minutes(10);
// How long the default for a service that could not be reached is kept.
constexpr auto kUnreachedKeep = std::chrono::seconds(30);
// Asking about models is quick even for a cold local server.
constexpr auto kMetadataTimeout = std::chrono::seconds(10);

std::optional<std::int64_t> positive_integer(const json& value) {
  if (value.is_number_unsigned() || (value.is_number_integer() && value.get<std::int64_t>() > 0)) {
    const auto n = value.get<std::int64_t>();
    if (n > 0) {
      return n;
    }
  }
  return std::nullopt;
}

// The context a models entry states, under the names services use for it:
// vLLM's max_model_len, context_length (OpenRouter, Together, LM Studio's
// richer list), max_context_length, context_window, llama.cpp's meta.n_ctx
// (the server's own) or meta.n_ctx_train (the model's).
std::optional<std::int64_t> stated_context(const json& model) {
  for (const char* key :
       {"max_model_len", "context_length", "max_context_length", "context_window"}) {
    if (const auto it = model.find(key); it != model.end()) {
      if (auto n = positive_integer(*it)) {
        return n;
      }
    }
  }
  if (const auto meta = model.find("meta"); meta != model.end() && meta->is_object()) {
    for (const char* key : {"n_ctx", "n_ctx_train"}) {
      if (const auto it = meta->find(key); it != meta->end()) {
        if (auto n = positive_integer(*it)) {
          return n;
        }
      }
    }
  }
  return std::nullopt;
}

// "num_ctx 8192" on a line of an Ollama model's parameters.
std::optional<std::int64_t> num_ctx_of(std::string_view parameters) {
  std::size_t pos = 0;
  while (pos < parameters.size()) {
    const std::size_t end = std::min(parameters.find('\n', pos), parameters.size());
    const std::string_view line = trim(parameters.substr(pos, end - pos));
    if (line.starts_with("num_ctx")) {
      const std::string_view value = trim(line.substr(7));
      std::int64_t n = 0;
      const auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
      if (ec == std::errc() && n > 0) {
        return n;
      }
    }
    pos = end + 1;
  }
  return std::nullopt;
}

struct CachedContext {
  std::size_t tokens = 0;
  std::chrono::steady_clock::time_point at;
};

std::mutex& cache_mutex() {
  static std::mutex mutex;
  return mutex;
}

std::map<std::string, CachedContext>& cache() {
  static std::map<std::string, CachedContext> entries;
  return entries;
}

bool mentions_unknown_model(std::string_view body) {
  std::string lower(body);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower.find("model") != std::string::npos &&
         (lower.find("not found") != std::string::npos ||
          lower.find("does not exist") != std::string::npos ||
          lower.find("unknown") != std::string::npos ||
          lower.find("no such") != std::string::npos ||
          lower.find("model_not_found") != std::string::npos);
}

}  // namespace

std::string_view OpenAiClient::trim_key() const {
  return trim(api_key_);
}

Result<std::vector<OpenAiClient::ModelInfo>> OpenAiClient::list_models() const {
  HttpRequest request = request_to("/models");
  request.method = "GET";
  request.first_byte_timeout =
      std::min<std::chrono::milliseconds>(first_byte_timeout_, kMetadataTimeout);
  std::int64_t sent = 0;
  std::int64_t received = 0;
  const TransferOutcome outcome = http_transfer(request, stop_, sent, received);
  if (!outcome.ok()) {
    return fail(transfer_error_text(outcome.error, request.first_byte_timeout));
  }
  const HttpResponse& response = outcome.response;
  if (response.too_large) {
    return fail(std::string(kReplyTooLargeText));
  }
  if (response.status < 200 || response.status > 299) {
    if (response.status == 401 || response.status == 403) {
      return fail("API Key 无效或没有权限（HTTP " + std::to_string(response.status) + "）");
    }
    return fail("HTTP " + status_line(response.status) + ": " +
                excerpt(decode_body(response.body, response.content_type)));
  }
  const auto value = json::parse(response.body, nullptr, false);
  const json* list = nullptr;
  if (value.is_object() && value.contains("data") && value["data"].is_array()) {
    list = &value["data"];
  } else if (value.is_object() && value.contains("models") && value["models"].is_array()) {
    list = &value["models"];  // Ollama's own list, for a base URL without /v1
  } else if (value.is_array()) {
    list = &value;
  }
  if (list == nullptr) {
    return fail("响应解析失败: 模型列表中没有 data 数组");
  }
  std::vector<ModelInfo> models;
  for (const auto& item : *list) {
    if (!item.is_object()) {
      continue;
    }
    std::string id;
    for (const char* key : {"id", "name", "model"}) {
      if (const auto it = item.find(key); it != item.end() && it->is_string()) {
        id = it->get<std::string>();
        break;
      }
    }
    if (!id.empty()) {
      const auto meta = item.find("meta");
      models.push_back(
          ModelInfo{std::move(id), stated_context(item), meta != item.end() && meta->is_object()});
    }
  }
  return models;
}

std::optional<std::int64_t> OpenAiClient::ollama_context(std::string_view model) const {
  std::string root = base_url_;
  if (root.ends_with("/v1")) {
    root.resize(root.size() - 3);
  }
  std::int64_t sent = 0;
  std::int64_t received = 0;
  // Only an Ollama server answers GET /api/version with its version; no
  // other service is sent the model's name on a path of Ollama's.
  {
    HttpRequest probe;
    probe.method = "GET";
    probe.url = root + "/api/version";
    probe.api_key = trim_key().empty() ? std::string() : api_key_;
    probe.max_body = 64 * 1024;
    probe.first_byte_timeout = kMetadataTimeout;
    const TransferOutcome version = http_transfer(probe, stop_, sent, received);
    if (!version.ok() || version.response.status != 200) {
      return std::nullopt;
    }
    const auto value = json::parse(version.response.body, nullptr, false);
    if (!value.is_object() || !value.contains("version")) {
      return std::nullopt;
    }
  }
  HttpRequest request;
  request.url = root + "/api/show";
  request.api_key = trim_key().empty() ? std::string() : api_key_;
  request.body =
      json{{"model", std::string(model)}}.dump(-1, ' ', false, json::error_handler_t::replace);
  request.max_body = max_reply_bytes_;
  request.first_byte_timeout = kMetadataTimeout;
  const TransferOutcome outcome = http_transfer(request, stop_, sent, received);
  if (!outcome.ok() || outcome.response.status < 200 || outcome.response.status > 299) {
    return std::nullopt;
  }
  const auto value = json::parse(outcome.response.body, nullptr, false);
  if (!value.is_object() || !value.contains("model_info")) {
    return std::nullopt;  // not an Ollama server
  }
  if (const auto it = value.find("parameters"); it != value.end() && it->is_string()) {
    if (auto n = num_ctx_of(it->get_ref<const std::string&>())) {
      return n;
    }
  }
  // Without num_ctx the server's default applies, whatever the model could
  // take; the model's own limit only matters when it is smaller still.
  std::int64_t context = kOllamaDefaultContext;
  if (const auto& info = value["model_info"]; info.is_object()) {
    for (const auto& [key, n] : info.items()) {
      if (key.ends_with(".context_length")) {
        if (const auto limit = positive_integer(n)) {
          context = std::min(context, *limit);
        }
      }
    }
  }
  return context;
}

std::optional<std::int64_t> OpenAiClient::llama_server_context() const {
  std::string root = base_url_;
  if (root.ends_with("/v1")) {
    root.resize(root.size() - 3);
  }
  HttpRequest request;
  request.method = "GET";
  request.url = root + "/props";
  request.api_key = trim_key().empty() ? std::string() : api_key_;
  request.max_body = max_reply_bytes_;
  request.first_byte_timeout = kMetadataTimeout;
  std::int64_t sent = 0;
  std::int64_t received = 0;
  const TransferOutcome outcome = http_transfer(request, stop_, sent, received);
  if (!outcome.ok() || outcome.response.status != 200) {
    return std::nullopt;
  }
  const auto value = json::parse(outcome.response.body, nullptr, false);
  if (!value.is_object()) {
    return std::nullopt;
  }
  if (const auto settings = value.find("default_generation_settings");
      settings != value.end() && settings->is_object()) {
    if (const auto n = settings->find("n_ctx"); n != settings->end()) {
      return positive_integer(*n);
    }
  }
  if (const auto n = value.find("n_ctx"); n != value.end()) {
    return positive_integer(*n);
  }
  return std::nullopt;
}

std::size_t OpenAiClient::context_tokens() const {
  if (context_setting_ > 0) {
    return context_setting_;
  }
  const std::string key = base_url_ + "\n" + model_;
  const auto now = std::chrono::steady_clock::now();
  {
    std::lock_guard lock(cache_mutex());
    const auto it = cache().find(key);
    if (it != cache().end() && now - it->second.at < kContextKeep) {
      return it->second.tokens;
    }
  }
  std::optional<std::int64_t> found;
  const auto models = list_models();
  const bool reached = models.ok();
  if (reached) {
    for (const ModelInfo& m : *models) {
      if (m.id == model_ && m.context_tokens) {
        found = m.context_tokens;
        // A llama.cpp server cuts to the context it was started with (-c),
        // often far below what the model was trained for.
        if (m.llama_cpp) {
          if (const auto started = llama_server_context()) {
            found = std::min(*found, *started);
          }
        }
        break;
      }
    }
  }
  if (!found) {
    found = ollama_context(model_);
  }
  const std::size_t tokens = found ? static_cast<std::size_t>(*found)
                                   : static_cast<std::size_t>(default_context_tokens(base_url_));
  // A stop cut the questions short: the default is for this call only. A
  // service that could not be reached is asked again soon, so a server
  // started a moment later is heard of.
  if (stop_.stop_requested()) {
    return tokens;
  }
  std::lock_guard lock(cache_mutex());
  cache()[key] = CachedContext{tokens, reached ? now : now - kContextKeep + kUnreachedKeep};
  return tokens;
}

bool is_context_refusal(std::string_view error) {
  if (!error.starts_with("HTTP 400") && !error.starts_with("HTTP 413")) {
    return false;
  }
  std::string lower(error);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower.find("context") != std::string::npos;
}

void forget_context_tokens_for_tests() {
  std::lock_guard lock(cache_mutex());
  cache().clear();
}

Result<OpenAiClient::ConnectionCheck> OpenAiClient::test_connection() const {
  HttpRequest request = request_to("/chat/completions");
  request.body = json{
      {"max_tokens", 1},
      {"messages", json::array({{{"content", "ping"}, {"role", "user"}}})},
      {"model",
       model_}}.dump(-1, ' ', false, json::error_handler_t::replace);
  std::int64_t sent = 0;
  std::int64_t received = 0;
  const auto started = std::chrono::steady_clock::now();
  const TransferOutcome outcome = http_transfer(request, stop_, sent, received);
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - started);
  if (!outcome.ok()) {
    return fail(transfer_error_text(outcome.error, request.first_byte_timeout));
  }
  const HttpResponse& response = outcome.response;
  if (response.too_large) {
    return fail(std::string(kReplyTooLargeText));
  }
  const std::string body = decode_body(response.body, response.content_type);
  const long status = response.status;
  if (status >= 200 && status <= 299) {
    const auto value = json::parse(response.body, nullptr, false);
    ConnectionCheck check{model_, elapsed.count()};
    if (value.is_object() && value.contains("model") && value["model"].is_string() &&
        !value["model"].get_ref<const std::string&>().empty()) {
      check.model = value["model"].get<std::string>();
    }
    return check;
  }
  if (status == 401 || status == 403) {
    return fail("API Key 无效或没有权限（HTTP " + std::to_string(status) + "）");
  }
  if ((status == 404 || status == 400) && mentions_unknown_model(body)) {
    return fail("服务上没有模型「" + model_ + "」（HTTP " + std::to_string(status) +
                "）：请从列表中选一个模型");
  }
  if (status == 404) {
    return fail("服务地址不对：" + base_url_ +
                "/chat/completions 不存在（HTTP 404），地址通常以 /v1 结尾");
  }
  return fail("HTTP " + status_line(status) + ": " + excerpt(body));
}

}  // namespace shiye
