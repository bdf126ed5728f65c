// Local and keyless chat services: the gate, the connection test, the
// context the service states, streamed answers, and reports that do not fit
// one request.
#include <chrono>
#include <future>
#include <set>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "app_fixture.h"
#include "db/ai_requests.h"
#include "db/entries.h"
#include "fake_chat_server.h"
#include "loop_support.h"
#include "openai/endpoint.h"
#include "openai/openai_client.h"
#include "openai/sse_parser.h"
#include "openai/token_estimate.h"
#include "tasks/summary_run.h"

namespace shiye {
namespace {

using shiye::testing::at;
using shiye::testing::FakeChatServer;
using json = nlohmann::json;

// Appends the piece n times, counting pieces and not bytes: "字" repeated 100 times is 300 bytes of
// UTF-8. With n of 0 the result is empty.
std::string repeat(std::string_view piece, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    out += piece;
  }
  return out;
}

// A port on 127.0.0.1 with nothing listening: one the system handed out
// and that was let go again at once.
int closed_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // Zeroed so that sin_port is 0, which makes bind pick a free port. getsockname then reads the
  // chosen port back into the same struct. listen is never called, so a connection to it is
  // refused.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  // The port is stored in network byte order and has to be turned round before it goes into a URL.
  return ntohs(addr.sin_port);
}

TEST(AiEndpointTest, KeyIsNeededOnlyForServicesElsewhere) {
  struct Case {
    const char* name;
    const char* base_url;
    const char* key;
    bool optional;
    bool available;
  } cases[] = {
      {"localhost", "http://localhost:11434/v1", "", false, true},
      {"LOCALHOST in capitals", "http://LOCALHOST:8080/v1", "", false, true},
      {"loopback range", "http://127.45.6.7:8000/v1", " ", false, true},
      {"IPv6 loopback", "http://[::1]:1234/v1", "", false, true},
      {"own network without the switch", "http://192.168.1.20:11434/v1", "", false, false},
      {"own network with the switch", "http://192.168.1.20:11434/v1", "", true, true},
      {"remote without key", "https://api.openai.com/v1", " \t ", false, false},
      {"remote with key", "https://api.openai.com/v1", "sk-x", false, true},
      {"a name that only starts like localhost", "http://localhost.example.com/v1", "", false,
       false},
      {"a name that only starts like 127", "http://127.0.0.1.example.com/v1", "", false, false},
      {"no scheme", "localhost:11434/v1", "", false, false},
      {"localhost as the user of a remote host", "http://localhost@api.example.com/v1", "", false,
       false},
      {"127 in the path of a remote host", "https://api.example.com/127.0.0.1/v1", "", false,
       false},
  };
  for (const auto& c : cases) {
    Settings s;
    s.base_url = c.base_url;
    s.api_key = c.key;
    s.api_key_optional = c.optional;
    EXPECT_EQ(ai_available(s), c.available) << c.name;
  }
  // With no timeout set, a loopback address gets 300 seconds and any other service 60, since a
  // local model may first have to be loaded. An explicit setting replaces the default, as the 7
  // seconds below show.
  Settings local;
  local.base_url = "http://127.0.0.1:8080/v1";
  EXPECT_EQ(first_byte_timeout(local), std::chrono::seconds(300));
  Settings remote;
  EXPECT_EQ(first_byte_timeout(remote), std::chrono::seconds(60));
  remote.ai_first_byte_timeout_sec = 7;
  EXPECT_EQ(first_byte_timeout(remote), std::chrono::seconds(7));
}

// A CJK character, kana, hangul syllable or full-width mark counts as one token. All other bytes
// are added up over the whole text and divided by three, rounded up. "ab拾c" is 1 + 3/3 = 2;
// rounding each run by itself would give 3. Three emoji are 12 bytes, so 4.
TEST(TokenEstimateTest, CountsCjkPerCharacterAndOtherTextPerThreeBytes) {
  struct Case {
    const char* name;
    std::string text;
    std::size_t tokens;
  } cases[] = {
      {"empty", "", 0},
      {"ascii rounds up", "abcd", 2},
      {"chinese", "拾页日记", 4},
      {"full-width punctuation", "，。！", 3},
      {"kana and hangul", "かな한글", 4},
      {"mixed", "ab拾c", 2},
      {"accented latin counts bytes", "é", 1},
      {"emoji counts bytes", "😀😀😀", 4},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(estimate_tokens(c.text), c.tokens) << c.name;
  }
  // Never below what the fake (a real tokenizer's rough count) sees.
  const std::string mixed = repeat("拾页 copy 文本 text, ", 200);
  // An estimate below the server's own count would let a request that seems to fit overflow the
  // context, so the estimate may err only upwards.
  EXPECT_GE(estimate_tokens(mixed), FakeChatServer::tokens_of(mixed));
  // The cut is the inverse of the estimate and falls between characters: two tokens hold two
  // Chinese characters (six bytes), one token holds three ASCII bytes.
  EXPECT_EQ(prefix_within_tokens("拾页日记", 2), "拾页");
  EXPECT_EQ(prefix_within_tokens("abcdef", 1), "abc");
}

