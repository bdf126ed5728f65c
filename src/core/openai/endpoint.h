#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace shiye {

struct Settings;

// The host of a base URL as the client parses it (no scheme guessing), an
// IPv6 literal without its brackets; empty for a URL the client could not
// send to.
std::string url_host(std::string_view base_url);

// Whether the endpoint is on this machine: "localhost", 127.0.0.0/8 or ::1.
// Such a service is the person's own and needs no key.
bool is_local_endpoint(std::string_view base_url);

// Whether the AI features may run: a key is set, or the service is on this
// machine, or the person said their service needs none.
bool ai_available(const Settings& settings);

// The wait for the first byte of a reply: the setting, else 300 s for a
// service on this machine (a cold model first loads, which can take minutes)
// and 60 s elsewhere.
std::chrono::seconds first_byte_timeout(const Settings& settings);

// The context assumed when neither the setting nor the service tells: a
// small one for a service on this machine, whose default is often small, a
// large one elsewhere.
inline constexpr long long kLocalDefaultContextTokens = 8192;
inline constexpr long long kRemoteDefaultContextTokens = 128000;
long long default_context_tokens(std::string_view base_url);

}  // namespace shiye
