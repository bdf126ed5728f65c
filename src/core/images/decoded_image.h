#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "util/result.h"

// Leptonica's image type (its PIX typedef), kept out of the callers' includes.
struct Pix;

namespace shiye {

struct LeptonicaLibrary;

// Keeps the library loaded for as long as the image it is to free exists.
struct PixDeleter {
  std::shared_ptr<const LeptonicaLibrary> library;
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
// in the journal's canonical form: 8-bit gray, RGB, or RGBA only when some
// pixel is not opaque; no colormap, no resolution, no text.
// An RGB image whose pixels are all gray becomes gray, so one picture offered
// in two formats decodes to the same pixels.
Result<PixPtr> decode_image(std::string_view encoded);

// The image as PNG, the same bytes for the same pixels: no text chunks, and
// a resolution chunk that always says "unknown".
Result<std::string> encode_png(Pix* pix);

}  // namespace shiye
