/*
 * Exercises the chat client over real local HTTP. Most tests queue replies on a fake server, make
 * one call, then check the returned text or error, the requests the server recorded and the waits
 * the client asked for. The fixture's clients share a sleeper that returns at once and logs each
 * wait in seconds, so retry timing is checked as a list such as 2, 4, 8; tests of real waiting
 * build a client directly instead. Later tests cover the layers above a plain call: pulling JSON
 * out of a reply, preprocessing rows, digesting entries in chunks and reading a charset.
 */
#include <gtest/gtest.h>

#include <iconv.h>

#include <future>
#include <thread>

#include "fake_chat_server.h"
#include "loop_support.h"
#include "openai/body_decoding.h"
#include "openai/openai_client.h"
#include "silent_server.h"
#include "util/text.h"

namespace shiye {
namespace {

using shiye::testing::FakeChatServer;
using Reply = FakeChatServer::Reply;

// GoogleTest builds a new fixture for each test, so queued replies, recorded requests and waits do
// not leak between tests. Within one test they do add up over every client made, which is why
// looping tests clear waits_ and often use a server of their own.
class OpenAiClientTest : public ::testing::Test {
 protected:
  // An empty base means the fixture's own server. The sleeper's callback captures this, so a
  // returned client must not be used after the fixture is gone.
  OpenAiClient client(const std::string& base = "") {
    OpenAiClient c(base.empty() ? server_.base_url() : base, "sk-test", "gpt-test");
    // InstantSleeper casts milliseconds down to whole seconds before calling back, so a wait of
    // 2500 ms would be logged as 2.
    c.set_sleeper(std::make_shared<testing::InstantSleeper>(
        [this](std::chrono::seconds s) { waits_.push_back(s.count()); }));
    return c;
  }

