#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "loop_support.h"
#include "privacy/secret_detectors.h"
#include "util/logging.h"

namespace shiye {
namespace {

using Found = std::optional<SecretDetector>;
constexpr Found kNone = std::nullopt;
constexpr Found kPrivateKey = SecretDetector::kPrivateKey;
constexpr Found kJwt = SecretDetector::kJwt;
constexpr Found kToken = SecretDetector::kToken;
constexpr Found kCard = SecretDetector::kCard;
constexpr Found kCustom = SecretDetector::kCustom;

// `n` characters cycling through letters and digits, as issued tokens look.
std::string body(std::size_t n, std::string_view alphabet = "aB3dE5gH7jK9mN1pQ2sT4vW6yZ8") {
  std::string out;
  for (std::size_t k = 0; k < n; ++k) {
    out += alphabet[k % alphabet.size()];
  }
  return out;
}

// Base64 lines of a key body: `lines` lines of 64 characters.
std::string key_lines(int lines, std::string_view separator = "\n") {
  std::string out;
  for (int k = 0; k < lines; ++k) {
    out += body(64, "MIIEowIBAAKCAQEAx4+/Zq9") + std::string(separator);
  }
  return out;
}

// The example token of the JWT introduction pages (HS256, "John Doe").
const std::string kHeader = "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9";
const std::string kClaims =
    "eyJzdWIiOiIxMjM0NTY3ODkwIiwibmFtZSI6IkpvaG4gRG9lIiwiaWF0IjoxNTE2MjM5MDIyfQ";
const std::string kSignature = "SflKxwRJSMeKKF2QT4fwpMeJf36POk6yJV_adQssw5c";
const std::string kJwtText = kHeader + "." + kClaims + "." + kSignature;

struct Case {
  const char* name;
  std::string text;
  Found found;
};

std::vector<Case> builtin_cases() {
  return {
      // Private keys.
      {"RSA key block",
       "-----BEGIN RSA PRIVATE KEY-----\n" + key_lines(3) + "-----END RSA PRIVATE KEY-----",
       kPrivateKey},
      {"OpenSSH key, CRLF lines",
       "-----BEGIN OPENSSH PRIVATE KEY-----\r\n" + key_lines(2, "\r\n") +
           "-----END OPENSSH PRIVATE KEY-----\r\n",
       kPrivateKey},
      {"PKCS#8 key inside a JSON string",
       R"({"type": "service_account", "private_key": "-----BEGIN PRIVATE KEY-----\n)" +
           key_lines(2, "\\n") + R"(-----END PRIVATE KEY-----\n"})",
       kPrivateKey},
      {"encrypted key with header lines",
       "-----BEGIN RSA PRIVATE KEY-----\nProc-Type: 4,ENCRYPTED\nDEK-Info: "
       "AES-128-CBC,5E5F8B1C2D3A4B5C\n\n" +
           key_lines(2) + "-----END RSA PRIVATE KEY-----",
       kPrivateKey},
      {"key block on one line, as pasted into a variable",
       "KEY=\"-----BEGIN EC PRIVATE KEY----- " + key_lines(1, " ") +
           "-----END EC PRIVATE KEY-----\"",
       kPrivateKey},
      {"key cut off after its first line", "-----BEGIN PRIVATE KEY-----\n" + body(64), kPrivateKey},
      {"PGP private key with armor headers",
       "-----BEGIN PGP PRIVATE KEY BLOCK-----\nVersion: GnuPG v2\nComment: for tests\n\n" +
           key_lines(2) + "=twTO\n-----END PGP PRIVATE KEY BLOCK-----",
       kPrivateKey},
      {"public key", "-----BEGIN PUBLIC KEY-----\n" + key_lines(3) + "-----END PUBLIC KEY-----",
       kNone},
      {"certificate", "-----BEGIN CERTIFICATE-----\n" + key_lines(3) + "-----END CERTIFICATE-----",
       kNone},
      {"marker named in prose",
       "把以 -----BEGIN PRIVATE KEY----- "
       "开头的整段内容粘贴到输入框里，然后点击保存按钮即可完成配置。",
       kNone},
      {"marker named in English prose",
       "Paste the block that starts with -----BEGIN PRIVATE KEY----- and ends with the matching "
       "END line into the field, then press save to store the configuration",
       kNone},
      {"marker with a short body", "-----BEGIN PRIVATE KEY-----\nMIIEv\n-----END PRIVATE KEY-----",
       kNone},

