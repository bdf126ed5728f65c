#include "privacy/secret_detectors.h"

#include <algorithm>
#include <span>

#include <re2/re2.h>

#include "util/logging.h"

namespace shiye {
namespace {

constexpr std::array<std::string_view, kSecretDetectorCount> kIds = {"private-key", "jwt", "token",
                                                                     "card", "custom"};

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}
bool is_alpha(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
bool is_alnum(char c) {
  return is_digit(c) || is_alpha(c);
}
bool is_upper_or_digit(char c) {
  return is_digit(c) || (c >= 'A' && c <= 'Z');
}
// Letters, digits, "_" and "-": what token words and base64url are made of.
bool is_word(char c) {
  return is_alnum(c) || c == '_' || c == '-';
}
bool is_alnum_or_underscore(char c) {
  return is_alnum(c) || c == '_';
}
bool is_base64(char c) {
  return is_alnum(c) || c == '+' || c == '/' || c == '=';
}

// ---- private-key blocks ----

constexpr std::string_view kBegin = "-----BEGIN ";
constexpr std::string_view kDashes = "-----";
constexpr std::size_t kMaxLabel = 40;
constexpr std::size_t kMinKeyBody = 40;
// Keys are written in lines of 64 (PEM) or 70 (OpenSSH) characters; a piece
// much shorter than that is a word, unless it is a key's last line, which
// comes after enough body anyway.
constexpr std::size_t kMinKeyLine = 16;

// The label between "-----BEGIN " and "-----" names a private key.
bool is_private_key_label(std::string_view label) {
  if (label.size() > kMaxLabel || !std::all_of(label.begin(), label.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || c == ' ';
      })) {
    return false;
  }
  return label.ends_with("PRIVATE KEY") || label.ends_with("PRIVATE KEY BLOCK");
}

// The length of a separator between the pieces of a key body at `i`: a
// blank, a tab, a line break, or the two characters "\n" / "\r" of a key
// kept inside a JSON string. 0 when there is none.
std::size_t gap_at(std::string_view text, std::size_t i) {
  const char c = text[i];
  if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
    return 1;
  }
  if (c == '\\' && i + 1 < text.size() && (text[i + 1] == 'n' || text[i + 1] == 'r')) {
    return 2;
  }
  return 0;
}

bool is_line_end(std::string_view text, std::size_t i) {
  return text[i] == '\n' || text[i] == '\r' || gap_at(text, i) == 2;
}

bool dashes_at(std::string_view text, std::size_t i) {
  return text.compare(i, kDashes.size(), kDashes) == 0;
}

// Reads the body after a BEGIN line from `pos`, piece by piece. Pieces of
// base64 as long as a key's lines count toward it; a "Name: value" header
// line ("Proc-Type: 4,ENCRYPTED", "Version: GnuPG") is passed over; anything
// else (prose, a short word), or the next "-----", ends it. Returns whether
// the body reached kMinKeyBody, and in `end` where reading stopped: nothing
// before it can start another block.
bool has_key_body(std::string_view text, std::size_t pos, std::size_t& end) {
  std::size_t body = 0;
  std::size_t i = pos;
  while (i < text.size() && body < kMinKeyBody) {
    if (const std::size_t gap = gap_at(text, i)) {
      i += gap;
      continue;
    }
    if (dashes_at(text, i)) {
      break;
    }
    std::size_t j = i;
    bool base64 = true;
    bool header = false;
    while (j < text.size() && gap_at(text, j) == 0 && !dashes_at(text, j)) {
      base64 = base64 && is_base64(text[j]);
      header = header || text[j] == ':';
      ++j;
    }
    if (header) {
      while (j < text.size() && !is_line_end(text, j) && !dashes_at(text, j)) {
        ++j;
      }
      i = j;
      continue;
    }
    if (!base64 || j - i < kMinKeyLine) {
      i = j;
      break;
    }
    body += j - i;
    i = j;
  }
  end = std::max(i, pos + 1);
  return body >= kMinKeyBody;
}

// ---- JSON Web Tokens ----

// base64url of '{"': every header and claims set starts so.
constexpr std::string_view kJwtObject = "eyJ";
constexpr std::size_t kMinJwtObject = 10;
constexpr std::size_t kMinJwtSignature = 16;