  FakeChatServer server_;
  std::vector<long> waits_;
};

TEST_F(OpenAiClientTest, SendsOneSortedRequestToTheCompletionsPath) {
  server_.push_content("你好");
  // The base ends in /v1 and gets three extra slashes; the path expected below has none of them,
  // so all trailing slashes must go before the endpoint is appended.
  auto reply = client(server_.base_url() + "///").chat("sys 拾页", "user\ntext");
  ASSERT_TRUE(reply.ok()) << reply.error();
  EXPECT_EQ(*reply, "你好");
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, "/v1/chat/completions");
  EXPECT_EQ(requests[0].authorization, "Bearer sk-test");
  EXPECT_EQ(requests[0].content_type, "application/json");
  // The body is compared as exact text, which pins sorted keys (content before role, messages
  // before model), no spaces, Chinese left unescaped and the newline sent as a backslash and n.
  EXPECT_EQ(requests[0].body,
            R"({"messages":[{"content":"sys 拾页","role":"system"},{"content":"user\ntext",)"
            R"("role":"user"}],"model":"gpt-test","temperature":0.3})");
}

// 429 and the 5xx cases get three attempts, the other statuses one. Three attempts log three
// waits, not two: a wait follows each failed attempt, the last one included, so a call that keeps
// failing spends 2 + 4 + 8 = 14 seconds with a real sleeper. 499 has no standard reason phrase and
// gets a placeholder.
TEST_F(OpenAiClientTest, RetriesOnlyTransientStatuses) {
  struct Case {
    int status;
    std::size_t requests;
    std::vector<long> waits;
    std::string error;
  } cases[] = {
      {400, 1, {}, "HTTP 400 Bad Request: oops"},
      {401, 1, {}, "HTTP 401 Unauthorized: oops"},
      {404, 1, {}, "HTTP 404 Not Found: oops"},
      {301, 1, {}, "HTTP 301 Moved Permanently: oops"},
      {499, 1, {}, "HTTP 499 <unknown status code>: oops"},
      {429, 3, {2, 4, 8}, "HTTP 429 Too Many Requests: oops"},
      {500, 3, {2, 4, 8}, "HTTP 500 Internal Server Error: oops"},
      {503, 3, {2, 4, 8}, "HTTP 503 Service Unavailable: oops"},
  };
  for (const auto& c : cases) {
    FakeChatServer server;
    // The fallback answers every request alike, whereas push queues a reply for one request;
    // retries need the former to keep failing.
    server.set_fallback({c.status, "oops", "text/plain"});
    waits_.clear();
    auto reply = client(server.base_url()).chat("s", "u");
    ASSERT_FALSE(reply.ok()) << c.status;
    EXPECT_EQ(reply.error(), c.error);
    EXPECT_EQ(server.requests().size(), c.requests) << c.status;
    EXPECT_EQ(waits_, c.waits) << c.status;
  }
}

TEST_F(OpenAiClientTest, RecoversFromTooManyRequests) {
  server_.push({429, "slow down", "text/plain"});
  server_.push_content("ok");
  auto reply = client().chat("s", "u");
  ASSERT_TRUE(reply.ok()) << reply.error();
  EXPECT_EQ(*reply, "ok");
  // One failed attempt costs one wait, and the success that follows adds none.
  EXPECT_EQ(waits_, (std::vector<long>{2}));
}

TEST_F(OpenAiClientTest, RealBackoffWaitsBeforeTheSecondAttempt) {
  server_.push({503, "busy", "text/plain"});
  server_.push_content("after a real wait");
  // Built without client(), whose InstantSleeper would otherwise replace the default sleeper.
  const OpenAiClient real(server_.base_url(), "sk-test", "m");  // no seam: sleeps 2 s
  auto reply = real.chat("s", "u");
  ASSERT_TRUE(reply.ok()) << reply.error();
  EXPECT_EQ(*reply, "after a real wait");
}

TEST_F(OpenAiClientTest, UnreachableOrMalformedEndpointsAreNetworkErrors) {
  int closed_port = 0;
  {
    // The server lives only in this inner scope, so it is already destroyed when its port number
    // is used below.
    FakeChatServer gone;
    closed_port = std::stoi(gone.base_url().substr(17, gone.base_url().size() - 20));
  }
  // Nothing listening, no scheme, and a scheme that is not HTTP. All three go through the same
  // retries as a transient status, even though a malformed URL cannot get better.
  for (const std::string& base : {"http://127.0.0.1:" + std::to_string(closed_port) + "/v1",
                                  std::string("127.0.0.1/v1"), std::string("ftp://127.0.0.1/v1")}) {
    waits_.clear();
    auto reply = client(base).chat("s", "u");
    ASSERT_FALSE(reply.ok()) << base;
    EXPECT_TRUE(reply.error().starts_with("网络错误: ")) << reply.error();
    EXPECT_EQ(reply.error().find("sk-test"), std::string::npos);
    EXPECT_EQ(waits_, (std::vector<long>{2, 4, 8})) << base;
  }
}

// A stop request ends a call whether it is waiting for a silent service or
// between two attempts; the waits are bounded for liveness only.
TEST_F(OpenAiClientTest, StopRequestEndsTheCallAtOnce) {
  shiye::testing::SilentServer silent;
  FakeChatServer busy;
  busy.set_fallback({503, "busy", "text/plain"});
  struct Case {
    const char* what;
    std::string base_url;
  } cases[] = {{"transfer hanging", silent.base_url()}, {"wait between attempts", busy.base_url()}};
  for (const auto& c : cases) {
    std::stop_source stop;
    OpenAiClient real(c.base_url, "sk-test", "m");  // real waits: 2, 4, 8 s
    // The token has to be set before the call starts, since chat takes no token of its own.
    real.set_stop_token(stop.get_token());
    // The lambda holds real by reference. That holds up even if an assertion leaves the loop
    // early: call is destroyed first, and the destructor of a future from std::async blocks until
    // the task has ended.
    auto call = std::async(std::launch::async, [&] { return real.chat("s", "u"); });
    // Let the first attempt reach the service before asking to stop.
    while ((c.base_url == silent.base_url() ? silent.accepted() : busy.requests().size()) == 0u) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    stop.request_stop();
    ASSERT_EQ(call.wait_for(std::chrono::seconds(20)), std::future_status::ready) << c.what;
    const auto reply = call.get();
    ASSERT_FALSE(reply.ok()) << c.what;
    // For the busy server this text is the real proof. A call that ignored the stop would also
    // finish inside the 20 second bound, after 14 seconds of backoff, but with an HTTP 503 error.
    EXPECT_EQ(reply.error(), kCancelledText) << c.what;
  }
  // Already stopped: nothing is sent.
  std::stop_source stopped;
  stopped.request_stop();
  OpenAiClient client(busy.base_url(), "sk-test", "m");
  client.set_stop_token(stopped.get_token());
  // The loop above already left requests on this server, so the count is compared with its earlier
  // value rather than with zero.
  const auto before = busy.requests().size();
  EXPECT_EQ(client.chat("s", "u").error(), kCancelledText);
  EXPECT_EQ(busy.requests().size(), before);
}

// A compatible server may echo the request, Authorization header included;
// the key must not reach an error text, which is logged and shown.
TEST_F(OpenAiClientTest, ApiKeyIsMaskedInTextsTakenFromResponses) {
  // The key is given with blanks around it, while the echoes below are masked on the bare key:
  // both spaces before it and the one after it survive next to the ***.
  OpenAiClient keyed(server_.base_url(), " sk-secret-4711 ", "m");
  keyed.set_sleeper(std::make_shared<testing::InstantSleeper>());
  server_.push({401, "bad header: Authorization: Bearer  sk-secret-4711 ", "text/plain"});
  auto status = keyed.chat("s", "u");
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error(), "HTTP 401 Unauthorized: bad header: Authorization: Bearer  *** ");