// The stream mixes what services send: a comment line, CRLF and LF line ends, an event name, one
// event with two data lines (joined by a newline), and "data:" with no space after it.
TEST(SseParserTest, ReadsEventsCutAnywhere) {
  const std::string stream =
      ": keep-alive\r\ndata: {\"a\":1}\r\n\r\nevent: x\ndata: two\ndata: lines\n\ndata:[DONE]\n\n";
  // Piece sizes from 1 to 7 put the cuts inside field names, between \r and \n, and between the
  // two line ends that close an event. The parser has to carry unfinished lines from one feed to
  // the next, and the events seen must not depend on the cuts.
  for (std::size_t cut = 1; cut <= 7; ++cut) {
    std::vector<std::string> seen;
    SseParser parser([&](std::string_view d) {
      seen.emplace_back(d);
      return d != "[DONE]";
    });
    // substr clamps at the end of the stream, so the last piece may be shorter than `cut`.
    for (std::size_t i = 0; i < stream.size(); i += cut) {
      parser.feed(std::string_view(stream).substr(i, cut));
    }
    parser.finish();
    EXPECT_EQ(seen, (std::vector<std::string>{"{\"a\":1}", "two\nlines", "[DONE]"})) << cut;
  }
  // With a limit of 16 bytes, the 46-byte line without an end must be given up instead of buffered
  // without bound. The callback always returns true, so the false from feed can only come from the
  // limit, and overlong() tells that reason apart.
  SseParser capped([](std::string_view) { return true; }, 16);
  EXPECT_FALSE(capped.feed("data: " + std::string(40, 'x')));
  EXPECT_TRUE(capped.overlong());
}

class LocalClientTest : public ::testing::Test {
 protected:
  // Builds a fresh client on each call, so tests share the server but no client state. The
  // replaced sleeper keeps pauses between attempts from costing real time.
  OpenAiClient client(const std::string& key = "") {
    OpenAiClient c(server_.base_url(), key, "qwen");
    c.set_sleeper(std::make_shared<testing::InstantSleeper>());
    return c;
  }
  FakeChatServer server_;
};

// A key of blanks must behave like an empty one. Sending "Bearer" with nothing useful after it
// could make a service that needs no key refuse the request. The last call shows that a real key
// still goes out to a local service.
TEST_F(LocalClientTest, KeylessRequestsCarryNoAuthorization) {
  server_.push_content("好");
  server_.push_content("好");
  ASSERT_TRUE(client().chat("s", "u").ok());
  ASSERT_TRUE(client("  ").chat("s", "u").ok());
  for (const auto& r : server_.requests()) {
    EXPECT_EQ(r.authorization, "") << r.path;
  }
  server_.push_content("好");
  ASSERT_TRUE(client("sk-local").chat("s", "u").ok());
  EXPECT_EQ(server_.requests().back().authorization, "Bearer sk-local");
}

// Uses its own client on a closed port; the fixture's server plays no part. The connection test
// returns the bare sentence, while chat puts its "网络错误: " prefix before the same words.
TEST_F(LocalClientTest, StoppedServerIsNamedInPlainWords) {
  const int port = closed_port();
  const std::string sentence =
      "127.0.0.1:" + std::to_string(port) + " 上没有服务在监听 — 本地模型服务启动了吗？";
  OpenAiClient c("http://127.0.0.1:" + std::to_string(port) + "/v1", "", "qwen");
  c.set_sleeper(std::make_shared<testing::InstantSleeper>());
  const auto check = c.test_connection();
  ASSERT_FALSE(check.ok());
  EXPECT_EQ(check.error(), sentence);
  const auto reply = c.chat("s", "u");
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.error(), "网络错误: " + sentence);
}

TEST_F(LocalClientTest, ConnectionTestNamesWhoAnsweredOrWhy) {
  // The reply names a different model from the one asked for, so the check below proves that the
  // result reports who answered and not what was configured.
  server_.push({200, R"({"model":"qwen2.5:7b","choices":[{"message":{"content":"p"}}]})"});
  const auto ok = client().test_connection();
  ASSERT_TRUE(ok.ok()) << ok.error();
  EXPECT_EQ(ok->model, "qwen2.5:7b");
  EXPECT_GE(ok->round_trip_ms, 0);
  // The test is a real chat request, kept as cheap as possible by asking for a single token, and
  // it uses the configured model name.
  const auto sent = json::parse(server_.requests().back().body);
  EXPECT_EQ(sent["max_tokens"], 1);
  EXPECT_EQ(sent["model"], "qwen");

  // Two of the rows are both HTTP 404 and have to lead to different advice. A JSON error about the
  // model means the address was right and the model name wrong; a plain-text page means the path
  // does not exist, so the message shows the full URL that was tried.
  struct Case {
    const char* name;
    FakeChatServer::Reply reply;
    std::string error;
  } cases[] = {
      {"wrong key",
       {401, R"({"error":{"message":"Incorrect API key"}})"},
       "API Key 无效或没有权限（HTTP 401）"},
      {"unknown model",
       {404, R"({"error":{"message":"model \"qwen\" not found, try pulling it first"}})"},
       "服务上没有模型「qwen」（HTTP 404）：请从列表中选一个模型"},
      {"wrong path",
       {404, "404 page not found", "text/plain"},
       "服务地址不对：" + server_.base_url() +
           "/chat/completions 不存在（HTTP 404），地址通常以 /v1 结尾"},
  };
  for (auto& c : cases) {
    server_.push(c.reply);
    const auto check = client().test_connection();
    ASSERT_FALSE(check.ok()) << c.name;
    EXPECT_EQ(check.error(), c.error) << c.name;
  }
}