bool is_jwt_char(char c) {
  return is_word(c) || c == '.';
}

// The length of a line break at `i` ("\r", "\n", any run of them, then blanks
// or tabs) when a token character follows it, else 0: a token wrapped over
// lines goes on there.
std::size_t wrap_at(std::string_view text, std::size_t i) {
  std::size_t j = i;
  while (j < text.size() && (text[j] == '\r' || text[j] == '\n')) {
    ++j;
  }
  if (j == i) {
    return 0;
  }
  while (j < text.size() && (text[j] == ' ' || text[j] == '\t')) {
    ++j;
  }
  return j < text.size() && is_jwt_char(text[j]) ? j - i : 0;
}

// Whether the dotted parts collected from one candidate make a token.
bool is_jwt_shape(std::string_view joined) {
  std::array<std::string_view, 3> parts;
  std::size_t start = 0;
  for (std::size_t k = 0; k < parts.size(); ++k) {
    const std::size_t dot = joined.find('.', start);
    if (dot == std::string_view::npos && k < 2) {
      return false;
    }
    parts[k] =
        joined.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    start = dot == std::string_view::npos ? joined.size() : dot + 1;
  }
  const auto is_object = [](std::string_view p) {
    return p.size() >= kMinJwtObject && p.starts_with(kJwtObject);
  };
  return is_object(parts[0]) && is_object(parts[1]) && parts[2].size() >= kMinJwtSignature;
}

// ---- known token formats ----

enum class Body { kWord, kAlnum, kAlnumUnderscore, kUpperDigit };

struct TokenRule {
  std::string_view prefix;
  Body body;
  std::size_t min;
  std::size_t max;  // 0: no upper bound
  bool needs_digit;
};

// Bodies are what each issuer hands out; the bounds keep ordinary words and
// identifiers that happen to share a prefix out.
constexpr TokenRule kTokenRules[] = {
    {"sk-", Body::kWord, 20, 0, true},
    {"ghp_", Body::kAlnum, 36, 0, false},
    {"gho_", Body::kAlnum, 36, 0, false},
    {"ghu_", Body::kAlnum, 36, 0, false},
    {"ghs_", Body::kAlnum, 36, 0, false},
    {"ghr_", Body::kAlnum, 36, 0, false},
    {"github_pat_", Body::kAlnumUnderscore, 40, 0, false},
    {"xoxa-", Body::kWord, 10, 0, true},
    {"xoxb-", Body::kWord, 10, 0, true},
    {"xoxe-", Body::kWord, 10, 0, true},
    {"xoxo-", Body::kWord, 10, 0, true},
    {"xoxp-", Body::kWord, 10, 0, true},
    {"xoxr-", Body::kWord, 10, 0, true},
    {"xoxs-", Body::kWord, 10, 0, true},
    {"AKIA", Body::kUpperDigit, 16, 16, false},
    {"ASIA", Body::kUpperDigit, 16, 16, false},
    {"AIza", Body::kWord, 35, 35, false},
    {"glpat-", Body::kWord, 20, 0, false},
};

bool in_body(Body body, char c) {
  switch (body) {
    case Body::kWord:
      return is_word(c);
    case Body::kAlnum:
      return is_alnum(c);
    case Body::kAlnumUnderscore:
      return is_alnum_or_underscore(c);
    case Body::kUpperDigit:
      return is_upper_or_digit(c);
  }
  return false;
}

// Whether a token of `rule` starts at word[at]. `last_digit` is the
// position of the word's last digit (npos for none): a body of word
// characters runs to the end of the word, so whether it holds a digit needs
// no second look at it, and checking at every "_" or "-" of a long word stays
// linear. Other bodies are read no further than their bounds.
bool is_token_at(const TokenRule& rule, std::string_view word, std::size_t at,
                 std::size_t last_digit) {
  if (!word.substr(at).starts_with(rule.prefix)) {
    return false;
  }
  const std::size_t from = at + rule.prefix.size();
  std::size_t n = 0;
  bool digit = false;
  if (rule.body == Body::kWord) {
    n = word.size() - from;
    digit = last_digit != std::string_view::npos && last_digit >= from;
  } else {
    const std::size_t cap = rule.max != 0 ? rule.max + 1 : rule.min;
    while (from + n < word.size() && n < cap && in_body(rule.body, word[from + n])) {
      digit = digit || is_digit(word[from + n]);
      ++n;
    }
  }
  if (n < rule.min || (rule.needs_digit && !digit)) {
    return false;
  }
  // A fixed-length token ends the word: one character more is something else.
  return rule.max == 0 || (n <= rule.max && from + n == word.size());
}