  // The second way response text gets into an error: the status is fine but the content is not
  // JSON, so the parse error quotes it.
  server_.push_content("not json, you sent sk-secret-4711");
  auto parsed = keyed.chat_json("s", "u");
  ASSERT_FALSE(parsed.ok());
  EXPECT_EQ(parsed.error().find("sk-secret-4711"), std::string::npos) << parsed.error();
  EXPECT_TRUE(parsed.error().ends_with("，原文：not json, you sent ***")) << parsed.error();
}

// Error texts are logged: an excerpt of a reply keeps no control character
// that could move a terminal's cursor or start a forged log line.
TEST_F(OpenAiClientTest, ExcerptsOfRepliesCarryNoControlCharacters) {
  // Newline and tab each become one space; ESC, BEL and DEL vanish. So ESC[2J leaves a harmless
  // [2J, and BEL plus tab before "end" leaves a single space.
  server_.push_content("not json\n2026-01-01 info shiye_lib: forged\x1b[2J\x07\tend\x7f");
  auto parsed = client().chat_json("s", "u");
  ASSERT_FALSE(parsed.ok());
  EXPECT_TRUE(parsed.error().ends_with("，原文：not json 2026-01-01 info shiye_lib: forged[2J end"))
      << parsed.error();

  // CR and LF are replaced one by one, hence the two spaces expected between the words. Status
  // errors follow the same rule as parse errors.
  server_.push({400, "bad\r\nrequest\x1b", "text/plain"});
  auto status = client().chat("s", "u");
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error(), "HTTP 400 Bad Request: bad  request");
}

// The JSON reader quotes the bytes it stopped at, which may end inside a
// Chinese character: that excerpt is dropped, so every error text stays
// valid UTF-8.
TEST_F(OpenAiClientTest, ParseErrorsAreValidUtf8) {
  // The parser fails on the first byte of a three-byte character, so quoting what it had read
  // would put a lone lead byte into the message. "last read" is the JSON library's wording for
  // that quote.
  server_.push_content("抱歉，我无法提取搜索词");
  auto terms = client().chat_json("s", "u");
  ASSERT_FALSE(terms.ok());
  EXPECT_TRUE(is_valid_utf8(terms.error())) << terms.error();
  EXPECT_EQ(terms.error().find("last read"), std::string::npos) << terms.error();
  EXPECT_TRUE(terms.error().ends_with("，原文：抱歉，我无法提取搜索词")) << terms.error();

  // Here the envelope itself is broken, not the content inside it, so the error comes from chat
  // and carries another prefix.
  server_.push({200, "{\"choices\": 拾", "application/json"});
  auto body = client().chat("s", "u");
  ASSERT_FALSE(body.ok());
  EXPECT_TRUE(body.error().starts_with("响应解析失败: ")) << body.error();
  EXPECT_TRUE(is_valid_utf8(body.error())) << body.error();
}