// A streamed answer waits for its first piece as configured; a reply that
// is not streamed comes whole after it is written, so it is given at least
// three minutes whatever the setting.
TEST_F(LocalClientTest, SlowFirstByteTimesOutAndPatientClientWaits) {
  // Both replies stay silent for 1500 ms, five times the impatient client's 300 ms, so only the
  // streamed or whole form of the request decides whether the wait is long enough.
  auto slow_stream = FakeChatServer::stream_of({"醒了"});
  slow_stream.first_byte_delay = std::chrono::milliseconds(1500);
  FakeChatServer::Reply slow{200, R"({"choices":[{"message":{"content":"醒了"}}]})"};
  slow.first_byte_delay = std::chrono::milliseconds(1500);
  // One call may try again after a timeout, and each attempt takes a reply from the queue. Three
  // slow streams keep every attempt waiting and leave the queue ready for the replies pushed
  // later.
  for (int i = 0; i < 3; ++i) {
    server_.push(slow_stream);
  }
  OpenAiClient impatient = client();
  impatient.set_first_byte_timeout(std::chrono::milliseconds(300));
  const auto failed = impatient.chat_stream("s", "u", [](std::string_view) {});
  ASSERT_FALSE(failed.ok());
  // The limit is shown in whole seconds, rounded up: 300 ms reads as 1 second, where cutting it
  // off would read as 0.
  EXPECT_EQ(failed.error(),
            "网络错误: " + endpoint_host(server_.base_url()) +
                " 在 1 秒内没有开始回答（模型可能仍在加载，可在设置中调大首字节等待时间）");
  // The same impatient client now succeeds against the same delay, because chat does not stream
  // and so gets the longer minimum.
  server_.push(slow);
  const auto whole = impatient.chat("s", "u");
  ASSERT_TRUE(whole.ok()) << whole.error();
  EXPECT_EQ(*whole, "醒了");
  server_.push(slow_stream);
  OpenAiClient patient = client();
  patient.set_first_byte_timeout(std::chrono::seconds(10));
  const auto reply = patient.chat_stream("s", "u", [](std::string_view) {});
  ASSERT_TRUE(reply.ok()) << reply.error();
  EXPECT_EQ(*reply, "醒了");
}

// A context set by hand comes first. Otherwise the client asks the service, and falls back to a
// default when the answers say nothing about size.
TEST_F(LocalClientTest, ContextComesFromTheSettingTheModelsListOllamaOrTheDefault) {
  // Context sizes found earlier are kept outside the client object, so they have to be dropped
  // first or an answer from another test could be returned.
  forget_context_tokens_for_tests();
  // No models list and no Ollama: the default for a service on this machine.
  EXPECT_EQ(client().context_tokens(), 8192u);
  // A size of 8192 has just been found for this same server and model; the setting has to win over
  // that kept value.
  OpenAiClient set = client();
  set.set_context_tokens(4096);
  EXPECT_EQ(set.context_tokens(), 4096u);

  // `models` is the models list, `show` the Ollama reply and `props` the llama.cpp one; an empty
  // optional leaves that reply unset on the fake. `props` stands last with a default so that rows
  // without it can leave it out.
  struct Case {
    const char* name;
    json models;
    std::optional<json> show;
    std::size_t tokens;
    std::optional<json> props = std::nullopt;
  } cases[] = {
      {"vLLM", {{"data", {{{"id", "qwen"}, {"max_model_len", 32768}}}}}, std::nullopt, 32768},
      {"context_length",
       {{"data", {{{"id", "other"}}, {{"id", "qwen"}, {"context_length", 65536}}}}},
       std::nullopt,
       65536},
      {"llama.cpp",
       {{"data", {{{"id", "qwen"}, {"meta", {{"n_ctx_train", 16384}}}}}}},
       std::nullopt,
       16384},
      {"Ollama with num_ctx",
       {{"data", {{{"id", "qwen"}}}}},
       json{{"parameters", "stop \"<|im_end|>\"\nnum_ctx 12288"},
            {"model_info", {{"qwen2.context_length", 32768}}}},
       12288},
      {"Ollama on its default",
       {{"data", {{{"id", "qwen"}}}}},
       json{{"parameters", "stop \"<|im_end|>\""},
            {"model_info", {{"qwen2.context_length", 32768}}}},
       2048},
      {"no metadata", {{"data", {{{"id", "qwen"}}}}}, std::nullopt, 8192},
      {"llama.cpp started with a smaller context",
       {{"data", {{{"id", "qwen"}, {"meta", {{"n_ctx_train", 32768}}}}}}},
       std::nullopt,
       4096,
       json{{"default_generation_settings", {{"n_ctx", 4096}}}}},
  };
  // The rows also fix which number wins. num_ctx 12288 beats the model's own 32768, and without
  // num_ctx the result is 2048, because Ollama does not run at the model's full length by itself.
  // For llama.cpp the running n_ctx of 4096 beats the trained 32768. In the list with two models,
  // the entry is found by id, not by position.
  for (const auto& c : cases) {
    forget_context_tokens_for_tests();
    FakeChatServer server;
    server.set_models(c.models);
    if (c.show) {
      server.set_ollama_show(*c.show);
    }
    if (c.props) {
      server.set_llama_props(*c.props);
    }
    OpenAiClient probe(server.base_url(), "", "qwen");
    EXPECT_EQ(probe.context_tokens(), c.tokens) << c.name;
    // Asked once, then kept.
    const std::size_t asked = server.metadata_requests().size();
    // The second call must return the same size without another metadata request, otherwise each
    // chat would pay for the lookup again.
    EXPECT_EQ(probe.context_tokens(), c.tokens) << c.name;
    EXPECT_EQ(server.metadata_requests().size(), asked) << c.name;
    // Metadata requests are recorded apart from chat requests. Finding the context must not cost a
    // chat, which could make the service load a model.
    EXPECT_TRUE(server.requests().empty()) << c.name;
    if (c.show) {
      // When Ollama details are set, /api/show is the last thing asked, and its body has to name
      // the configured model.
      EXPECT_EQ(server.metadata_requests().back().path, "/api/show") << c.name;
      EXPECT_EQ(json::parse(server.metadata_requests().back().body)["model"], "qwen") << c.name;
    }
  }
}

