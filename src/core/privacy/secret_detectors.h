#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "settings/settings.h"
#include "util/result.h"

namespace re2 {
class RE2;
}

namespace shiye {

// The checks that keep a copied secret out of the journal, in the order they
// run. Their ids are stable: settings.json names the ones turned off and the
// skip counts are reported under them.
enum class SecretDetector : std::uint8_t {
  kPrivateKey,  // "private-key": a PEM private-key block
  kJwt,         // "jwt": a JSON Web Token
  kToken,       // "token": well-known API token formats
  kCard,        // "card": a payment card number that passes the Luhn check
  kCustom,      // "custom": one of the user's own patterns
};

inline constexpr std::size_t kSecretDetectorCount = 5;
inline constexpr std::array<SecretDetector, kSecretDetectorCount> kSecretDetectors = {
    SecretDetector::kPrivateKey, SecretDetector::kJwt, SecretDetector::kToken,
    SecretDetector::kCard, SecretDetector::kCustom};

std::string_view detector_id(SecretDetector detector);
std::optional<SecretDetector> detector_from_id(std::string_view id);

// The built-in checks, each a single forward scan (linear in the text, the
// lookahead of every candidate bounded or resumed from), so a huge clipboard
// text costs no more than a few passes over it.

// "-----BEGIN … PRIVATE KEY-----" (RSA, EC, DSA, OpenSSH, PKCS#8, encrypted,
// PGP "… PRIVATE KEY BLOCK") followed by at least 40 characters of base64
// body: the body may be broken by line breaks, blanks or the two-character
// "\n" of a JSON string, and preceded by "Name: value" header lines.
bool has_private_key_block(std::string_view text);

// Three dot-separated base64url parts, the first two JSON objects ("eyJ…")
// of at least 10 characters, the signature at least 16. A token wrapped over
// several lines (a break, then optional indentation) counts as one, and so
// does one glued to a name by "_" or "-" ("access_token_eyJ…").
bool has_jwt(std::string_view text);

// A word starting with a known prefix and followed by a body of the length
// and alphabet that prefix's tokens have: sk- (20+, with a digit), ghp_ gho_
// ghu_ ghs_ ghr_ (36+ letters or digits), github_pat_ (40+), xoxa- xoxb-
// xoxe- xoxo- xoxp- xoxr- xoxs- (10+, with a digit), AKIA and ASIA (exactly 16
// capitals or digits), AIza (exactly 35), glpat- (20+). The prefix must start
// a word or follow a "_" or "-" in it ("OPENAI_KEY_sk-…"), so "task-…" is no
// "sk-" token.
bool has_known_token(std::string_view text);

// 13 to 19 digits starting with 2–6 (the card networks' first digits; most
// long numbers that start with 1, such as millisecond timestamps, stay) and
// passing the Luhn check, not part of a word nor after a "+" (a phone
// number). Groups may be split by a dash or a blank: one or two spaces, a
// no-break space. Either the whole run of groups is such a number, or some
// groups in a row within it are, printed as a card is (one kind of
// separator, groups of four or more digits before the last): a card copied
// with its CVV or expiry ("4111 1111 1111 1111 123") is found.
bool has_card_number(std::string_view text);

// The Luhn check over a string of ASCII digits.
bool passes_luhn(std::string_view digits);

// Whether the user's patterns can be used: each must compile as an RE2
// pattern and must not match the empty text (such a pattern matches every
// copy). The error names the first bad pattern's position, 1-based, never
// its text.
Status check_secret_patterns(const std::vector<std::string>& patterns);

// Whether every id turned off is a detector's; the error names the position
// of the first unknown one.
Status check_detector_ids(const std::vector<std::string>& ids);

// Runs the detectors the settings leave on over a text. The user's patterns
// are compiled when the list is first seen and again only when it changes;
// a pattern that cannot be used (a settings file edited by hand) is left out
// with one warning naming its position. One scanner serves one thread.
class SecretScanner {
 public:
  SecretScanner();
  ~SecretScanner();
  SecretScanner(SecretScanner&&) noexcept;
  SecretScanner& operator=(SecretScanner&&) noexcept;

  // The first detector, in the order of kSecretDetectors, that finds
  // something, or none.
  std::optional<SecretDetector> scan(std::string_view text, const Settings& settings);

 private:
  bool custom_match(std::string_view text, const std::vector<std::string>& patterns);

  std::vector<std::string> compiled_from_;
  std::vector<std::unique_ptr<re2::RE2>> compiled_;
};

}  // namespace shiye
