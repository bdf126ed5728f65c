#include "openai/endpoint.h"

#include <charconv>
#include <memory>

#include "openai/curl_library.h"
#include "settings/settings.h"
#include "util/text.h"

namespace shiye {
namespace {

// One dotted-quad IPv4 address whose first part is 127.
bool is_loopback_v4(std::string_view host) {
  int parts = 0;
  int first = -1;
  std::size_t pos = 0;
  while (pos <= host.size()) {
    const std::size_t dot = std::min(host.find('.', pos), host.size());
    const std::string_view part = host.substr(pos, dot - pos);
    int value = -1;
    const auto [ptr, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
    if (part.empty() || part.size() > 3 || ec != std::errc() || ptr != part.data() + part.size() ||
        value > 255) {
      return false;
    }
    if (parts == 0) {
      first = value;
    }
    ++parts;
    pos = dot + 1;
  }
  return parts == 4 && first == 127;
}

// Whether the address names a loopback host anywhere in its text. Only then
// is libcurl asked for the host, so that a tray whose endpoint is elsewhere
// never loads it (and its TLS libraries) just to learn that. A spelling of
// a loopback address without these words (a bare number, hex parts) is
// taken as elsewhere: a key is asked for, never given away.
bool may_name_loopback(std::string_view base_url) {
  std::string text(base_url);
  for (char& c : text) {
    c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  }
  return text.find("localhost") != std::string::npos || text.find("127.") != std::string::npos ||
         text.find("::1") != std::string::npos;
}

}  // namespace

std::string url_host(std::string_view base_url) {
  const auto library = curl_library();
  if (!library.ok()) {
    return "";
  }
  const CurlLibrary& curl = **library;
  const auto cleanup = [&curl](CURLU* u) { curl.url_cleanup(u); };
  std::unique_ptr<CURLU, decltype(cleanup)> parsed(curl.url(), cleanup);
  if (!parsed) {
    return "";
  }
  const std::string url(base_url);
  if (curl.url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
    return "";
  }
  char* text = nullptr;
  std::string host;
  if (curl.url_get(parsed.get(), CURLUPART_HOST, &text, 0) == CURLUE_OK && text != nullptr) {
    host = text;
  }
  curl.free(text);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  return host;
}

bool is_local_endpoint(std::string_view base_url) {
  if (!may_name_loopback(base_url)) {
    return false;
  }
  std::string host = url_host(base_url);
  for (char& c : host) {
    c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  }
  return host == "localhost" || host == "::1" || is_loopback_v4(host);
}

bool ai_available(const Settings& settings) {
  return !trim(settings.api_key).empty() || settings.api_key_optional ||
         is_local_endpoint(settings.base_url);
}

std::chrono::seconds first_byte_timeout(const Settings& settings) {
  if (settings.ai_first_byte_timeout_sec > 0) {
    return std::chrono::seconds(static_cast<long long>(settings.ai_first_byte_timeout_sec));
  }
  return std::chrono::seconds(is_local_endpoint(settings.base_url) ? 300 : 60);
}

long long default_context_tokens(std::string_view base_url) {
  return is_local_endpoint(base_url) ? kLocalDefaultContextTokens : kRemoteDefaultContextTokens;
}

}  // namespace shiye
