#include "images/pixels.h"

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "images/decoded_image.h"
#include "images/leptonica_library.h"

namespace shiye {
namespace {

constexpr const char* kNotAnImage = "不是图片：无法读取图片格式";
constexpr const char* kCorrupt = "图片已损坏：无法解码";

// The loaded library. Only called where a hold is held: every public
// function below takes one first, and every PixPtr carries one.
const LeptonicaLibrary& lept() {
  return held_leptonica();
}

// Leptonica's buffers are released with its own free.
struct LeptFree {
  void operator()(l_uint8* data) const { lept().free_data(data); }
};

std::string megabytes(std::uint64_t bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", static_cast<double>(bytes) / (1024.0 * 1024.0));
  return text;
}

const l_uint8* bytes_of(std::string_view encoded) {
  return reinterpret_cast<const l_uint8*>(encoded.data());
}

std::uint32_t little_endian(std::string_view bytes, std::size_t at, std::size_t width) {
  std::uint32_t value = 0;
  for (std::size_t k = 0; k < width; ++k) {
    value |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + k])) << (8 * k);
  }
  return value;
}

// Leptonica reads a BMP's or a GIF's "header" by decoding the whole image,
// which is what the limits are there to prevent: their sizes are read here
// from the fixed fields instead.
std::optional<ImageHeader> bmp_or_gif_header(std::string_view encoded) {
  if (encoded.starts_with("GIF87a") || encoded.starts_with("GIF89a")) {
    return ImageHeader{static_cast<int>(little_endian(encoded, 6, 2)),
                       static_cast<int>(little_endian(encoded, 8, 2))};
  }
  if (encoded.starts_with("BM") && encoded.size() >= 26) {
    const std::uint32_t info_size = little_endian(encoded, 14, 4);
    if (info_size == 12) {  // the old OS/2 header: 16-bit sizes
      return ImageHeader{static_cast<int>(little_endian(encoded, 18, 2)),
                         static_cast<int>(little_endian(encoded, 20, 2))};
    }
    const auto width = static_cast<std::int32_t>(little_endian(encoded, 18, 4));
    const auto height = static_cast<std::int32_t>(little_endian(encoded, 22, 4));
    // A negative height is a top-down bitmap.
    const std::int64_t rows = height < 0 ? -static_cast<std::int64_t>(height) : height;
    if (width <= 0 || rows <= 0 || rows > INT32_MAX) {
      return ImageHeader{};
    }
    return ImageHeader{width, static_cast<int>(rows)};
  }
  return std::nullopt;
}

std::uint32_t big_endian(std::string_view bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (std::size_t k = 0; k < 4; ++k) {
    value = (value << 8) | static_cast<unsigned char>(bytes[at + k]);
  }
  return value;
}

// libpng reports a broken file on standard error before Leptonica sees the
// failure. A PNG whose chunks do not add up to an IEND with every checksum
// right (a file cut short, a flipped bit) is refused here first, silently.
bool png_chunks_intact(std::string_view png) {
  std::size_t at = 8;  // after the signature
  while (png.size() - at >= 12) {
    const std::uint32_t length = big_endian(png, at);
    if (length > png.size() - at - 12) {
      return false;
    }
    const std::string_view type_and_data = png.substr(at + 4, 4 + std::size_t{length});
    const auto crc = ::crc32(0, reinterpret_cast<const Bytef*>(type_and_data.data()),
                             static_cast<uInt>(type_and_data.size()));
    if (crc != big_endian(png, at + 8 + length)) {
      return false;
    }
    if (type_and_data.starts_with("IEND")) {
      return true;
    }
    at += 12 + std::size_t{length};
  }
  return false;
}

