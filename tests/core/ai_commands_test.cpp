#include <gtest/gtest.h>

#include "app_fixture.h"
#include "fake_chat_server.h"
#include "loop_support.h"

namespace shiye {
namespace {

class AiCommandsTest : public shiye::testing::AppFixture {
 protected:
  AiCommandsTest() {
    auto& settings = app_.state->settings;
    settings.base_url = server_.base_url();
    settings.api_key = "sk-cmd";
    settings.model = "m";
    services_->sleeper = std::make_shared<testing::InstantSleeper>();
  }

  std::string answer_with(const nlohmann::json& hits) {
    server_.push_content("答案");
    const std::string out =
        call("ai_answer", nlohmann::json{{"query", " 问什么 "}, {"hits", hits}}.dump());
    EXPECT_EQ(out, "\"答案\"");
    return server_.user_message(server_.requests().size() - 1);
  }

  shiye::testing::FakeChatServer server_;
};

TEST_F(AiCommandsTest, GatesSendNoRequest) {
  const std::string local = app_.state->settings.base_url;
  app_.state->settings.base_url = "https://chat.example.invalid/v1";
  app_.state->settings.api_key = " \u3000 ";
  EXPECT_EQ(call("ai_search_terms", R"({"query":"x"})"), "ERR:未配置 API Key，无法使用 AI 搜索");
  EXPECT_EQ(call("ai_answer", R"({"query":"x","hits":[]})"),
            "ERR:未配置 API Key，无法使用 AI 回答");
  app_.state->settings.base_url = local;
  app_.state->settings.api_key = "sk-cmd";
  app_.state->settings.ai_answer_enabled = false;
  EXPECT_EQ(call("ai_search_terms", R"({"query":"x"})"), "ERR:AI 回答已在设置中关闭");
  EXPECT_EQ(call("ai_answer", R"({"query":"x","hits":[]})"), "ERR:AI 回答已在设置中关闭");
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(AiCommandsTest, CollectsUpToFourDistinctTerms) {
  struct Case {
    std::string reply;
    std::string result;
  } cases[] = {
      {R"({"terms":[" a ","","a",5,"b","c","d","e","f"]})", R"(["a","b","c","d"])"},
      {"```json\n{\"terms\":[\"rust 所有权\"]}\n```", R"(["rust 所有权"])"},
      {R"({"terms":[]})", "ERR:AI 未能提取出有效搜索词"},
      {R"({"terms":[1,2]})", "ERR:AI 未能提取出有效搜索词"},
      {R"({"words":["a"]})", "ERR:AI 未能提取出有效搜索词"},
  };
  for (const auto& c : cases) {
    server_.push_content(c.reply);
    EXPECT_EQ(call("ai_search_terms", R"({"query":" 原样 "})"), c.result) << c.reply;
  }
  EXPECT_EQ(server_.user_message(0), " 原样 ");
  EXPECT_TRUE(server_.system_message(0).starts_with("你是搜索词提取助手。"));
  EXPECT_EQ(server_.requests()[0].authorization, "Bearer sk-cmd");

  server_.push_content("not json at all");
  EXPECT_TRUE(call("ai_search_terms", R"({"query":"q"})").starts_with("ERR:JSON 解析失败: "));
}

TEST_F(AiCommandsTest, AnswerMessageListsAtMostTenClippedHits) {
  EXPECT_EQ(answer_with(nlohmann::json::array()), "问题： 问什么 \n\n相关资料：\n");
  EXPECT_EQ(
      answer_with(nlohmann::json::array({entry_hit(1, "内容")})),
      "问题： 问什么 \n\n相关资料：\n1. [标题1]（日期：2025-03-07 09:00:00，来源：manual）\n内容");

  nlohmann::json twelve = nlohmann::json::array();
  for (int i = 1; i <= 12; ++i) {
    twelve.push_back(entry_hit(i, "c" + std::to_string(i)));
  }
  const std::string message = answer_with(twelve);
  EXPECT_NE(message.find("\n\n10. [标题10]"), std::string::npos);
  EXPECT_EQ(message.find("11. ["), std::string::npos);
  EXPECT_TRUE(message.ends_with("\nc10"));

  std::string long_content;
  for (int i = 0; i < 801; ++i) {
    long_content += "字";
  }
  const std::string clipped = answer_with(nlohmann::json::array({entry_hit(1, long_content)}));
  EXPECT_TRUE(clipped.ends_with(long_content.substr(0, 800 * 3) + "…"));
  EXPECT_TRUE(server_.system_message(0).starts_with("你是「拾页」的问答助手。"));

  server_.push({503, "down", "text/plain"});
  server_.push({503, "down", "text/plain"});
  server_.push({503, "down", "text/plain"});
  EXPECT_EQ(call("ai_answer", R"({"query":"q","hits":[]})"),
            "ERR:HTTP 503 Service Unavailable: down");
}

}  // namespace
}  // namespace shiye