// A 200 is final even when its body is useless: one request and no retry. Text that is not JSON is
// a parse error; valid JSON without a string at choices[0].message.content is a missing field. The
// number 42 counts as missing and is not turned into text.
TEST_F(OpenAiClientTest, SuccessfulStatusWithUnusableBodyFailsAtOnce) {
  struct Case {
    std::string body;
    std::string error_prefix;
  } cases[] = {
      {"not json", "响应解析失败: "},
      {R"({"choices":[]})", "响应中没有 content 字段"},
      {R"({"choices":[{"message":{"content":null}}]})", "响应中没有 content 字段"},
      {R"({"choices":[{"message":{"content":42}}]})", "响应中没有 content 字段"},
      {R"({"choices":[{"message":{}}]})", "响应中没有 content 字段"},
      {R"({"id":"x"})", "响应中没有 content 字段"},
  };
  for (const auto& c : cases) {
    FakeChatServer server;
    server.push({200, c.body});
    auto reply = client(server.base_url()).chat("s", "u");
    ASSERT_FALSE(reply.ok()) << c.body;
    EXPECT_TRUE(reply.error().starts_with(c.error_prefix)) << reply.error();
    EXPECT_EQ(server.requests().size(), 1u);
  }
  // Content is returned untrimmed; trimming is left to the callers that want it.
  server_.push({200, R"({"choices":[{"message":{"content":"  spaced  "}}]})"});
  EXPECT_EQ(*client().chat("s", "u"), "  spaced  ");
}

constexpr std::string_view kCompletionHead = R"({"choices":[{"message":{"content":")";
constexpr std::string_view kCompletionTail = R"("}}]})";

// A completion whose body is exactly `bytes` long: its content is "a"
// repeated, as many as the JSON around it leaves room for.
std::string completion_of_bytes(std::size_t bytes) {
  // The head is 35 bytes and the tail 5, so 65536 bytes leave room for 65496 letters. The argument
  // must be at least 40, because the unsigned subtraction below would wrap.
  const std::size_t around = kCompletionHead.size() + kCompletionTail.size();
  return std::string(kCompletionHead) + std::string(bytes - around, 'a') +
         std::string(kCompletionTail);
}

// The body's size after decompression is what counts, however it travels:
// as sent, compressed by the server library (brotli), or gzip-compressed.
// Over the cap the call fails, at once and without a retry, whatever the
// status.
TEST_F(OpenAiClientTest, ReplyBodyIsCappedAfterDecompression) {
  using Encoding = FakeChatServer::Encoding;
  // A small cap keeps the bodies short. The limit is inclusive: 65536 bytes pass and 65537 fail.
  constexpr std::size_t kCap = 64 * 1024;
  struct Case {
    const char* name;
    int status;
    Encoding encoding;
    std::size_t bytes;
    bool ok;
  } cases[] = {
      {"as sent, one under", 200, Encoding::kIdentity, kCap - 1, true},
      {"as sent, at the cap", 200, Encoding::kIdentity, kCap, true},
      {"as sent, one over", 200, Encoding::kIdentity, kCap + 1, false},
      {"server's choice, one under", 200, Encoding::kServerChoice, kCap - 1, true},
      {"server's choice, at the cap", 200, Encoding::kServerChoice, kCap, true},
      {"server's choice, one over", 200, Encoding::kServerChoice, kCap + 1, false},
      {"gzip, one under", 200, Encoding::kGzip, kCap - 1, true},
      {"gzip, at the cap", 200, Encoding::kGzip, kCap, true},
      {"gzip, one over", 200, Encoding::kGzip, kCap + 1, false},
      {"gzip expanding to 64 times the cap", 200, Encoding::kGzip, 64 * kCap, false},
      {"retryable status, one over", 503, Encoding::kGzip, kCap + 1, false},
  };
  for (const auto& c : cases) {
    FakeChatServer server;
    const std::string body = completion_of_bytes(c.bytes);
    // A fallback rather than a single queued reply, so that a wrongly retried call would meet the
    // same body again and show up in the request count.
    server.set_fallback({c.status, body, "application/json", c.encoding});
    waits_.clear();
    OpenAiClient capped = client(server.base_url());
    capped.set_max_reply_bytes_for_tests(kCap);
    const auto reply = capped.chat("s", "u");
    if (c.ok) {
      ASSERT_TRUE(reply.ok()) << c.name << ": " << reply.error();
      EXPECT_EQ(*reply, std::string(c.bytes - kCompletionHead.size() - kCompletionTail.size(), 'a'))
          << c.name;
    } else {
      ASSERT_FALSE(reply.ok()) << c.name;
      EXPECT_EQ(reply.error(), kReplyTooLargeText) << c.name;
      // Matters most for the 503 case, which without the size check would make three requests.
      EXPECT_EQ(server.requests().size(), 1u) << c.name;
      EXPECT_TRUE(waits_.empty()) << c.name;
    }
  }
}