// `word` is a whole word of the text (a maximal run of word characters). A
// token may start it or follow a "_" or "-" inside it: pasted after a
// variable's name ("OPENAI_KEY_sk-…", "token_ghp_…") it is glued to it.
bool has_token_in_word(std::string_view word) {
  // Most places start with none of the prefixes' letters: one test for them.
  constexpr std::string_view kFirstLetters = "sgxA";
  std::size_t last_digit = std::string_view::npos;
  for (std::size_t k = 0; k < word.size(); ++k) {
    if (is_digit(word[k])) {
      last_digit = k;
    }
  }
  for (std::size_t at = 0; at < word.size(); ++at) {
    const bool starts_part = at == 0 || word[at - 1] == '_' || word[at - 1] == '-';
    if (!starts_part || kFirstLetters.find(word[at]) == std::string_view::npos) {
      continue;
    }
    for (const TokenRule& rule : kTokenRules) {
      if (is_token_at(rule, word, at, last_digit)) {
        return true;
      }
    }
  }
  return false;
}

// ---- card numbers ----

constexpr std::size_t kMinCardDigits = 13;
constexpr std::size_t kMaxCardDigits = 19;
// Every printed grouping of a card (4-4-4-4, 4-6-5, 4-4-4-4-3 …) has groups
// of at least four digits before its last one; shorter groups are dates,
// area codes and ISBN parts.
constexpr std::size_t kMinCardGroup = 4;

enum class Gap : std::uint8_t { kNone, kBlank, kDash };

struct Separator {
  Gap gap = Gap::kNone;
  std::size_t size = 0;
};

// The separator between two digit groups at `i`: a dash, or a blank as
// people and forms put it: one or two spaces, a no-break space (U+00A0, what
// a web page or a word processor leaves between the groups) or a narrow one
// (U+202F).
Separator separator_at(std::string_view text, std::size_t i) {
  const std::string_view rest = text.substr(i);
  if (rest.starts_with("  ")) {
    return {Gap::kBlank, 2};
  }
  if (rest.starts_with(' ')) {
    return {Gap::kBlank, 1};
  }
  if (rest.starts_with('-')) {
    return {Gap::kDash, 1};
  }
  if (rest.starts_with("\xC2\xA0")) {
    return {Gap::kBlank, 2};
  }
  if (rest.starts_with("\xE2\x80\xAF")) {
    return {Gap::kBlank, 3};
  }
  return {};
}

// One run of digits inside a number, and what came before it.
struct DigitGroup {
  std::string_view digits;
  Gap before = Gap::kNone;
};

bool is_card_candidate(std::string_view digits) {
  return digits.size() >= kMinCardDigits && digits.size() <= kMaxCardDigits &&
         digits.front() >= '2' && digits.front() <= '6' && passes_luhn(digits);
}

// Whether some groups in a row, as a card is printed (one kind of separator,
// every group but the last of kMinCardGroup digits or more), make a card
// number. A card copied with its CVV, its expiry or a count before it runs
// into those digits; the number itself is one of these windows. A window
// holds at most kMaxCardDigits digits, so each start costs a bounded amount.
bool has_card_window(std::span<const DigitGroup> groups, bool first_allowed, bool run_ends,
                     std::string& digits) {
  for (std::size_t k = first_allowed ? 0 : 1; k < groups.size(); ++k) {
    digits.clear();
    for (std::size_t e = k; e < groups.size(); ++e) {
      if (e > k && (groups[e - 1].digits.size() < kMinCardGroup ||
                    (e > k + 1 && groups[e].before != groups[k + 1].before))) {
        break;
      }
      digits += groups[e].digits;
      if (digits.size() > kMaxCardDigits) {
        break;
      }
      const bool ends_well = e + 1 < groups.size() || run_ends;
      if (ends_well && is_card_candidate(digits)) {
        return true;
      }
    }
  }
  return false;
}

// ---- user patterns ----