      // JSON Web Tokens.
      {"bearer token", "Authorization: Bearer " + kJwtText, kJwt},
      {"token wrapped over indented lines",
       "  " + kHeader.substr(0, 20) + "\n  " + kHeader.substr(20) + "." + kClaims.substr(0, 30) +
           "\r\n  " + kClaims.substr(30) + ".\n  " + kSignature,
       kJwt},
      {"header and claims only", kHeader + "." + kClaims, kNone},
      {"signature too short", kHeader + "." + kClaims + ".abc123", kNone},
      {"claims not an object", kHeader + ".bm90LWFuLW9iamVjdA." + kSignature, kNone},
      {"inside a longer word", "x" + kJwtText, kNone},
      {"glued to a variable's name", "access_token_" + kJwtText, kJwt},
      {"after a dash", "x-auth-" + kJwtText, kJwt},
      {"after a dot", "cache." + kJwtText, kNone},
      {"glued, header and claims only", "id_token_" + kHeader + "." + kClaims, kNone},
      {"dotted version and words", "eyJ.1.2 version eyes.eyebrows.eyelashes-and-more", kNone},

      // Known token formats, in and around ordinary text.
      {"sk- key in an export line",
       "配置如下：\nexport OPENAI_API_KEY=sk-proj-" + body(40) + "\n然后运行脚本。", kToken},
      {"sk- key, shortest body", "sk-" + body(20), kToken},
      {"sk- body one short", "sk-" + body(19), kNone},
      {"sk- words without a digit", "see sk-this-is-not-a-real-key-at-all for details", kNone},
      {"sk- inside a longer word", "task-" + body(30), kNone},
      {"sk- key glued to a variable's name", "OPENAI_KEY_sk-proj-" + body(40), kToken},
      {"sk- key after a dash", "openai-key-sk-" + body(30), kToken},
      {"sk- glued, words without a digit", "use_sk-this-is-not-a-real-key-at-all", kNone},
      {"sk- glued, body one short", "KEY_sk-" + body(19), kNone},
      {"ghp_ token", "token: ghp_" + body(36), kToken},
      {"ghp_ body one short", "ghp_" + body(35), kNone},
      {"ghp_ token glued to a name", "token_ghp_" + body(36), kToken},
      {"ghp_ glued, a short word", "is_ghp_enabled", kNone},
      {"github_pat_ token", "github_pat_" + body(22) + "_" + body(59), kToken},
      {"Slack bot token", "xoxb-123456789012-1234567890123-" + body(24), kToken},
      {"Slack user token", "\"xoxp-" + body(30) + "\"", kToken},
      {"xox word without a digit", "xoxo-hugs-and-kisses-from-all", kNone},
      {"AWS key id", "aws_access_key_id = AKIAIOSFODNN7EXAMPLE", kToken},
      {"AWS key id one character long", "AKIAIOSFODNN7EXAMPLE1", kNone},
      {"AKIA word", "AKIABOOKSTORE", kNone},
      {"AWS key id glued to a name", "AWS_KEY_ID_AKIAIOSFODNN7EXAMPLE", kToken},
      {"AWS key id glued, then more", "AKIA_AKIAIOSFODNN7EXAMPLE_old", kNone},
      {"region names", "REGION_ASIA_PACIFIC, MAX_AKIABOOKSTORE", kNone},
      {"identifiers with prefix letters",
       "task_skip desk-top my_sky_blue ask_ghost_town glpat_x xoxo_hugs sk_learn_2024", kNone},
      {"Google API key", "https://maps.example.com/api?key=AIza" + body(35) + "&v=3", kToken},
      {"Google API key one short", "AIza" + body(34), kNone},
      {"GitLab token", "glpat-" + body(20), kToken},
      {"GitLab body one short", "glpat-" + body(19), kNone},

