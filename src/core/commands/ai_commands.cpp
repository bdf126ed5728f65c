#include <algorithm>
#include <charconv>
#include <limits>
#include <set>

#include "app/ai_client.h"
#include "commands/registry.h"
#include "db/ai_requests.h"
#include "db/rows.h"
#include "openai/openai_client.h"
#include "openai/prompts.h"
#include "util/json_decode.h"
#include "util/text.h"

namespace shiye {
namespace {

constexpr std::size_t kMaxTerms = 4;
constexpr std::size_t kMaxAnswerHits = 10;
constexpr std::uint64_t kAiLogPage = 50;
constexpr std::uint64_t kAiLogMaxPage = 200;

// The gate shared by both commands: the switch in the settings, then a key.
Result<OpenAiClient> client_for(App& app, const char* missing_key_text, std::string_view purpose) {
  const Settings settings = app.state->settings_copy();
  if (!settings.ai_answer_enabled) {
    return fail("AI 回答已在设置中关闭");
  }
  if (trim(settings.api_key).empty()) {
    return fail(missing_key_text);
  }
  return make_ai_client(app, settings, app.task_stop, purpose);
}

Result<ordered_json> ai_search_terms(App& app, const Args& args) {
  SHIYE_ASSIGN(const std::string query, args.text("query"));
  SHIYE_ASSIGN(const OpenAiClient client,
               client_for(app, "未配置 API Key，无法使用 AI 搜索", db::ai_purpose::kSearchTerms));
  SHIYE_ASSIGN(const nlohmann::json reply, client.chat_json(kSearchTermsSystem, query));
  std::vector<std::string> terms;
  if (reply.is_object()) {
    const auto list = reply.find("terms");
    if (list != reply.end() && list->is_array()) {
      std::set<std::string> seen;
      for (const auto& element : *list) {
        if (!element.is_string()) {
          continue;
        }
        std::string term = trimmed(element.get_ref<const std::string&>());
        if (!term.empty() && seen.insert(term).second) {
          terms.push_back(std::move(term));
        }
      }
    }
  }
  if (terms.size() > kMaxTerms) {
    terms.resize(kMaxTerms);
  }
  if (terms.empty()) {
    return fail("AI 未能提取出有效搜索词");
  }
  return ordered_json(terms);
}

std::string answer_message(const std::string& query, const std::vector<db::SearchHit>& hits) {
  std::string blocks;
  for (std::size_t i = 0; i < hits.size() && i < kMaxAnswerHits; ++i) {
    const db::SearchHit& h = hits[i];
    if (i > 0) {
      blocks += "\n\n";
    }
    blocks += std::to_string(i + 1) + ". [" + h.title + "]（日期：" + h.created_at + "，来源：" +
              h.source + "）\n" + clip(h.content, 800);
  }
  return "问题：" + query + "\n\n相关资料：\n" + blocks;
}

// The entries among the hits whose text goes into the answer's request;
// reports and ids that are not numbers (a page's own invention) are left out.
std::vector<std::int64_t> sent_entry_ids(const std::vector<db::SearchHit>& hits) {
  std::vector<std::int64_t> ids;
  for (std::size_t i = 0; i < hits.size() && i < kMaxAnswerHits; ++i) {
    const db::SearchHit& h = hits[i];
    std::int64_t id = 0;
    const char* end = h.doc_id.data() + h.doc_id.size();
    const auto [ptr, ec] = std::from_chars(h.doc_id.data(), end, id);
    if (h.doc_type == "entry" && ec == std::errc() && ptr == end) {
      ids.push_back(id);
    }
  }
  return ids;
}

Result<ordered_json> ai_answer(App& app, const Args& args) {
  SHIYE_ASSIGN(const std::string query, args.text("query"));
  SHIYE_ASSIGN(const nlohmann::json* hits_value, args.value("hits"));
  if (!hits_value->is_array()) {
    return args.invalid("hits", type_mismatch(*hits_value, "a sequence"));
  }
  std::vector<db::SearchHit> hits;
  for (const auto& element : *hits_value) {
    auto hit = db::search_hit_from_json(element);
    if (!hit.ok()) {
      return args.invalid("hits", hit.error());
    }
    hits.push_back(std::move(hit).value());
  }
  SHIYE_ASSIGN(const OpenAiClient client,
               client_for(app, "未配置 API Key，无法使用 AI 回答", db::ai_purpose::kAnswer));
  SHIYE_ASSIGN(std::string answer,
               client.chat(kAnswerSystem, answer_message(query, hits), sent_entry_ids(hits)));
  return ordered_json(std::move(answer));
}

// The request log, newest first. Paged, since three months of idle
// organising can make thousands of rows.
Result<ordered_json> list_ai_requests(App& app, const Args& args) {
  SHIYE_ASSIGN(const auto limit, args.optional_u64("limit"));
  SHIYE_ASSIGN(const auto offset, args.optional_u64("offset"));
  const auto page_size =
      static_cast<std::int64_t>(std::min<std::uint64_t>(limit.value_or(kAiLogPage), kAiLogMaxPage));
  // Past the end is an empty page; the cap only keeps the value in SQLite's range.
  const auto skip = static_cast<std::int64_t>(std::min<std::uint64_t>(
      offset.value_or(0), static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())));
  return app.state->with_db([&](db::Connection& conn) -> Result<ordered_json> {
    SHIYE_ASSIGN(const auto page, db::list_ai_requests(conn, page_size, skip));
    return db::to_json(page);
  });
}

}  // namespace

void register_ai_commands(CommandTable& table) {
  table.emplace("ai_search_terms", CommandSpec{RunsOn::kTask, ai_search_terms});
  table.emplace("ai_answer", CommandSpec{RunsOn::kTask, ai_answer});
  table.emplace("list_ai_requests", CommandSpec{RunsOn::kExecutor, list_ai_requests});
}

}  // namespace shiye
