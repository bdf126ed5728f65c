#include "commands/registry.h"
#include "db/rows.h"

namespace shiye {
namespace {

Result<ordered_json> ai_search_terms(App&, const Args& args) {
  SHIYE_ASSIGN(const std::string query, args.text("query"));
  return fail("AI 功能尚不可用");
}

Result<ordered_json> ai_answer(App&, const Args& args) {
  SHIYE_ASSIGN(const std::string query, args.text("query"));
  SHIYE_ASSIGN(const nlohmann::json* hits, args.value("hits"));
  if (!hits->is_array()) {
    return args.invalid("hits", type_mismatch(*hits, "a sequence"));
  }
  for (const auto& hit : *hits) {
    const auto decoded = db::search_hit_from_json(hit);
    if (!decoded.ok()) {
      return args.invalid("hits", decoded.error());
    }
  }
  return fail("AI 功能尚不可用");
}

}  // namespace

void register_ai_commands(CommandTable& table) {
  table.emplace("ai_search_terms", CommandSpec{RunsOn::kTask, ai_search_terms});
  table.emplace("ai_answer", CommandSpec{RunsOn::kTask, ai_answer});
}

}  // namespace shiye