// Covers a normal stream, a service that does not stream, and a stream that breaks. The callback
// and the returned text have to agree in the first two.
TEST_F(LocalClientTest, StreamedPiecesArriveInOrderAndWholeAnswerIsReturned) {
  std::vector<std::string> pieces;
  const OnPiece on_piece = [&](std::string_view p) { pieces.emplace_back(p); };
  auto stream = FakeChatServer::stream_of({"拾", "页", "，你好"});
  // Placed just before the stream's closing event. Its delta has no content, so it must not turn
  // into an empty piece: the expected list below still has three.
  stream.events.insert(stream.events.end() - 1,
                       R"({"choices":[{"delta":{}}],"load_duration":2500000000})");
  server_.push(stream);
  const auto reply = client().chat_stream("s", "u", on_piece);
  ASSERT_TRUE(reply.ok()) << reply.error();
  EXPECT_EQ(*reply, "拾页，你好");
  EXPECT_EQ(pieces, (std::vector<std::string>{"拾", "页", "，你好"}));
  EXPECT_EQ(json::parse(server_.requests().back().body)["stream"], true);

  // A service that ignores "stream" answers whole: one piece.
  pieces.clear();
  server_.push_content("整段回答");
  const auto whole = client().chat_stream("s", "u", on_piece);
  ASSERT_TRUE(whole.ok()) << whole.error();
  EXPECT_EQ(*whole, "整段回答");
  EXPECT_EQ(pieces, (std::vector<std::string>{"整段回答"}));

  // An error inside the stream fails the call with the service's words.
  FakeChatServer::Reply broken = FakeChatServer::stream_of({"半"});
  // The error comes after a good piece, when the HTTP status has long been 200. A call that looked
  // only at the status would return the half answer as if it were complete.
  broken.events.insert(broken.events.end() - 1, R"({"error":{"message":"model crashed"}})");
  server_.push(broken);
  const auto failed = client().chat_stream("s", "u", on_piece);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "服务在回答中途报错：model crashed");
}

TEST_F(LocalClientTest, ContextRefusalIsReportedWithTheServicesWords) {
  // The 100 characters alone come to 100 tokens, well above the 64 the service takes, so the
  // refusal is certain.
  server_.set_context(64, FakeChatServer::Overflow::kRefuse);
  const auto reply = client().chat("s", repeat("字", 100));
  ASSERT_FALSE(reply.ok());
  EXPECT_TRUE(reply.error().starts_with("HTTP 400 Bad Request: ")) << reply.error();
  EXPECT_NE(reply.error().find("maximum context length is 64 tokens"), std::string::npos);
  // A request that is too long stays too long, so it must not be sent again unchanged.
  EXPECT_EQ(server_.requests().size(), 1u);
}

// Through the commands and the whole app: a keyless service on this
// machine is used for everything, and its record shows the load time.
class LocalAppTest : public shiye::testing::AppFixture {
 protected:
  // server_ is a member and so already running when this body asks for its address. Kept context
  // sizes are dropped because several tests rely on what their own server states. Reports are
  // written below the temporary directory.
  LocalAppTest() {
    forget_context_tokens_for_tests();
    auto& s = app_.state->settings;
    s.base_url = server_.base_url();
    s.api_key = "";
    s.model = "qwen";
    s.markdown_dir = (dir_.path() / "reports").string();
    services_->sleeper = std::make_shared<testing::InstantSleeper>();
  }

  // Returns copies taken under the lock, since events can arrive from a running answer's thread
  // while a test is polling. Each payload goes through text into plain json, whose objects compare
  // without regard to key order.
  std::vector<json> events_named(const std::string& name) {
    std::lock_guard lock(events_->mutex);
    std::vector<json> out;
    for (const auto& [n, payload] : events_->events) {
      if (n == name) {
        out.push_back(json::parse(payload.dump()));
      }
    }
    return out;
  }

  // Every report request (parts and the whole) is answered "要点", and the
  // organiser's with an empty list.
  void answer_reports_with_points() {
    // The kind of request is told by the opening words of its system prompt, so a change to the
    // organiser's prompt has to be made here as well.
    server_.set_responder([](const FakeChatServer::Request& r) {
      const std::string system = json::parse(r.body)["messages"][0]["content"];
      const std::string content =
          system.starts_with("你是「拾页」的剪贴板内容整理助手") ? R"({"items":[]})" : "要点";
      return FakeChatServer::Reply{
          200, json{{"choices", {{{"message", {{"content", content}}}}}}}.dump()};
    });
  }