Status check_pixels(int width, int height) {
  if (width <= 0 || height <= 0) {
    return fail(kNotAnImage);
  }
  const auto pixels = static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
  if (pixels > kMaxImagePixels) {
    return fail("图片过大：" + std::to_string(width) + "×" + std::to_string(height) +
                " 像素，上限 " + std::to_string(kMaxImagePixels / 10'000) + " 万像素");
  }
  return {};
}

// Every word of a 32-bit image whose red, green and blue are equal.
bool all_gray(Pix* pix) {
  const int width = lept().pix_get_width(pix);
  const int height = lept().pix_get_height(pix);
  const int wpl = lept().pix_get_wpl(pix);
  const l_uint32* row = lept().pix_get_data(pix);
  for (int y = 0; y < height; ++y, row += wpl) {
    for (int x = 0; x < width; ++x) {
      const l_uint32 word = row[x];
      const l_uint32 red = word >> 24;
      const l_uint32 green = (word >> 16) & 0xff;
      const l_uint32 blue = (word >> 8) & 0xff;
      if (red != green || green != blue) {
        return false;
      }
    }
  }
  return true;
}

// The decoded image in the canonical form (see decode_image).
Result<PixPtr> canonical(PixPtr pix) {
  if (lept().pix_get_colormap(pix.get()) != nullptr) {
    pix = adopt_pix(lept().pix_remove_colormap(pix.get(), REMOVE_CMAP_BASED_ON_SRC));
    if (!pix) {
      return fail(kNotAnImage);
    }
  }
  int depth = lept().pix_get_depth(pix.get());
  if (depth == 16) {
    pix = adopt_pix(lept().pix_convert_16_to_8(pix.get(), L_MS_BYTE));
  } else if (depth < 8) {
    // 1-bit images have black as 1: they become 0 (black) and 255 (white).
    pix = adopt_pix(lept().pix_convert_to_8(pix.get(), 0));
  } else if (depth == 24) {
    pix = adopt_pix(lept().pix_convert_to_32(pix.get()));
  }
  if (!pix) {
    return fail(kNotAnImage);
  }
  depth = lept().pix_get_depth(pix.get());
  if (depth == 32) {
    if (lept().pix_get_spp(pix.get()) == 4) {
      l_int32 opaque = 0;
      lept().pix_alpha_is_opaque(pix.get(), &opaque);
      if (opaque != 0) {
        lept().pix_set_spp(pix.get(), 3);
      }
    } else {
      lept().pix_set_spp(pix.get(), 3);
    }
    if (lept().pix_get_spp(pix.get()) == 3 && all_gray(pix.get())) {
      pix = adopt_pix(lept().pix_get_rgb_component(pix.get(), COLOR_RED));
      if (!pix) {
        return fail(kNotAnImage);
      }
    }
  } else if (depth != 8) {
    return fail(kNotAnImage);
  }
  // (pixSetResolution ignores zeros.)
  lept().pix_set_x_res(pix.get(), 0);
  lept().pix_set_y_res(pix.get(), 0);
  lept().pix_set_text(pix.get(), nullptr);
  lept().pix_set_input_format(pix.get(), IFF_UNKNOWN);
  return pix;
}

// The image scaled to exactly `width` × `height`, alpha scaled as a channel
// of its own (Leptonica's scalers drop it).
PixPtr scaled(Pix* pix, int width, int height) {
  PixPtr out = adopt_pix(lept().pix_scale_to_size(pix, width, height));
  if (!out || lept().pix_get_spp(pix) != 4) {
    return out;
  }
  PixPtr alpha = adopt_pix(lept().pix_get_rgb_component(pix, L_ALPHA_CHANNEL));
  PixPtr small_alpha =
      alpha ? adopt_pix(lept().pix_scale_to_size(alpha.get(), width, height)) : nullptr;
  if (!small_alpha) {
    return nullptr;
  }
  lept().pix_set_spp(out.get(), 4);
  lept().pix_set_rgb_component(out.get(), small_alpha.get(), L_ALPHA_CHANNEL);
  return out;
}

}  // namespace

Status check_encoded_size(std::uint64_t bytes) {
  if (bytes > kMaxImageEncodedBytes) {
    return fail("图片过大：" + megabytes(bytes) + " MiB，上限 " +
                std::to_string(kMaxImageEncodedBytes / (1024 * 1024)) + " MiB");
  }
  return {};
}

void PixDeleter::operator()(Pix* pix) const {
  if (library) {
    library->pix_destroy(&pix);
  }
}

PixPtr adopt_pix(Pix* pix) {
  if (pix == nullptr) {
    return PixPtr();
  }
  // An image exists only where the library is loaded, so the hold is there
  // to take.
  auto hold = hold_leptonica();
  return PixPtr(pix, PixDeleter{hold.ok() ? std::move(hold).value() : nullptr});
}

Result<ImageHeader> read_image_header(std::string_view encoded) {
  SHIYE_ASSIGN(const LeptonicaHold hold, hold_leptonica());
  SHIYE_TRY(check_encoded_size(encoded.size()));
  // The format is told by up to 12 leading bytes, which Leptonica reads
  // without a length; no image is that short.
  if (encoded.size() < 16) {
    return fail(kNotAnImage);
  }
  ImageHeader header;
  if (auto fixed = bmp_or_gif_header(encoded)) {
    header = *fixed;
  } else {
    l_int32 format = IFF_UNKNOWN;
    lept().find_file_format_buffer(bytes_of(encoded), &format);
    // Leptonica's own serialisation and the formats it cannot decode.
    if (format == IFF_UNKNOWN || format == IFF_SPIX || format == IFF_PS || format == IFF_LPDF) {
      return fail(kNotAnImage);
    }
    l_int32 width = 0;
    l_int32 height = 0;
    if (lept().pix_read_header_mem(bytes_of(encoded), encoded.size(), &format, &width, &height,
                                   nullptr, nullptr, nullptr) != 0) {
      return fail(kNotAnImage);
    }
    header = ImageHeader{width, height};
  }
  SHIYE_TRY(check_pixels(header.width, header.height));
  return header;
}

Result<PixPtr> decode_image(std::string_view encoded) {
  SHIYE_ASSIGN(const LeptonicaHold hold, hold_leptonica());
  SHIYE_ASSIGN(const ImageHeader header, read_image_header(encoded));
  if (encoded.starts_with("\x89PNG\r\n\x1a\n") && !png_chunks_intact(encoded)) {
    return fail(kCorrupt);
  }
  PixPtr pix = adopt_pix(lept().pix_read_mem(bytes_of(encoded), encoded.size()));
  if (!pix) {
    return fail(kCorrupt);
  }
  // A decoder that disagrees with its header (a GIF frame larger than its
  // screen) is held to the same limit.
  const int width = lept().pix_get_width(pix.get());
  const int height = lept().pix_get_height(pix.get());
  if (width != header.width || height != header.height) {
    SHIYE_TRY(check_pixels(width, height));
  }
  return canonical(std::move(pix));
}

Result<std::string> encode_png(Pix* pix) {
  SHIYE_ASSIGN(const LeptonicaHold hold, hold_leptonica());
  l_uint8* data = nullptr;
  std::size_t size = 0;
  const bool written = lept().pix_write_mem_png(&data, &size, pix, 0.0f) == 0;
  const std::unique_ptr<l_uint8, LeptFree> owned(data);
  if (!written || data == nullptr) {
    return fail("无法将图片编码为 PNG");
  }
  return std::string(reinterpret_cast<const char*>(data), size);
}

Result<PngImage> to_png(std::string_view encoded) {
  SHIYE_ASSIGN(const LeptonicaHold hold, hold_leptonica());
  SHIYE_ASSIGN(PixPtr pix, decode_image(encoded));
  SHIYE_ASSIGN(std::string png, encode_png(pix.get()));
  return PngImage{std::move(png), lept().pix_get_width(pix.get()),
                  lept().pix_get_height(pix.get())};
}

Result<std::string> make_thumbnail(std::string_view png) {
  SHIYE_ASSIGN(const LeptonicaHold hold, hold_leptonica());
  SHIYE_ASSIGN(PixPtr pix, decode_image(png));
  const int width = lept().pix_get_width(pix.get());
  const int height = lept().pix_get_height(pix.get());
  const int longer = std::max(width, height);
  if (longer <= kThumbnailSide) {
    return encode_png(pix.get());
  }
  const double scale = static_cast<double>(kThumbnailSide) / longer;
  const int small_width = std::max(1, static_cast<int>(std::lround(width * scale)));
  const int small_height = std::max(1, static_cast<int>(std::lround(height * scale)));
  PixPtr small = scaled(pix.get(), small_width, small_height);
  if (!small) {
    return fail("无法生成缩略图");
  }
  return encode_png(small.get());
}

}  // namespace shiye
