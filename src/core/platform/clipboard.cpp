#include "platform/clipboard.h"

#include "util/entry_limits.h"
#include "util/sha256.h"
#include "util/text.h"

namespace shiye {

void ClipboardSnapshot::publish_text(std::string text, bool concealed) {
  ClipboardText content;
  content.concealed = concealed;
  if (!concealed) {
    const std::string_view kept = trim(text);
    if (kept.size() > kMaxEntryBytes) {
      content.omitted = ClipboardText::Omitted{kept.size(), sha256(kept)};
    } else {
      content.text = std::move(text);
    }
  }
  publish(std::make_shared<const ClipboardText>(std::move(content)));
}

}  // namespace shiye