  // An answer of 200 slow pieces under `request_id`, running once its first
  // pieces have come.
  std::future<Result<nlohmann::ordered_json>> answer_under_way(const std::string& request_id) {
    // 200 pieces at 20 ms each last about four seconds, which leaves plenty of time to stop the
    // answer halfway.
    std::vector<std::string> many(200, "字");
    server_.push(FakeChatServer::stream_of(many, std::chrono::milliseconds(20)));
    const json args = {{"query", "q"}, {"hits", json::array()}, {"requestId", request_id}};
    // The arguments are captured by value because this function returns while the task still runs.
    // The future comes from std::async, so its destructor waits for the task; even a test that
    // fails early cannot tear down the fixture under it.
    auto running = std::async(std::launch::async,
                              [this, args] { return dispatcher_->run("ai_answer", args); });
    // Polls for at most 2.5 seconds and then returns in either case, so callers have to check for
    // themselves that three pieces came.
    for (int i = 0; i < 500 && events_named("ai-answer-delta").size() < 3; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return running;
  }

  FakeChatServer server_;
};

TEST_F(LocalAppTest, KeylessLocalServiceServesSearchTermsAndAnswers) {
  server_.push_content(R"({"terms":["本地"]})");
  EXPECT_EQ(call("ai_search_terms", R"({"query":"x"})"), R"(["本地"])");
  auto stream = FakeChatServer::stream_of({"答", "案"});
  // This event has usage figures but no choices. It must add nothing to the answer (two deltas are
  // expected), yet its load time of 1500000000 ns has to reach the record as 1500 ms.
  stream.events.insert(stream.events.end() - 1,
                       R"({"choices":[],"usage":{"load_duration":1500000000}})");
  server_.push(stream);
  const json args = {{"query", "q"}, {"hits", {entry_hit(1, "内容")}}, {"requestId", "a1"}};
  EXPECT_EQ(call("ai_answer", args.dump()), "\"答案\"");
  for (const auto& r : server_.requests()) {
    EXPECT_EQ(r.authorization, "") << r.path;
  }
  const auto deltas = events_named("ai-answer-delta");
  ASSERT_EQ(deltas.size(), 2u);
  EXPECT_EQ(deltas[0], (json{{"requestId", "a1"}, {"text", "答"}}));
  EXPECT_EQ(deltas[1], (json{{"requestId", "a1"}, {"text", "案"}}));
  EXPECT_EQ(events_named("ai-answer-context"),
            (std::vector<json>{{{"requestId", "a1"}, {"hitsUsed", 1}, {"hitsGiven", 1}}}));
  const auto log = call_json("list_ai_requests");
  // The newest request comes first: row 0 is the answer, row 1 the search terms, whose reply
  // stated no load time and is therefore null and not 0.
  ASSERT_EQ(log["rows"].size(), 2u);
  EXPECT_EQ(log["rows"][0]["purpose"], "answer");
  EXPECT_EQ(log["rows"][0]["loadMs"], 1500);
  EXPECT_TRUE(log["rows"][1]["loadMs"].is_null());
}

TEST_F(LocalAppTest, AnswerTakesTheFirstHitsThatFitAndSaysHowMany) {
  app_.state->settings.context_tokens = 4096;
  json hits = json::array();
  // Each hit is a little over 800 tokens, so ten of them are about twice the context of 4096. Each
  // carries its number so that the prompt shows which ones were sent.
  for (int i = 1; i <= 10; ++i) {
    hits.push_back(entry_hit(i, "命中" + std::to_string(i) + repeat("长", 800)));
  }
  // In this mode the service cuts silently and only counts what it lost. A dropped count of 0
  // therefore shows that the app did the fitting itself.
  server_.set_context(4096, FakeChatServer::Overflow::kDrop);
  server_.push_content("答");
  const json args = {{"query", "q"}, {"hits", hits}, {"requestId", "fit"}};
  EXPECT_EQ(call("ai_answer", args.dump()), "\"答\"");
  const auto context = events_named("ai-answer-context");
  ASSERT_EQ(context.size(), 1u);
  const int used = context[0]["hitsUsed"];
  EXPECT_EQ(context[0]["hitsGiven"], 10);
  // At least two and fewer than ten, not an exact number, which would change with every edit to
  // the prompt. It also keeps the searches below unambiguous, since only "命中1" is the start of
  // another marker, "命中10".
  EXPECT_GE(used, 2);
  EXPECT_LT(used, 10);
  const std::string sent = server_.user_message(0);
  // The last hit counted as used is in the prompt and the next one is not, so the number reported
  // to the page matches what was sent.
  EXPECT_NE(sent.find("命中" + std::to_string(used)), std::string::npos);
  EXPECT_EQ(sent.find("命中" + std::to_string(used + 1)), std::string::npos);
  EXPECT_EQ(server_.requests().back().dropped_tokens, 0u);

  // The smallest context: not even the first hit fits whole, so its start
  // is sent, marked as shortened.
  app_.state->settings.context_tokens = 1024;
  server_.set_context(1024, FakeChatServer::Overflow::kDrop);
  server_.push_content("答");
  const json small = {{"query", "q"}, {"hits", hits}, {"requestId", "small"}};
  EXPECT_EQ(call("ai_answer", small.dump()), "\"答\"");
  EXPECT_EQ(events_named("ai-answer-context").back()["hitsUsed"], 1);
  // The second request of this test. The hit keeps its number and title, and the cut falls in its
  // text, with the marker at the very end.
  const std::string shortened = server_.user_message(1);
  EXPECT_NE(shortened.find("1. [标题1]"), std::string::npos);
  EXPECT_TRUE(shortened.ends_with("…（已截断）")) << shortened;
  EXPECT_EQ(server_.requests().back().dropped_tokens, 0u);
}

TEST_F(LocalAppTest, SearchTermsFromAQueryLongerThanTheContextUseItsStart) {
  app_.state->settings.context_tokens = 1024;
  server_.set_context(1024, FakeChatServer::Overflow::kDrop);
  server_.push_content(R"({"terms":["开头"]})");
  // 5002 characters are about 5002 tokens against a context of 1024. The start is kept, as the
  // marker word at the front shows.
  const std::string query = "开头" + repeat("长", 5000);
  EXPECT_EQ(call("ai_search_terms", json{{"query", query}}.dump()), R"(["开头"])");
  EXPECT_TRUE(server_.user_message(0).starts_with("开头长"));
  EXPECT_LT(server_.user_message(0).size(), query.size());
  EXPECT_EQ(server_.requests().back().dropped_tokens, 0u);
}

TEST_F(LocalAppTest, StopEndsTheStreamAndTheAnswerSaysSo) {
  auto running = answer_under_way("stop-me");
  // Without this check a stream that never began would look like one that was stopped.
  ASSERT_GE(events_named("ai-answer-delta").size(), 3u);
  EXPECT_EQ(call("cancel_ai_answer", R"({"requestId":"stop-me"})"), "null");
  const auto result = running.get();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "已停止");
  // The transfer ended: the server could not send the rest.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_LT(server_.pieces_sent(), 150);
  // At 20 ms a piece, a stream still being read would bring about five more deltas in the next 100
  // ms. The count has to stand still, so the page gets nothing after the stop.
  const std::size_t seen = events_named("ai-answer-delta").size();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(events_named("ai-answer-delta").size(), seen);
  // Stopping an answer that has ended is no error.
  EXPECT_EQ(call("cancel_ai_answer", R"({"requestId":"stop-me"})"), "null");
}