      // Card numbers: Luhn, lengths, separators, borders.
      {"16 digits", "4111111111111111", kCard},
      {"16 digits in groups of four", "卡号 4111 1111 1111 1111，有效期 12/27", kCard},
      {"16 digits with dashes", "4111-1111-1111-1111", kCard},
      {"wrong check digit", "4111 1111 1111 1112", kNone},
      {"13 digits", "4222222222222", kCard},
      {"19 digits", "6222 0200 0000 0000 000", kCard},
      {"12 digits passing Luhn", "411111111117", kNone},
      {"20 digits passing Luhn", "41111111111111111115", kNone},
      {"three blanks in a row", "4111   1111 1111 1111", kNone},
      {"two dashes in a row", "4111--1111--1111--1111", kNone},
      {"two spaces between groups", "4111  1111  1111  1111", kCard},
      {"no-break spaces between groups", "4111\u00A01111\u00A01111\u00A01111", kCard},
      {"narrow no-break spaces", "4111\u202F1111\u202F1111\u202F1111", kCard},
      {"with its CVV", "4111 1111 1111 1111 123", kCard},
      {"with its expiry", "4111 1111 1111 1111 12/28", kCard},
      {"dashes, then the CVV", "4111-1111-1111-1111 737", kCard},
      {"a count before it", "2 4111 1111 1111 1111", kCard},
      {"unbroken, then the CVV", "4111111111111111 123", kCard},
      {"4-6-5 grouping with a CVV", "3782 822463 10005 1234", kCard},
      {"19 digits with its expiry", "6222 0200 0000 0000 000 12/30", kCard},
      {"no-break spaces and the CVV", "4111\u00A01111\u00A01111\u00A01111\u00A0123", kCard},
      {"with its CVV, then letters", "4111 1111 1111 1111 123abc", kCard},
      {"right after Chinese text", "订单卡号4111111111111111", kCard},
      {"part of a word", "ID4111111111111111", kNone},
      {"followed by letters", "4111111111111111abc", kNone},
      {"millisecond timestamp passing Luhn", "\"ts\": 1700000000004", kNone},
      {"phone number and date", "电话 138 0013 8000，日期 2025-03-07 09:05:00", kNone},
      {"phone number, international form", "+86 138 0013 8000", kNone},
      {"phone number whose digits pass Luhn", "Tel: +55 11 91234 5676", kNone},
      {"two landline numbers", "021-6234-5604 0755-8888-9999", kNone},
      {"ISBN", "ISBN 978-7-111-12345-3", kNone},
      {"two ISBNs on a line", "978-7-5086-4400-4 978-7-5086-3000-7", kNone},
      {"order number with its date", "订单号 2025-03-27-4412-3456700", kNone},
      {"long numeric id", "用户 ID 52013141234567890000", kNone},

      // Ordinary copies.
      {"Chinese note", "明天上午十点和产品组开会，讨论拾页的新版本。", kNone},
      {"code", "const runner = require('task-runner');\nrunner.start({ retries: 3 });", kNone},
      {"link", "https://github.com/example/repo/blob/main/README.md", kNone},
      {"commit hash", "1bb51d9e4f0c2a7d3b8e6f5a4c3b2a1d0e9f8a7b", kNone},
      {"empty", "", kNone},
  };
}

TEST(SecretDetectorsTest, FindsEachKindAndLeavesOrdinaryTextAlone) {
  SecretScanner scanner;
  const Settings settings;
  for (const Case& c : builtin_cases()) {
    EXPECT_EQ(scanner.scan(c.text, settings), c.found) << c.name;
  }
}

TEST(SecretDetectorsTest, LuhnCheck) {
  struct Luhn {
    const char* digits;
    bool valid;
  } cases[] = {{"4111111111111111", true},
               {"4111111111111112", false},
               {"79927398713", true},
               {"79927398710", false},
               {"0", true},
               {"", false},
               {"378282246310005", true},
               {"378282246310006", false}};
  for (const auto& c : cases) {
    EXPECT_EQ(passes_luhn(c.digits), c.valid) << c.digits;
  }
}

TEST(SecretDetectorsTest, TheFirstDetectorInOrderNamesTheFind) {
  SecretScanner scanner;
  Settings settings;
  const std::string both = "4111 1111 1111 1111 and " + kJwtText;
  EXPECT_EQ(scanner.scan(both, settings), kJwt);
  settings.secret_detectors_off = {"jwt"};
  EXPECT_EQ(scanner.scan(both, settings), kCard);
}

TEST(SecretDetectorsTest, DetectorsTurnedOffFindNothing) {
  const Case cases[] = {
      {"private-key", "-----BEGIN PRIVATE KEY-----\n" + key_lines(2), kPrivateKey},
      {"jwt", kJwtText, kJwt},
      {"token", "sk-" + body(30), kToken},
      {"card", "4111 1111 1111 1111", kCard},
  };
  SecretScanner scanner;
  for (const Case& c : cases) {
    Settings settings;
    settings.secret_detectors_off = {c.name};
    EXPECT_EQ(scanner.scan(c.text, settings), kNone) << c.name;
    settings.secret_detectors_off = {"custom"};
    EXPECT_EQ(scanner.scan(c.text, settings), c.found) << c.name;
  }
  Settings custom_off;
  custom_off.secret_patterns = {"内部项目-\\d{4}"};
  custom_off.secret_detectors_off = {"custom"};
  EXPECT_EQ(scanner.scan("内部项目-2025", custom_off), kNone);
}

