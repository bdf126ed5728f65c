#include <algorithm>
#include <limits>

#include "openai/openai_client.h"
#include "openai/prompts.h"
#include "openai/reply_readers.h"
#include "openai/token_estimate.h"
#include "util/text.h"

namespace shiye {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

constexpr std::size_t kDigestChunk = 25;
constexpr std::size_t kOrganiseClipChars = 3000;
// A digest is asked for in 40 characters; with its id and quotes it takes
// about this many tokens of the reply.
constexpr std::size_t kDigestReplyTokens = 60;
// The clipped text of an entry to organise: at most 3000 characters, and no
// more than `tokens` (a single long entry in a small context).
std::string organise_text(std::string_view raw, std::size_t tokens) {
  std::string text = clip(raw, kOrganiseClipChars);
  if (estimate_tokens(text) > tokens) {
    text = std::string(prefix_within_tokens(text, tokens)) + "…";
  }
  return text;
}

// The organising reply repeats each text cleaned, so the prompt may take only
// half of what is left after the instructions.
std::size_t organise_budget(const PromptBudget& budget) {
  const std::size_t messages = budget.for_messages();
  const std::size_t system = estimate_tokens(kPreprocessSystem);
  return messages > system ? (messages - system) / 2 : 0;
}

// Tokens of one item in the organising prompt: its JSON with room for the
// id and the separators.
std::size_t item_tokens(std::int64_t id, std::string_view text) {
  return estimate_tokens(compact_json(ordered_json{{"id", id}, {"text", std::string(text)}})) + 1;
}

std::string trimmed_string_or(const json& object, const char* key, std::string fallback) {
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? trimmed(it->get_ref<const std::string&>())
                                               : std::move(fallback);
}

// An id is a JSON integer that fits 64 signed bits: not a string, and not a
// number written with a fraction or an exponent.
std::optional<std::int64_t> integer_id(const json& value) {
  if (value.is_number_unsigned()) {
    const auto u = value.get<std::uint64_t>();
    if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return static_cast<std::int64_t>(u);
    }
    return std::nullopt;
  }
  if (value.is_number_integer()) {
    return value.get<std::int64_t>();
  }
  return std::nullopt;
}

// Decimal with an optional sign, ASCII digits only, in 64-bit range.
std::optional<std::int64_t> parse_key(std::string_view key) {
  std::size_t pos = 0;
  bool negative = false;
  if (!key.empty() && (key[0] == '+' || key[0] == '-')) {
    negative = key[0] == '-';
    pos = 1;
  }
  if (pos == key.size()) {
    return std::nullopt;
  }
  // Accumulate negatively so that the minimum value parses too.
  std::int64_t value = 0;
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  for (; pos < key.size(); ++pos) {
    const char c = key[pos];
    if (c < '0' || c > '9') {
      return std::nullopt;
    }
    const int digit = c - '0';
    if (value < (kMin + digit) / 10) {
      return std::nullopt;
    }
    value = value * 10 - digit;
  }
  if (!negative) {
    if (value == kMin) {
      return std::nullopt;
    }
    value = -value;
  }
  return value;
}

ProcessedRow read_item(const json& item, std::int64_t id,
                       const std::vector<db::UnprocessedRow>& rows) {
  ProcessedRow row;
  row.id = id;
  row.clean = trimmed_string_or(item, "clean", "");
  if (row.clean.empty()) {
    const auto source = std::find_if(rows.begin(), rows.end(),
                                     [id](const db::UnprocessedRow& r) { return r.id == id; });
    row.clean = source != rows.end() ? source->raw_content : "";
  }
  row.title = trimmed_string_or(item, "title", "");
  row.category = trimmed_string_or(item, "category", "其他");
  if (row.category.empty()) {
    row.category = "其他";
  }
  if (const auto tags = item.find("tags"); tags != item.end() && tags->is_array()) {
    for (const auto& tag : *tags) {
      if (tag.is_string()) {
        std::string t = trimmed(tag.get_ref<const std::string&>());
        if (!t.empty()) {
          row.tags.push_back(std::move(t));
        }
      }
    }
  }
  return row;
}

std::string digest_text(const db::EntryRow& e) {
  const std::string category = e.category.value_or("其他");
  const std::string title = e.title && !e.title->empty() ? *e.title : clip(e.raw_content, 30);
  const std::string& body =
      e.clean_content && !e.clean_content->empty() ? *e.clean_content : e.raw_content;
  return "[" + category + "] " + title + "：" + clip(body, 500);
}

}  // namespace