// The page that asked is gone (its window let go): every answer under way
// ends, as a stop does, and one asked for afterwards runs to its end.
TEST_F(LocalAppTest, StoppingAllEndsEveryStreamUnderWay) {
  auto running = answer_under_way("gone-page");
  ASSERT_GE(events_named("ai-answer-delta").size(), 3u);
  // stop_all returns how many answers it stopped. The second call below returns 0, because an
  // answer that has ended is no longer registered.
  EXPECT_EQ(app_.state->answer_stops.stop_all(), 1u);
  const auto result = running.get();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "已停止");
  EXPECT_LT(server_.pieces_sent(), 150);
  EXPECT_EQ(app_.state->answer_stops.stop_all(), 0u);

  // A stop applies only to answers already under way and must not leave a flag that ends the next
  // one.
  server_.push_content("完整");
  const json later = {{"query", "q"}, {"hits", json::array()}, {"requestId", "next-page"}};
  EXPECT_EQ(call("ai_answer", later.dump()), "\"完整\"");
}

TEST_F(LocalAppTest, ModelsAndConnectionTestUseWhatThePageSendsOverTheSaved) {
  // The second model states no size, and the page has to receive null for it, not a guessed
  // default.
  server_.set_models({{"data", {{{"id", "qwen"}, {"max_model_len", 32768}}, {{"id", "llama"}}}}});
  EXPECT_EQ(call("list_ai_models"),
            R"([{"id":"qwen","contextTokens":32768},{"id":"llama","contextTokens":null}])");
  server_.push({200, R"({"model":"llama","choices":[{"message":{"content":"p"}}]})"});
  // Only the model and key are sent, so the address comes from the saved settings. The typed key
  // must be used although the saved one is empty, since the user tests before saving.
  const auto check = call_json("test_ai_connection", R"({"model":"llama","apiKey":"sk-typed"})");
  EXPECT_EQ(check["model"], "llama");
  EXPECT_TRUE(check["roundTripMs"].is_number_integer());
  EXPECT_EQ(server_.requests().back().authorization, "Bearer sk-typed");
  // A service elsewhere without a key is not even tried.
  EXPECT_EQ(call("test_ai_connection", R"({"baseUrl":"https://chat.example.invalid/v1"})"),
            "ERR:未配置 API Key：这个服务不在本机，需要填写 API Key（或勾选“无需 API Key”）");
  // The same missing key is no obstacle for a local address: this request is tried, and the error
  // is about the connection and not the key.
  const int port = closed_port();
  EXPECT_EQ(call("test_ai_connection",
                 json{{"baseUrl", "http://127.0.0.1:" + std::to_string(port) + "/v1"}}.dump()),
            "ERR:127.0.0.1:" + std::to_string(port) + " 上没有服务在监听 — 本地模型服务启动了吗？");
}

TEST_F(LocalAppTest, OrganisingBatchesFitTheContext) {
  app_.state->settings.context_tokens = 8192;
  server_.set_context(8192, FakeChatServer::Overflow::kDrop);
  for (int i = 0; i < 20; ++i) {
    // Each entry is about 3000 tokens, some 60000 in all against 8192, so one organising request
    // cannot hold the day.
    ASSERT_TRUE(db::insert_entry(conn(), *clock_, "条" + std::to_string(i) + repeat("文", 3000),
                                 "manual", true)
                    .ok());
  }
  server_.set_responder([](const FakeChatServer::Request&) {
    return FakeChatServer::Reply{
        200, json{{"choices", {{{"message", {{"content", R"({"items":[]})"}}}}}}}.dump()};
  });
  ASSERT_TRUE(run_daily_summary_inner(app_, "2025-03-07").ok());
  // The ids are collected from the JSON array each organising request carries as its user message.
  // An entry sent twice counts once here, so a size of 20 means that none was left out.
  std::set<std::string> organised;
  std::size_t organise_requests = 0;
  for (std::size_t i = 0; i < server_.requests().size(); ++i) {
    EXPECT_EQ(server_.requests()[i].dropped_tokens, 0u) << i;
    if (server_.system_message(i).starts_with("你是「拾页」的剪贴板内容整理助手")) {
      ++organise_requests;
      for (const auto& item : json::parse(server_.user_message(i))) {
        organised.insert(std::to_string(item["id"].get<int>()));
      }
    }
  }
  EXPECT_GT(organise_requests, 1u);
  EXPECT_EQ(organised.size(), 20u);
}

// The day of 2 000 entries against a service of 8 192 tokens that silently
// drops what does not fit: the report is made in parts, every entry reaches
// exactly one part, and nothing is dropped.
TEST_F(LocalAppTest, LongDayIsReportedInPartsWithNothingLost) {
  // The size comes from the models list here, not from the setting, so finding the context and
  // splitting by it are tested together.
  server_.set_models({{"data", {{{"id", "qwen"}, {"context_length", 8192}}}}});
  server_.set_context(8192, FakeChatServer::Overflow::kDrop);
  constexpr int kEntries = 2000;
  // Four padded digits keep any title from being part of another, so a plain search finds one
  // entry exactly. A title is 13 bytes and a terminator, which fits the 16. It has 7 characters,
  // hence the 400 - 7 below for entries of 400 characters.
  const auto title = [](int i) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "条目%04d：", i);
    return std::string(buf);
  };
  for (int i = 0; i < kEntries; ++i) {
    // 2000 entries share 60 different seconds, 33 or 34 to each. Splitting the day by time alone
    // could lose or repeat entries at the borders.
    clock_->set_local(at(2025, 3, 6, 8, 0, i % 60));
    const std::string text = title(i) + repeat("录", 400 - 7);
    ASSERT_TRUE(db::insert_entry(conn(), *clock_, text, "manual", true).ok());
  }
  // Moves on to the next morning, so that the day being reported is over.
  clock_->set_local(at(2025, 3, 7, 9, 5, 0));
  const auto reply = [](const std::string& content) {
    return FakeChatServer::Reply{200,
                                 json{{"choices", {{{"message", {{"content", content}}}}}}}.dump()};
  };
  // Answers organising, part and final requests differently; the part and final replies are fixed
  // texts, so the report does not depend on a model.
  server_.set_responder([&](const FakeChatServer::Request& r) {
    const std::string system = json::parse(r.body)["messages"][0]["content"];
    if (system.starts_with("你是「拾页」的剪贴板内容整理助手")) {
      return reply(R"({"items":[]})");
    }
    if (system.find("部分") != std::string::npos) {
      return reply("这一部分记录了若干条目。");
    }
    return reply("# 2025-03-06 汇总\n\n今日总览");
  });
  const auto row = run_daily_summary(app_, "2025-03-06");
  ASSERT_TRUE(row.ok()) << row.error();

  const auto requests = server_.requests();
  std::vector<std::string> part_prompts;
  std::size_t finals = 0;
  for (std::size_t i = 0; i < requests.size(); ++i) {
    EXPECT_EQ(requests[i].dropped_tokens, 0u) << "request " << i << " was cut by the service";
    const std::string system = server_.system_message(i);
    // Part prompts are recognised first, and only the others are compared with the daily prompt's
    // opening. Organising requests match neither and are only checked for dropped tokens.
    if (system.find("分成") != std::string::npos) {
      part_prompts.push_back(server_.user_message(i));
    } else if (system.starts_with("你是「拾页」的每日汇总助手")) {
      ++finals;
    }
  }
  EXPECT_EQ(finals, 1u);
  ASSERT_GT(part_prompts.size(), 1u);
  for (int i = 0; i < kEntries; ++i) {
    int holding = 0;
    for (const auto& prompt : part_prompts) {
      holding += prompt.find(title(i)) != std::string::npos ? 1 : 0;
    }
    // 0 would be a lost entry and 2 a repeated one. The assertion stops at the first bad title,
    // which avoids up to 2000 failures with one cause.
    ASSERT_EQ(holding, 1) << title(i);
  }
  const std::string parts = std::to_string(part_prompts.size());
  EXPECT_TRUE(row->content.ends_with("由 " + parts + " 个部分的摘要汇总写成（共 2000 条条目）。\n"))
      << row->content.substr(row->content.size() > 200 ? row->content.size() - 200 : 0);

  // The page hears of each part before its request, then of the write-up.
  const auto progress = events_named("summary-progress");
  // One event for each part and one for the write-up. Parts are numbered from 1, and the write-up
  // has a null part but still carries the total in "parts".
  ASSERT_EQ(progress.size(), part_prompts.size() + 1);
  for (std::size_t k = 0; k < part_prompts.size(); ++k) {
    EXPECT_EQ(progress[k]["key"], "2025-03-06");
    EXPECT_EQ(progress[k]["part"], k + 1);
  }
  EXPECT_TRUE(progress.back()["part"].is_null());
  // Each part is its own request in the record.
  const auto log = call_json("list_ai_requests", R"({"limit":200})");
  std::set<std::string> purposes;
  for (const auto& r : log["rows"]) {
    purposes.insert(r["purpose"].get<std::string>());
  }
  // The record's label is built from the total the page was told, so both have to agree. Rows come
  // newest first, which puts part 1 among the oldest; the limit of 200 above has to reach back
  // that far.
  const std::string total = progress.back()["parts"].dump();
  EXPECT_TRUE(purposes.count("每日汇总（第 1/" + total + " 部分）")) << log["rows"][0].dump();
  EXPECT_TRUE(purposes.count("daily-report"));
}

