#include <algorithm>
#include <charconv>
#include <functional>
#include <limits>
#include <optional>
#include <set>

#include "app/ai_client.h"
#include "commands/answer_events.h"
#include "commands/registry.h"
#include "db/ai_requests.h"
#include "db/rows.h"
#include "openai/endpoint.h"
#include "openai/openai_client.h"
#include "openai/prompts.h"
#include "tasks/alerts.h"
#include "util/json_decode.h"
#include "util/text.h"

namespace shiye {
namespace {

constexpr std::size_t kMaxTerms = 4;
constexpr std::size_t kMaxAnswerHits = 10;
constexpr std::uint64_t kAiLogPage = 50;
constexpr std::uint64_t kAiLogMaxPage = 200;

// The gate shared by both commands: the switch in the settings, then a key
// unless the service needs none.
Result<OpenAiClient> client_for(App& app, const char* missing_key_text, std::string_view purpose,
                                std::stop_token stop) {
  const Settings settings = app.state->settings_copy();
  if (!settings.ai_answer_enabled) {
    return fail("AI 回答已在设置中关闭");
  }
  if (!ai_available(settings)) {
    return fail(missing_key_text);
  }
  return make_ai_client(app, settings, std::move(stop), purpose);
}

Result<ordered_json> ai_search_terms(App& app, const Args& args) {
  SHIYE_ASSIGN(const std::string query, args.text("query"));
  SHIYE_ASSIGN(const OpenAiClient client, client_for(app, "未配置 API Key，无法使用 AI 搜索",
                                                     db::ai_purpose::kSearchTerms, app.task_stop));
  // A query pasted from a long text is cut to what the model can read; the
  // terms come from its start.
  const PromptBudget budget = client.budget();
  const std::size_t room = budget.for_messages() > estimate_tokens(kSearchTermsSystem)
                               ? budget.for_messages() - estimate_tokens(kSearchTermsSystem)
                               : 0;
  const std::string_view sent =
      estimate_tokens(query) > room ? prefix_within_tokens(query, room) : std::string_view(query);
  SHIYE_ASSIGN(const nlohmann::json reply, client.chat_json(kSearchTermsSystem, sent));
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

std::string hit_block(std::size_t number, const db::SearchHit& h) {
  return std::to_string(number) + ". [" + h.title + "]（日期：" + h.created_at + "，来源：" +
         h.source + "）\n" + clip(h.content, 800);
}

std::string answer_message(const std::string& query, const std::vector<db::SearchHit>& hits,
                           std::size_t used) {
  std::string blocks;
  for (std::size_t i = 0; i < used && i < hits.size(); ++i) {
    if (i > 0) {
      blocks += "\n\n";
    }
    blocks += hit_block(i + 1, hits[i]);
  }
  return "问题：" + query + "\n\n相关资料：\n" + blocks;
}

// How many of the first hits (at most ten) fit the model's context with the
// question: the best hits come first, so the answer is written from as many
// of them as the model can read, never from a prompt it would cut.
std::size_t hits_that_fit(const PromptBudget& budget, const std::string& query,
                          const std::vector<db::SearchHit>& hits) {
  const std::size_t limit = budget.for_messages();
  std::size_t spent =
      estimate_tokens(kAnswerSystem) + estimate_tokens(answer_message(query, {}, 0));
  std::size_t used = 0;
  for (; used < hits.size() && used < kMaxAnswerHits; ++used) {
    const std::size_t block = estimate_tokens(hit_block(used + 1, hits[used])) + 1;
    if (spent + block > limit) {
      break;
    }
    spent += block;
  }
  return used;
}

// When not even the best hit fits, its text is shortened (with a marker) to
// what does: an answer from part of it beats one from nothing.
void shorten_first_hit(const PromptBudget& budget, const std::string& query,
                       std::vector<db::SearchHit>& hits) {
  db::SearchHit& first = hits.front();
  constexpr std::string_view kMarker = "…（已截断）";
  const std::string content = clip(first.content, 800);
  first.content.clear();
  const std::size_t frame = estimate_tokens(kAnswerSystem) +
                            estimate_tokens(answer_message(query, hits, 1)) +
                            estimate_tokens(kMarker) + 1;
  const std::size_t limit = budget.for_messages();
  first.content = std::string(prefix_within_tokens(content, limit > frame ? limit - frame : 0));
  first.content += kMarker;
}

// The entries among the hits whose text goes into the answer's request;
// reports and ids that are not numbers (a page's own invention) are left out.
std::vector<std::int64_t> sent_entry_ids(const std::vector<db::SearchHit>& hits, std::size_t used) {
  std::vector<std::int64_t> ids;
  for (std::size_t i = 0; i < hits.size() && i < used; ++i) {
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

// The longest request id the page may give: it names an answer, nothing more.
constexpr std::size_t kMaxRequestIdBytes = 128;

Result<std::optional<std::string>> request_id_of(const Args& args) {
  SHIYE_ASSIGN(auto id, args.optional_text("requestId"));
  if (id && (id->empty() || id->size() > kMaxRequestIdBytes)) {
    return args.invalid("requestId", "expected a text of 1 to 128 bytes");
  }
  return id;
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
  SHIYE_ASSIGN(const std::optional<std::string> request_id, request_id_of(args));

  // The request ends at quit or when the page stops it, whichever comes
  // first; only the page's stop is "已停止".
  std::stop_source either;
  std::optional<std::stop_token> page_stop;
  if (request_id) {
    page_stop = app.state->answer_stops.begin(*request_id);
  }
  const std::stop_callback on_quit(app.task_stop, [&either] { either.request_stop(); });
  std::optional<std::stop_callback<std::function<void()>>> on_page;
  if (page_stop) {
    on_page.emplace(*page_stop, std::function<void()>([&either] { either.request_stop(); }));
  }
  struct EndAnswer {
    App& app;
    const std::optional<std::string>& id;
    const std::optional<std::stop_token>& token;
    ~EndAnswer() {
      if (id && token) {
        app.state->answer_stops.end(*id, *token);
      }
    }
  } end_answer{app, request_id, page_stop};

  SHIYE_ASSIGN(const OpenAiClient client, client_for(app, "未配置 API Key，无法使用 AI 回答",
                                                     db::ai_purpose::kAnswer, either.get_token()));
  const PromptBudget budget = client.budget();
  std::size_t used = hits_that_fit(budget, query, hits);
  if (used == 0 && !hits.empty()) {
    shorten_first_hit(budget, query, hits);
    used = 1;
  }
  const std::string message = answer_message(query, hits, used);
  const auto ids = sent_entry_ids(hits, used);
  if (!request_id) {
    SHIYE_ASSIGN(std::string answer, client.chat(kAnswerSystem, message, ids));
    return ordered_json(std::move(answer));
  }
  emit_event(
      app, kAnswerContextEvent,
      ordered_json{{"requestId", *request_id}, {"hitsUsed", used}, {"hitsGiven", hits.size()}});
  const OnPiece on_piece = [&](std::string_view piece) {
    emit_event(app, kAnswerDeltaEvent,
               ordered_json{{"requestId", *request_id}, {"text", std::string(piece)}});
  };
  auto answer = client.chat_stream(kAnswerSystem, message, on_piece, ids);
  if (!answer.ok() && page_stop->stop_requested()) {
    return fail("已停止");
  }
  SHIYE_TRY(answer);
  return ordered_json(std::move(answer).value());
}

// Ends a streamed answer the page no longer wants; an id with no answer
// under way (already done) is no error.
Result<ordered_json> cancel_ai_answer(App& app, const Args& args) {
  SHIYE_ASSIGN(const std::string id, args.text("requestId"));
  app.state->answer_stops.stop(id);
  return ordered_json(nullptr);
}

// The settings page asks about a service before it is saved: what it names
// is used, the rest comes from the saved settings (the page never holds the
// saved key in clear).
Result<OpenAiClient> probe_client(App& app, const Args& args) {
  Settings settings = app.state->settings_copy();
  SHIYE_ASSIGN(const auto base_url, args.optional_text("baseUrl"));
  SHIYE_ASSIGN(const auto api_key, args.optional_text("apiKey"));
  SHIYE_ASSIGN(const auto optional, args.optional_boolean("apiKeyOptional"));
  SHIYE_ASSIGN(const auto model, args.optional_text("model"));
  if (base_url) {
    settings.base_url = *base_url;
  }
  if (api_key) {
    settings.api_key = *api_key;
  }
  if (optional) {
    settings.api_key_optional = *optional;
  }
  if (model) {
    settings.model = *model;
  }
  if (!ai_available(settings)) {
    return fail("未配置 API Key：这个服务不在本机，需要填写 API Key（或勾选“无需 API Key”）");
  }
  // Nothing from the journal goes out: no request log.
  OpenAiClient client = OpenAiClient::from_settings(settings);
  client.set_stop_token(app.task_stop);
  return client;
}

Result<ordered_json> list_ai_models(App& app, const Args& args) {
  SHIYE_ASSIGN(const OpenAiClient client, probe_client(app, args));
  SHIYE_ASSIGN(const auto models, client.list_models());
  ordered_json out = ordered_json::array();
  for (const auto& m : models) {
    out.push_back(ordered_json{{"id", m.id},
                               {"contextTokens", m.context_tokens ? ordered_json(*m.context_tokens)
                                                                  : ordered_json(nullptr)}});
  }
  return out;
}

Result<ordered_json> test_ai_connection(App& app, const Args& args) {
  SHIYE_ASSIGN(const OpenAiClient client, probe_client(app, args));
  SHIYE_ASSIGN(const auto check, client.test_connection());
  return ordered_json{{"model", check.model}, {"roundTripMs", check.round_trip_ms}};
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
  table.emplace("cancel_ai_answer", CommandSpec{RunsOn::kExecutor, cancel_ai_answer});
  table.emplace("list_ai_models", CommandSpec{RunsOn::kTask, list_ai_models});
  table.emplace("test_ai_connection", CommandSpec{RunsOn::kTask, test_ai_connection});
  table.emplace("list_ai_requests", CommandSpec{RunsOn::kExecutor, list_ai_requests});
}

}  // namespace shiye