TEST(SecretDetectorsTest, UserPatternsMatchAnywhere) {
  SecretScanner scanner;
  Settings settings;
  settings.secret_patterns = {"(?i)password\\s*[:=]", "内部项目-\\d{4}"};
  const Case cases[] = {
      {"first pattern, any case", "db:\n  PassWord = hunter2", kCustom},
      {"second pattern inside text", "参见 内部项目-2025 的设计文档", kCustom},
      {"no pattern", "内部项目-20 的设计文档", kNone},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(scanner.scan(c.text, settings), c.found) << c.name;
  }
  // A new list takes effect at once.
  settings.secret_patterns = {"设计文档"};
  EXPECT_EQ(scanner.scan("内部项目-20 的设计文档", settings), kCustom);
  settings.secret_patterns.clear();
  EXPECT_EQ(scanner.scan("参见 内部项目-2025 的设计文档", settings), kNone);
}

TEST(SecretDetectorsTest, BadPatternsAreRejectedByPosition) {
  struct Bad {
    std::vector<std::string> patterns;
    std::string error;
  } cases[] = {
      {{"ok", "(abc"}, "自定义规则第 2 条无效：括号不成对"},
      {{"abc)"}, "自定义规则第 1 条无效：括号不成对"},
      {{"[a-"}, "自定义规则第 1 条无效：缺少 ]"},
      {{"x", "y", "*a"}, "自定义规则第 3 条无效：重复符号前没有内容"},
      {{"(?=secret)"}, "自定义规则第 1 条无效：不支持的写法（如环视、反向引用）"},
      {{"(a)\\1"}, "自定义规则第 1 条无效：转义写法无效"},
      {{"a{2,1}"}, "自定义规则第 1 条无效：重复次数无效"},
      {{"token", "a*"}, "自定义规则第 2 条会匹配任何文本"},
      {{""}, "自定义规则第 1 条会匹配任何文本"},
  };
  for (const auto& c : cases) {
    const Status status = check_secret_patterns(c.patterns);
    ASSERT_FALSE(status.ok()) << c.error;
    EXPECT_EQ(status.error(), c.error);
  }
  EXPECT_TRUE(check_secret_patterns({}).ok());
  EXPECT_TRUE(check_secret_patterns({"sk-[A-Za-z0-9]{20,}", "(?i)密码[:：]"}).ok());

  EXPECT_TRUE(check_detector_ids({"private-key", "jwt", "token", "card", "custom"}).ok());
  const Status unknown = check_detector_ids({"jwt", "JWT"});
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error(), "密钥检测器列表第 2 项不是已知的检测器");
}

// A settings file edited by hand can hold a pattern that save_settings would
// refuse: the scanner leaves it out, says so once per list and keeps the rest.
TEST(SecretDetectorsTest, UnusablePatternInTheSettingsIsLeftOutOncePerList) {
  shiye::testing::LogCapture log(log_tasks());
  SecretScanner scanner;
  Settings settings;
  settings.secret_patterns = {"(unclosed", "机密"};
  EXPECT_EQ(scanner.scan("一份机密文件", settings), kCustom);
  EXPECT_EQ(scanner.scan("(unclosed", settings), kNone);
  EXPECT_EQ(log.text(), "warning 自定义规则第 1 条无效：括号不成对，已忽略\n");

  settings.secret_patterns = {"机密", ".*"};
  EXPECT_EQ(scanner.scan("普通文本", settings), kNone);
  EXPECT_EQ(scanner.scan("一份机密文件", settings), kCustom);
  EXPECT_EQ(log.text(),
            "warning 自定义规则第 1 条无效：括号不成对，已忽略\n"
            "warning 自定义规则第 2 条会匹配任何文本，已忽略\n");
}

TEST(SecretDetectorsTest, IdsRoundTrip) {
  for (const SecretDetector detector : kSecretDetectors) {
    EXPECT_EQ(detector_from_id(detector_id(detector)), detector);
  }
  EXPECT_EQ(detector_id(SecretDetector::kPrivateKey), "private-key");
  EXPECT_EQ(detector_id(SecretDetector::kCustom), "custom");
  EXPECT_FALSE(detector_from_id("Token").has_value());
}

}  // namespace
}  // namespace shiye