// A week in parts: the part prompts carry each entry's date, the write-up
// uses the weekly template, and the note names the weekly report.
TEST_F(LocalAppTest, LongWeekIsReportedInPartsToo) {
  app_.state->settings.context_tokens = 2048;
  server_.set_context(2048, FakeChatServer::Overflow::kDrop);
  // Seven days with four entries each give the 28 named in the note, each a little over 300
  // tokens: over 8000 in all against a context of 2048. The first and last day both have entries,
  // so both ends of the range have to be included.
  for (int day = 3; day <= 9; ++day) {
    for (int i = 0; i < 4; ++i) {
      clock_->set_local(at(2025, 3, day, 10, i, 0));
      ASSERT_TRUE(db::insert_entry(conn(), *clock_,
                                   "周" + std::to_string(day) + "-" + std::to_string(i) + "：" +
                                       repeat("周记", 150),
                                   "manual", true)
                      .ok());
    }
  }
  clock_->set_local(at(2025, 3, 10, 9, 5, 0));
  answer_reports_with_points();
  const auto row = run_weekly_summary(app_, "2025-W10", "2025-03-03", "2025-03-09");
  ASSERT_TRUE(row.ok()) << row.error();
  EXPECT_NE(row->content.find("本周报由 "), std::string::npos) << row->content;
  EXPECT_NE(row->content.find("（共 28 条条目）"), std::string::npos) << row->content;
  bool dated = false;
  bool final_is_weekly = false;
  for (std::size_t i = 0; i < server_.requests().size(); ++i) {
    EXPECT_EQ(server_.requests()[i].dropped_tokens, 0u) << i;
    const std::string system = server_.system_message(i);
    if (system.find("本周条目较多") != std::string::npos) {
      // All seven dates start with 2025-03-0, so this prefix matches whichever day a part holds.
      dated = dated || server_.user_message(i).find("日期：2025-03-0") != std::string::npos;
    }
    if (system.starts_with("你是「拾页」的每周汇总助手")) {
      final_is_weekly = server_.user_message(i).find("周次：2025-W10（") != std::string::npos;
    }
  }
  EXPECT_TRUE(dated);
  EXPECT_TRUE(final_is_weekly);
  const auto progress = events_named("summary-progress");
  // At least two parts and the write-up; fewer would mean that the week went out in one request.
  ASSERT_GE(progress.size(), 3u);
  EXPECT_EQ(progress.front()["key"], "2025-W10");
  EXPECT_TRUE(progress.back()["part"].is_null());
}

