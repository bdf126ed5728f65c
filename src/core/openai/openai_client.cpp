#include "openai/openai_client.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>
#include <thread>

#include "openai/body_decoding.h"
#include "openai/http_status.h"
#include "settings/settings.h"
#include "util/text.h"

namespace shiye {
namespace {

constexpr long kRequestTimeoutSeconds = 180;
constexpr int kAttempts = 3;

struct HttpResponse {
  long status = 0;
  std::string body;
  std::string content_type;
};

void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::size_t append_body(char* data, std::size_t size, std::size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

struct CurlDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// One POST with a JSON body. The error is the transport's description of why
// no response arrived; it never contains the Authorization header.
Result<HttpResponse> post_json(const std::string& url, const std::string& api_key,
                               const std::string& body) {
  init_curl_once();
  if (api_key.find_first_of("\r\n", 0) != std::string::npos ||
      api_key.find('\0') != std::string::npos) {
    return fail("API Key 含有不能放进请求头的字符");
  }
  std::unique_ptr<CURLU, CurlDeleter> parsed(curl_url());
  // No scheme guessing: a base URL without "http(s)://" is an error, not a
  // plain-HTTP request to whatever the text names.
  if (const CURLUcode rc = curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0);
      rc != CURLUE_OK) {
    return fail(std::string("builder error: ") + curl_url_strerror(rc));
  }
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) {
    return fail("builder error: curl_easy_init failed");
  }
  std::unique_ptr<curl_slist, CurlDeleter> headers;
  const std::string auth = "Authorization: Bearer " + api_key;
  headers.reset(curl_slist_append(nullptr, auth.c_str()));
  headers.reset(curl_slist_append(headers.release(), "Content-Type: application/json"));
  headers.reset(curl_slist_append(headers.release(), "Expect:"));

  HttpResponse response;
  char error_buffer[CURL_ERROR_SIZE] = {};
  CURL* h = curl.get();
  curl_easy_setopt(h, CURLOPT_CURLU, parsed.get());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT, kRequestTimeoutSeconds);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(h, CURLOPT_POST, 1L);
  curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, append_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &response.body);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");

  const CURLcode rc = curl_easy_perform(h);
  if (rc != CURLE_OK) {
    std::string description = curl_easy_strerror(rc);
    if (error_buffer[0] != '\0') {
      description += std::string(" (") + error_buffer + ")";
    }
    return fail(std::move(description));
  }
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
  const char* content_type = nullptr;
  if (curl_easy_getinfo(h, CURLINFO_CONTENT_TYPE, &content_type) == CURLE_OK && content_type) {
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

// The JSON reader's description without its internal prefix.
std::string describe(const nlohmann::json::exception& e) {
  std::string text = e.what();
  if (text.starts_with("[json.exception.")) {
    if (const auto end = text.find("] "); end != std::string::npos) {
      text.erase(0, end + 2);
    }
  }
  return text;
}

Result<nlohmann::json> parse_json(std::string_view text) {
  try {
    return nlohmann::json::parse(text.begin(), text.end());
  } catch (const nlohmann::json::exception& e) {
    return fail(describe(e));
  }
}

}  // namespace

std::string compact_json(const nlohmann::ordered_json& value) {
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

OpenAiClient::OpenAiClient(std::string base_url, std::string api_key, std::string model)
    : base_url_(strip_trailing_slashes(std::move(base_url))),
      api_key_(std::move(api_key)),
      model_(std::move(model)),
      wait_([](std::chrono::seconds s) { std::this_thread::sleep_for(s); }) {}

OpenAiClient OpenAiClient::from_settings(const Settings& settings) {
  return OpenAiClient(settings.base_url, settings.api_key, settings.model);
}

Result<std::string> OpenAiClient::chat(std::string_view system, std::string_view user) const {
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
    auto response = post_json(url, api_key_, body);
    if (!response.ok()) {
      last_error = "网络错误: " + response.error();
    } else if (response->status >= 200 && response->status <= 299) {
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
          return it->get<std::string>();
        }
      }
      return fail("响应中没有 content 字段");
    } else {
      const long status = response->status;
      last_error = "HTTP " + status_line(status) + ": " +
                   clip(decode_body(response->body, response->content_type), 300);
      if (status <= 499 && status != 429) {
        return fail(std::move(last_error));
      }
    }
    wait_(std::chrono::seconds(2 << attempt));
  }
  return fail(std::move(last_error));
}

Result<nlohmann::json> OpenAiClient::chat_json(std::string_view system,
                                               std::string_view user) const {
  SHIYE_ASSIGN(const std::string reply, chat(system, user));
  auto value = parse_json(extract_json(reply));
  if (!value.ok()) {
    return fail("JSON 解析失败: " + value.error() + "，原文：" + clip(reply, 300));
  }
  return std::move(value).value();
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