RE2::Options pattern_options() {
  RE2::Options options;
  // RE2 would print a bad pattern to stderr itself; the callers report it
  // their own way, by position.
  options.set_log_errors(false);
  return options;
}

std::string_view pattern_fault(RE2::ErrorCode code) {
  switch (code) {
    case RE2::ErrorBadEscape:
      return "转义写法无效";
    case RE2::ErrorBadCharClass:
      return "字符类无效";
    case RE2::ErrorBadCharRange:
      return "字符范围无效";
    case RE2::ErrorMissingBracket:
      return "缺少 ]";
    case RE2::ErrorMissingParen:
    case RE2::ErrorUnexpectedParen:
      return "括号不成对";
    case RE2::ErrorTrailingBackslash:
      return "末尾多了一个反斜杠";
    case RE2::ErrorRepeatArgument:
      return "重复符号前没有内容";
    case RE2::ErrorRepeatSize:
      return "重复次数无效";
    case RE2::ErrorRepeatOp:
      return "重复符号用法无效";
    case RE2::ErrorBadPerlOp:
      return "不支持的写法（如环视、反向引用）";
    case RE2::ErrorBadUTF8:
      return "不是有效的 UTF-8";
    case RE2::ErrorBadNamedCapture:
      return "命名分组无效";
    case RE2::ErrorPatternTooLarge:
      return "规则过于复杂";
    default:
      return "无法解析";
  }
}

// The compiled pattern, or why the pattern at `position` (1-based) cannot be
// used.
Result<std::unique_ptr<RE2>> compile_pattern(const std::string& pattern, std::size_t position) {
  auto re = std::make_unique<RE2>(pattern, pattern_options());
  const std::string where = "自定义规则第 " + std::to_string(position) + " 条";
  if (!re->ok()) {
    return fail(where + "无效：" + std::string(pattern_fault(re->error_code())));
  }
  if (RE2::PartialMatch("", *re)) {
    return fail(where + "会匹配任何文本");
  }
  return re;
}

}  // namespace

std::string_view detector_id(SecretDetector detector) {
  return kIds[static_cast<std::size_t>(detector)];
}

std::optional<SecretDetector> detector_from_id(std::string_view id) {
  for (const SecretDetector detector : kSecretDetectors) {
    if (detector_id(detector) == id) {
      return detector;
    }
  }
  return std::nullopt;
}

bool has_private_key_block(std::string_view text) {
  std::size_t from = 0;
  while (true) {
    const std::size_t begin = text.find(kBegin, from);
    if (begin == std::string_view::npos) {
      return false;
    }
    const std::size_t label_start = begin + kBegin.size();
    // The label is short: looking further for its closing dashes would make
    // a text full of BEGIN lines cost quadratic time.
    const std::size_t close = text.substr(label_start, kMaxLabel + kDashes.size()).find(kDashes);
    if (close == std::string_view::npos || !is_private_key_label(text.substr(label_start, close))) {
      from = label_start;
      continue;
    }
    std::size_t end = 0;
    if (has_key_body(text, label_start + close + kDashes.size(), end)) {
      return true;
    }
    from = end;
  }
}

bool has_jwt(std::string_view text) {
  std::string joined;
  std::size_t i = 0;
  while (i < text.size()) {
    // A token pasted after a variable's name ("access_token_eyJ…") starts
    // after its "_" or "-"; after a letter, a digit or a dot it is part of
    // something else.
    const bool starts =
        text.substr(i, kJwtObject.size()) == kJwtObject &&
        (i == 0 || !is_jwt_char(text[i - 1]) || text[i - 1] == '_' || text[i - 1] == '-');
    if (!starts) {
      ++i;
      continue;
    }
    // Collect the candidate up to its end, joining wrapped lines. A later
    // candidate inside it would end at the same place with less in it, so
    // the scan resumes after it.
    joined.clear();
    while (i < text.size()) {
      if (is_jwt_char(text[i])) {
        joined += text[i];
        ++i;
        continue;
      }
      const std::size_t wrap = wrap_at(text, i);
      if (wrap == 0) {
        break;
      }
      i += wrap;
    }
    if (is_jwt_shape(joined)) {
      return true;
    }
  }
  return false;
}

bool has_known_token(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    if (!is_word(text[i])) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < text.size() && is_word(text[end])) {
      ++end;
    }
    if (has_token_in_word(text.substr(i, end - i))) {
      return true;
    }
    i = end;
  }
  return false;
}

