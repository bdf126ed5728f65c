#include "platform/clipboard.h"

#include <utility>

#include "images/pixels.h"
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

void ClipboardSnapshot::publish_image(std::string mime, std::string bytes, bool concealed) {
  ClipboardText content;
  content.concealed = concealed;
  if (!concealed) {
    ClipboardText::Image image;
    image.mime = std::move(mime);
    image.size = bytes.size();
    if (bytes.size() <= kMaxImageEncodedBytes) {
      image.bytes = std::move(bytes);
    }
    {
      std::lock_guard lock(mutex_);
      image.offer = ++offers_;
    }
    content.image = std::move(image);
  }
  publish(std::make_shared<const ClipboardText>(std::move(content)));
}

void ClipboardSnapshot::drop_image_bytes(std::uint64_t offer) {
  Content old;  // freed after the lock is let go
  std::lock_guard lock(mutex_);
  if (!content_ || !content_->image || content_->image->offer != offer ||
      content_->image->bytes.empty()) {
    return;
  }
  // Built field by field: a copy would duplicate the megabytes only to
  // drop them, and assigning an empty string to the copy's bytes keeps
  // their buffer (a short string is copied into it, not swapped in).
  ClipboardText kept;
  kept.text = content_->text;
  kept.concealed = content_->concealed;
  kept.omitted = content_->omitted;
  const ClipboardText::Image& image = *content_->image;
  kept.image = ClipboardText::Image{image.mime, {}, image.size, image.offer};
  old = std::exchange(content_, std::make_shared<const ClipboardText>(std::move(kept)));
}

void ClipboardSnapshot::publish_image_size(std::string mime, std::size_t size) {
  ClipboardText::Image image;
  image.mime = std::move(mime);
  image.size = size;
  {
    std::lock_guard lock(mutex_);
    image.offer = ++offers_;
  }
  ClipboardText content;
  content.image = std::move(image);
  publish(std::make_shared<const ClipboardText>(std::move(content)));
}

}  // namespace shiye
