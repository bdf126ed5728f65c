#include "tray/kept_page.h"

#include <nlohmann/json.hpp>

namespace shiye::desktop {
namespace {

// The version of the page's kept text that this reader knows.
constexpr int kKeptVersion = 1;

const nlohmann::json* member(const nlohmann::json& object, const char* name) {
  if (!object.is_object()) {
    return nullptr;
  }
  const auto found = object.find(name);
  return found == object.end() ? nullptr : &*found;
}

}  // namespace

std::string kept_search_query(const std::string& page_state) {
  const auto kept = nlohmann::json::parse(page_state, nullptr, /*allow_exceptions=*/false);
  const auto* version = member(kept, "version");
  if (version == nullptr || *version != kKeptVersion) {
    return {};
  }
  const auto* parts = member(kept, "parts");
  const auto* frame = parts != nullptr ? member(*parts, "frame") : nullptr;
  const auto* view = frame != nullptr ? member(*frame, "view") : nullptr;
  const auto* compact = frame != nullptr ? member(*frame, "compact") : nullptr;
  // The compact window shows only the search view, whatever view is kept.
  const bool on_search = (view != nullptr && *view == "search") ||
                         (compact != nullptr && compact->is_boolean() && compact->get<bool>());
  const auto* search = parts != nullptr ? member(*parts, "search") : nullptr;
  if (!on_search || search == nullptr) {
    return {};
  }
  // An open entry covers the search field.
  const auto* open = member(*search, "open");
  if (open != nullptr && !open->is_null()) {
    return {};
  }
  const auto* query = member(*search, "query");
  return query != nullptr && query->is_string() ? query->get<std::string>() : std::string();
}

}  // namespace shiye::desktop