bool passes_luhn(std::string_view digits) {
  int sum = 0;
  bool twice = false;
  for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
    int d = *it - '0';
    if (twice) {
      d *= 2;
      if (d > 9) {
        d -= 9;
      }
    }
    sum += d;
    twice = !twice;
  }
  return !digits.empty() && sum % 10 == 0;
}

bool has_card_number(std::string_view text) {
  std::vector<DigitGroup> groups;
  std::string digits;
  std::string window;
  std::size_t i = 0;
  while (i < text.size()) {
    if (!is_digit(text[i]) || (i > 0 && is_alnum(text[i - 1]))) {
      ++i;
      continue;
    }
    // The whole run of digit groups with separators between them.
    groups.clear();
    digits.clear();
    std::size_t j = i;
    Gap before = Gap::kNone;
    while (true) {
      const std::size_t start = j;
      while (j < text.size() && is_digit(text[j])) {
        ++j;
      }
      groups.push_back({text.substr(start, j - start), before});
      digits += groups.back().digits;
      const Separator sep = separator_at(text, j);
      if (sep.gap == Gap::kNone || j + sep.size >= text.size() || !is_digit(text[j + sep.size])) {
        break;
      }
      before = sep.gap;
      j += sep.size;
    }
    const bool run_ends = j == text.size() || !is_alnum(text[j]);
    // "+" starts a phone number in its international form, never a card.
    const bool phone = i > 0 && text[i - 1] == '+';
    if (!phone && run_ends && is_card_candidate(digits)) {
      return true;
    }
    if (has_card_window(groups, !phone, run_ends, window)) {
      return true;
    }
    i = j;
  }
  return false;
}

Status check_secret_patterns(const std::vector<std::string>& patterns) {
  for (std::size_t k = 0; k < patterns.size(); ++k) {
    SHIYE_TRY(compile_pattern(patterns[k], k + 1));
  }
  return {};
}

Status check_detector_ids(const std::vector<std::string>& ids) {
  for (std::size_t k = 0; k < ids.size(); ++k) {
    if (!detector_from_id(ids[k])) {
      return fail("密钥检测器列表第 " + std::to_string(k + 1) + " 项不是已知的检测器");
    }
  }
  return {};
}

SecretScanner::SecretScanner() = default;
SecretScanner::~SecretScanner() = default;
SecretScanner::SecretScanner(SecretScanner&&) noexcept = default;
SecretScanner& SecretScanner::operator=(SecretScanner&&) noexcept = default;

bool SecretScanner::custom_match(std::string_view text, const std::vector<std::string>& patterns) {
  if (patterns != compiled_from_) {
    compiled_.clear();
    for (std::size_t k = 0; k < patterns.size(); ++k) {
      auto re = compile_pattern(patterns[k], k + 1);
      if (re.ok()) {
        compiled_.push_back(std::move(re).value());
      } else {
        log_tasks()->warn("{}，已忽略", re.error());
      }
    }
    compiled_from_ = patterns;
  }
  const re2::StringPiece piece(text.data(), text.size());
  return std::any_of(compiled_.begin(), compiled_.end(),
                     [&](const auto& re) { return RE2::PartialMatch(piece, *re); });
}

std::optional<SecretDetector> SecretScanner::scan(std::string_view text, const Settings& settings) {
  const auto is_on = [&](SecretDetector detector) {
    const auto& off = settings.secret_detectors_off;
    return std::find(off.begin(), off.end(), detector_id(detector)) == off.end();
  };
  for (const SecretDetector detector : kSecretDetectors) {
    if (!is_on(detector)) {
      continue;
    }
    bool found = false;
    switch (detector) {
      case SecretDetector::kPrivateKey:
        found = has_private_key_block(text);
        break;
      case SecretDetector::kJwt:
        found = has_jwt(text);
        break;
      case SecretDetector::kToken:
        found = has_known_token(text);
        break;
      case SecretDetector::kCard:
        found = has_card_number(text);
        break;
      case SecretDetector::kCustom:
        found = custom_match(text, settings.secret_patterns);
        break;
    }
    if (found) {
      return detector;
    }
  }
  return std::nullopt;
}

}  // namespace shiye