// A context set larger than the one the service runs with: the service
// refuses, and the report is made again in parts of a halved context until
// they are taken.
TEST_F(LocalAppTest, RefusedContextIsHalvedUntilThePartsAreTaken) {
  // Halving goes 16384, 8192, 4096, 2048. The 60 entries are about 24000 tokens, so they need
  // parts from the beginning, and parts filled for 16384 are far above the 3500 the service takes.
  // The last step is below that limit whatever the prompts add.
  app_.state->settings.context_tokens = 16384;
  server_.set_context(3500, FakeChatServer::Overflow::kRefuse);
  for (int i = 0; i < 60; ++i) {
    clock_->set_local(at(2025, 3, 6, 9, 0, i));
    ASSERT_TRUE(db::insert_entry(conn(), *clock_,
                                 "第" + std::to_string(i) + "条" + repeat("记", 400), "manual",
                                 true)
                    .ok());
  }
  clock_->set_local(at(2025, 3, 7, 9, 5, 0));
  answer_reports_with_points();
  const auto row = run_daily_summary(app_, "2025-03-06");
  ASSERT_TRUE(row.ok()) << row.error();
  // The note must count the 60 entries once, although they were sent again with each smaller size.
  EXPECT_NE(row->content.find("个部分的摘要汇总写成（共 60 条条目）"), std::string::npos)
      << row->content;
}

}  // namespace
}  // namespace shiye
