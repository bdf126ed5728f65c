#include "capture/content_hash.h"

#include <string_view>

#include "util/sha256.h"
#include "util/text.h"

namespace shiye {

std::optional<std::string> clipboard_content_hash(const ClipboardSnapshot::Content& content) {
  if (!content || content->concealed) {
    return std::nullopt;
  }
  if (content->omitted) {
    return content->omitted->hash;
  }
  const std::string_view text = trim(content->text);
  if (text.empty()) {
    return std::nullopt;
  }
  return sha256(text);
}

}  // namespace shiye
