#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/app.h"
#include "images/pixels.h"
#include "util/result.h"

namespace shiye {

// The one way an image becomes an entry, for the clipboard and add_image
// alike: decoded, encoded as PNG (whose SHA-256 names the file and is the
// entry's content hash), its thumbnail made, both files written, then the
// row, waiting to be read. Slow for a large image: never on the GUI thread.

struct FiledImage {
  // None when an entry with the same image exists in the de-duplication
  // scope.
  std::optional<std::int64_t> id;
  std::string hash;  // of the PNG
};

// Files an image already decoded and encoded as PNG (to_png).
Result<FiledImage> file_png_image(App& app, const PngImage& image);

// Decodes and files `encoded`. An image over the limits fails, its size in
// the text, before anything is decoded.
Result<FiledImage> file_image(App& app, std::string_view encoded);

}  // namespace shiye