// The real cap, 8 MiB: a gzip reply of some kilobytes that expands far
// beyond it fails, as does a plain one announced one byte over it, while a
// reply of exactly 8 MiB is read.
TEST_F(OpenAiClientTest, DefaultCapIsEightMiBOfDecompressedBody) {
  using Encoding = FakeChatServer::Encoding;
  ASSERT_EQ(kMaxReplyBytes, 8u * 1024 * 1024);
  struct Case {
    const char* name;
    Encoding encoding;
    std::size_t bytes;
    bool ok;
  } cases[] = {
      {"gzip at the cap", Encoding::kGzip, kMaxReplyBytes, true},
      {"gzip expanding to 64 MiB", Encoding::kGzip, 8 * kMaxReplyBytes, false},
      {"as sent, one over", Encoding::kIdentity, kMaxReplyBytes + 1, false},
  };
  for (const auto& c : cases) {
    FakeChatServer server;
    std::string body = completion_of_bytes(c.bytes);
    // Shows that the transferred body is under 1 MiB, well below the cap, so only its expanded
    // size can be what fails the call.
    if (c.encoding == Encoding::kGzip && !c.ok) {
      EXPECT_LT(FakeChatServer::gzip(body).size(), 1024u * 1024) << c.name;  // a small body
    }
    server.push({200, std::move(body), "application/json", c.encoding});
    // No test cap is set here, so the client's default applies.
    const auto reply = client(server.base_url()).chat("s", "u");
    if (c.ok) {
      ASSERT_TRUE(reply.ok()) << c.name << ": " << reply.error();
      EXPECT_EQ(reply->size(), c.bytes - kCompletionHead.size() - kCompletionTail.size());
    } else {
      ASSERT_FALSE(reply.ok()) << c.name;
      EXPECT_EQ(reply.error(), kReplyTooLargeText) << c.name;
      EXPECT_EQ(server.requests().size(), 1u) << c.name;
    }
  }
}

// Twice the input size is enough room, as GBK needs at most two bytes per character. iconv lowers
// dst_left as it writes: four Chinese characters are 12 bytes in, the buffer is 24, 16 stay
// unused, and the result is cut to 8.
std::string to_gbk(const std::string& utf8) {
  iconv_t cd = iconv_open("GBK", "UTF-8");
  std::string out(utf8.size() * 2, '\0');
  char* in = const_cast<char*>(utf8.data());
  std::size_t in_left = utf8.size();
  char* dst = out.data();
  std::size_t dst_left = out.size();
  iconv(cd, &in, &in_left, &dst, &dst_left);
  iconv_close(cd);
  out.resize(out.size() - dst_left);
  return out;
}

TEST_F(OpenAiClientTest, DecodesErrorBodiesByBomThenCharset) {
  // A byte order mark beats the declared charset, as in the first case, which claims gbk but is
  // read as UTF-8. With no charset or an unknown one the body is read as UTF-8, and an invalid
  // byte becomes U+FFFD. The last case is UTF-16LE and needs its explicit length of 6, since its
  // NUL bytes would end the string early.
  struct Case {
    std::string body;
    std::string content_type;
    std::string text;
  } cases[] = {
      {"\xEF\xBB\xBF"
       "余额不足",
       "text/plain; charset=gbk", "余额不足"},
      {to_gbk("余额不足"), "text/plain; charset=GBK", "余额不足"},
      {to_gbk("余额不足"), "text/plain; charset=\"gb2312\"", "余额不足"},
      {"caf\xE9", "text/html; charset=iso-8859-1", "café"},
      {"bad \xFF byte", "application/json", "bad \uFFFD byte"},
      {"bad \xFF byte", "text/plain; charset=klingon", "bad \uFFFD byte"},
      {std::string("\xFF\xFEh\0i\0", 6), "text/plain", "hi"},
  };
  for (const auto& c : cases) {
    FakeChatServer server;
    server.push({400, c.body, c.content_type});
    auto reply = client(server.base_url()).chat("s", "u");
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.error(), "HTTP 400 Bad Request: " + c.text) << c.content_type;
  }
  // Long bodies are clipped to 300 characters.
  std::string long_body;
  // Each character takes three bytes, so 400 of them are 1200 bytes. The clip counts characters:
  // 300 are kept, 900 bytes, and an ellipsis marks the cut.
  for (int i = 0; i < 400; ++i) {
    long_body += "错";
  }
  server_.push({402, long_body, "text/plain; charset=utf-8"});
  auto reply = client().chat("s", "u");
  std::string expected = "HTTP 402 Payment Required: ";
  for (int i = 0; i < 300; ++i) {
    expected += "错";
  }
  EXPECT_EQ(reply.error(), expected + "…");
}

