#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "util/result.h"

namespace shiye {

// What an image may be before it is decoded: larger ones are skipped.
inline constexpr std::size_t kMaxImageEncodedBytes = 32u * 1024u * 1024u;
inline constexpr std::uint64_t kMaxImagePixels = 64'000'000;
// The longer side of a thumbnail.
inline constexpr int kThumbnailSide = 256;

// An image's size as its header says, read without decoding the pixels.
struct ImageHeader {
  int width = 0;
  int height = 0;
};

// The header of an encoded PNG, JPEG, BMP, GIF, TIFF or WebP image; fails
// with a clear text on bytes that are not an image.
Result<ImageHeader> read_image_header(std::string_view encoded);

// A decoded image, re-encoded as PNG: the form the journal keeps. The hash of
// `png` is the entry's content hash, so the same pixels offered as JPEG and
// as PNG are one image.
struct PngImage {
  std::string png;
  int width = 0;
  int height = 0;
};

// Decodes `encoded` (checked against the limits above first, from its header)
// and encodes it as PNG. Never call on the GUI thread.
Result<PngImage> to_png(std::string_view encoded);

// A PNG whose longer side is at most kThumbnailSide (the image itself, as
// PNG, when it is already that small).
Result<std::string> make_thumbnail(std::string_view png);

}  // namespace shiye
