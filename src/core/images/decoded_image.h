#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "util/result.h"

// Leptonica's image type (its PIX typedef), kept out of the callers' includes.
struct Pix;

namespace shiye {

struct PixDeleter {
  void operator()(Pix* pix) const;
};
// A Leptonica image owned by one holder.
using PixPtr = std::unique_ptr<Pix, PixDeleter>;

// Takes a new image from a Leptonica call that returns one (or nullptr).
PixPtr adopt_pix(Pix* pix);

// Fails, with the wording read_image_header uses, on more than
// kMaxImageEncodedBytes.
Status check_encoded_size(std::uint64_t bytes);

// Decodes `encoded`, checked against the size limits from its header first,
// in the journal's canonical form: 8-bit gray, 24-bit RGB or RGB with alpha
// (only when some pixel is not opaque), no colormap, no resolution, no text.
// An RGB image whose pixels are all gray becomes gray, so one picture offered
// in two formats decodes to the same pixels.
Result<PixPtr> decode_image(std::string_view encoded);

// The image as PNG, the same bytes for the same pixels (no metadata chunks).
Result<std::string> encode_png(Pix* pix);

// Routes Leptonica's messages to the debug log instead of standard error.
// Called before every Leptonica call; cheap after the first.
void quiet_leptonica();

}  // namespace shiye
