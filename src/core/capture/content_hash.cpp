/*
 * Turns clipboard content into one string the capture loop can compare: a hash for text, a
 * prefixed offer number for an image without text. The loop hands such a string to offer_of_key to
 * tell which of the two it got.
 */
#include "capture/content_hash.h"

#include <charconv>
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
  // Trimmed as the capture loop trims, or the same text would give two different hashes.
  const std::string_view text = trim(content->text);
  if (text.empty()) {
    if (content->image) {
      return image_offer_key(content->image->offer);
    }
    return std::nullopt;
  }
  return sha256(text);
}

namespace {

// Not a hex digest, so never equal to a text's hash.
constexpr std::string_view kOfferPrefix = "image-offer:";

}  // namespace

std::string image_offer_key(std::uint64_t offer) {
  return std::string(kOfferPrefix) + std::to_string(offer);
}

std::optional<std::uint64_t> offer_of_key(std::string_view key) {
  if (!key.starts_with(kOfferPrefix)) {
    return std::nullopt;
  }
  const std::string_view digits = key.substr(kOfferPrefix.size());
  std::uint64_t offer = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), offer);
  // The digits must be used up: "image-offer:12" gives 12, "image-offer:12x" gives none.
  if (ec != std::errc() || end != digits.data() + digits.size()) {
    return std::nullopt;
  }
  return offer;
}

}  // namespace shiye