// The first balanced object wins, and text after it is ignored. Braces inside strings and escaped
// quotes do not count towards the balance. Without a complete object the trimmed text comes back,
// minus a fence if that was closed, so the later JSON parse fails on something readable.
TEST(ExtractJsonTest, FindsTheFirstCompleteObject) {
  struct Case {
    std::string reply;
    std::string extracted;
  } cases[] = {
      {"```json\n{\"a\":1}\n```", "{\"a\":1}"},
      {"```\n{\"a\":1}\n```\n", "{\"a\":1}"},
      {"Here you go: {\"a\":{\"b\":2}} hope it helps {\"c\":3}", "{\"a\":{\"b\":2}}"},
      {R"(x {"s":"a } b","t":"q\"}"} y)", R"({"s":"a } b","t":"q\"}"})"},
      {"  [1, 2, 3]  ", "[1, 2, 3]"},
      {"no brace at all", "no brace at all"},
      {"{\"a\": {\"b\": 1}", "{\"a\": {\"b\": 1}"},
      {"```json {\"a\":1}```", "{\"a\":1}"},
      {"```json\nno object\n```", "no object"},
      {"```\nno closing fence", "```\nno closing fence"},
      {"```", "```"},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(extract_json(c.reply), c.extracted) << c.reply;
  }
}

TEST_F(OpenAiClientTest, ChatJsonParsesTheExtractOrExplains) {
  server_.push_content("```json\n{\"terms\":[\"a\"]}\n```");
  EXPECT_EQ(client().chat_json("s", "u")->dump(), R"({"terms":["a"]})");
  // A top-level array is accepted as well; chat_json does not insist on an object.
  server_.push_content("[1,2,3]");
  EXPECT_EQ(client().chat_json("s", "u")->dump(), "[1,2,3]");

  // The opening is 16 characters, so the reply is 326 long and the excerpt keeps 300 of them, the
  // last 284 being x. It is all ASCII, so cutting by bytes below matches a cut by characters.
  std::string reply = "{\"unbalanced\": [";
  for (int i = 0; i < 310; ++i) {
    reply += "x";
  }
  server_.push_content(reply);
  auto bad = client().chat_json("s", "u");
  ASSERT_FALSE(bad.ok());
  EXPECT_TRUE(bad.error().starts_with("JSON 解析失败: ")) << bad.error();
  const std::string tail = "，原文：" + reply.substr(0, 300) + "…";
  EXPECT_TRUE(bad.error().ends_with(tail)) << bad.error();
}

TEST_F(OpenAiClientTest, PreprocessReadsRepliesDefensively) {
  const std::string long_raw(3100, 'r');
  const std::vector<db::UnprocessedRow> rows = {{1, " first raw "}, {2, long_raw}, {3, "third"}};
  // Seven items, four results. An id must be a JSON integer: "3" and 3.0 are skipped, as is the
  // item that is no object. Blank or missing clean text falls back to the row's raw text, a blank
  // or missing category to 其他. Tags that are not an array give an empty list, and inside an array
  // blanks and non-strings are dropped.
  server_.push_content(R"({"items":[
      {"id":1,"clean":"  clean one ","title":" T1 ","category":" 代码 ","tags":[" a ","",5," b "]},
      {"id":2,"clean":"   ","category":"   ","tags":"x, y"},
      {"id":"3","clean":"string id is skipped"},
      {"id":3.0,"clean":"fraction is skipped"},
      {"id":77,"title":"unknown id"},
      {"id":3,"category":"新分类","tags":[]},
      "not an object"
  ]})");
  auto result = client().preprocess_batch(rows);
  ASSERT_TRUE(result.ok()) << result.error();
  const auto& out = *result;
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(out[0].clean, "clean one");
  EXPECT_EQ(out[0].title, "T1");
  EXPECT_EQ(out[0].category, "代码");
  EXPECT_EQ(out[0].tags_json(), R"(["a","b"])");
  EXPECT_EQ(out[1].clean, long_raw);  // the full raw text, not the excerpt
  EXPECT_EQ(out[1].category, "其他");
  EXPECT_EQ(out[1].tags_json(), "[]");
  // An id that was never sent is still kept; with no row to fall back on, its clean text stays
  // empty.
  EXPECT_EQ(out[2].id, 77);
  EXPECT_EQ(out[2].clean, "");
  EXPECT_EQ(out[2].category, "其他");
  EXPECT_EQ(out[3].category, "新分类");
  EXPECT_EQ(out[3].clean, "third");

  // Raw text goes out untrimmed and in row order. Only the request shortens the long row, with an
  // ellipsis; the fallback above returns all 3100 characters.
  const std::string user = server_.user_message(0);
  EXPECT_TRUE(user.starts_with(R"([{"id":1,"text":" first raw "},{"id":2,"text":"rrr)")) << user;
  EXPECT_TRUE(user.ends_with(R"(r…"},{"id":3,"text":"third"}])"));
  EXPECT_TRUE(server_.system_message(0).starts_with("你是「拾页」的剪贴板内容整理助手。"));

  // A reply that parses but has no items array counts as an empty result, not an error.
  for (const char* reply : {R"({"result":[]})", R"({"items":{"id":1}})", "[1,2]"}) {
    server_.push_content(reply);
    auto empty = client().preprocess_batch(rows);
    ASSERT_TRUE(empty.ok());
    EXPECT_TRUE(empty->empty()) << reply;
  }
}