std::string ProcessedRow::tags_json() const {
  return compact_json(ordered_json(tags));
}

std::vector<ProcessedRow> read_processed_rows(const json& reply,
                                              const std::vector<db::UnprocessedRow>& rows) {
  std::vector<ProcessedRow> out;
  if (!reply.is_object()) {
    return out;
  }
  const auto list = reply.find("items");
  if (list == reply.end() || !list->is_array()) {
    return out;
  }
  for (const auto& item : *list) {
    if (!item.is_object()) {
      continue;
    }
    const auto id_value = item.find("id");
    if (id_value == item.end()) {
      continue;
    }
    const auto id = integer_id(*id_value);
    if (!id) {
      continue;
    }
    out.push_back(read_item(item, *id, rows));
  }
  return out;
}

void read_digests(const json& reply, DigestMap& digests) {
  if (!reply.is_object()) {
    return;
  }
  // Members come in the key order of the reader's sorted map; for two keys
  // naming one id, the later one wins.
  for (const auto& [key, value] : reply.items()) {
    const auto id = parse_key(key);
    if (id && value.is_string()) {
      digests[*id] = value.get<std::string>();
    }
  }
}

std::size_t OpenAiClient::rows_per_request(const std::vector<db::UnprocessedRow>& rows) const {
  if (rows.empty()) {
    return 0;
  }
  const std::size_t limit = organise_budget(budget());
  std::size_t spent = 2;
  std::size_t n = 0;
  for (const auto& row : rows) {
    const std::size_t cost = item_tokens(row.id, organise_text(row.raw_content, limit));
    if (n > 0 && spent + cost > limit) {
      break;
    }
    spent += cost;
    ++n;
  }
  return n;
}

Result<std::vector<ProcessedRow>> OpenAiClient::preprocess_batch(
    const std::vector<db::UnprocessedRow>& all_rows) const {
  // Only what fits the model's context goes out; the rest stays pending for
  // the next request, rather than being cut by the service unseen.
  const std::size_t limit = organise_budget(budget());
  const std::vector<db::UnprocessedRow> rows(
      all_rows.begin(), all_rows.begin() + static_cast<std::ptrdiff_t>(rows_per_request(all_rows)));
  ordered_json items = ordered_json::array();
  std::vector<std::int64_t> ids;
  ids.reserve(rows.size());
  for (const auto& row : rows) {
    items.push_back(ordered_json{{"id", row.id}, {"text", organise_text(row.raw_content, limit)}});
    ids.push_back(row.id);
  }
  SHIYE_ASSIGN(const json reply, chat_json(kPreprocessSystem, compact_json(items), ids));
  return read_processed_rows(reply, rows);
}

Result<DigestMap> OpenAiClient::entry_digests(const std::vector<db::EntryRow>& entries) const {
  DigestMap digests;
  // Up to 25 entries a request, fewer when their texts or their digests
  // would not fit the model's context.
  const PromptBudget limits = budget();
  const std::size_t system = estimate_tokens(kDigestSystem);
  const std::size_t input = limits.for_messages() > system ? limits.for_messages() - system : 0;
  const std::size_t by_reply = std::max<std::size_t>(1, limits.reply_reserve / kDigestReplyTokens);
  for (std::size_t start = 0, end = 0; start < entries.size(); start = end) {
    std::size_t spent = 2;
    end = start;
    while (end < entries.size() && end - start < std::min(kDigestChunk, by_reply)) {
      const std::size_t cost = item_tokens(entries[end].id, digest_text(entries[end]));
      if (end > start && spent + cost > input) {
        break;
      }
      spent += cost;
      ++end;
    }
    ordered_json items = ordered_json::array();
    std::vector<std::int64_t> ids;
    ids.reserve(end - start);
    for (std::size_t i = start; i < end; ++i) {
      items.push_back(ordered_json{{"id", entries[i].id}, {"text", digest_text(entries[i])}});
      ids.push_back(entries[i].id);
    }
    SHIYE_ASSIGN(const json reply, chat_json(kDigestSystem, compact_json(items), ids));
    read_digests(reply, digests);
  }
  return digests;
}

}  // namespace shiye