// Leaves the other fields at their defaults, which the digest test relies on to tell an unset
// category from an empty one.
db::EntryRow entry(std::int64_t id, std::string raw) {
  db::EntryRow e;
  e.id = id;
  e.raw_content = std::move(raw);
  return e;
}

TEST_F(OpenAiClientTest, DigestsChunkByTwentyFiveAndReadKeysAsIds) {
  std::vector<db::EntryRow> entries;
  // One entry more than a chunk holds, so the call needs two requests, of 25 and 1.
  for (int i = 1; i <= 26; ++i) {
    entries.push_back(entry(i, "raw " + std::to_string(i)));
  }
  entries[0].title = "有标题";
  entries[0].category = "代码";
  entries[0].clean_content = "clean body";
  entries[1].category = "";
  // "3 " and "x4" are not read as ids, and 5 is dropped because its value is a number. Both "+2"
  // and "02" look like 2, and the text of "02" is the one that ends up there.
  server_.push_content(
      R"({"1":"one","+2":"plus two","02":"zero two","3 ":"space","x4":"letter","5":6})");
  server_.push_content(R"({"26":"last"})");
  auto digests = client().entry_digests(entries);
  ASSERT_TRUE(digests.ok()) << digests.error();
  // Digests of both chunks are merged into one map; entries the model left out are simply absent.
  EXPECT_EQ(*digests, (DigestMap{{1, "one"}, {2, "zero two"}, {26, "last"}}));
  ASSERT_EQ(server_.requests().size(), 2u);
  const auto first = nlohmann::json::parse(server_.user_message(0));
  ASSERT_EQ(first.size(), 25u);
  // The text is category, title and body. A missing title or clean text is replaced by the raw
  // text, an unset category by 其他, while an empty category stays as empty brackets.
  EXPECT_EQ(first[0]["text"], "[代码] 有标题：clean body");
  EXPECT_EQ(first[1]["text"], "[] raw 2：raw 2");
  EXPECT_EQ(first[2]["text"], "[其他] raw 3：raw 3");
  EXPECT_EQ(nlohmann::json::parse(server_.user_message(1)).size(), 1u);

  // The first chunk succeeds and the second is refused, and the whole call fails: the digest
  // already received is not returned.
  server_.push_content(R"({"1":"ok"})");
  server_.push({401, "denied", "text/plain"});
  auto failed = client().entry_digests(entries);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "HTTP 401 Unauthorized: denied");

  const std::size_t before = server_.requests().size();
  // No entries means no chunks, so the result is an empty map and the server sees nothing.
  EXPECT_TRUE(client().entry_digests({})->empty());
  EXPECT_EQ(server_.requests().size(), before);
}

// The parameter name matches in any case and after other parameters; the value loses its quotes
// and is lower-cased. Without the parameter the result is empty.
TEST(BodyDecodingTest, CharsetParameter) {
  EXPECT_EQ(charset_of("text/plain; charset=UTF-8"), "utf-8");
  EXPECT_EQ(charset_of("text/plain;foo=1; Charset=\"GBK\" "), "gbk");
  EXPECT_EQ(charset_of("application/json"), "");
}

}  // namespace
}  // namespace shiye
