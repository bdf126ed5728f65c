#pragma once

#include <leptonica/allheaders.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "images/decoded_image.h"

// Small images made in the tests with Leptonica, and the odd byte-level
// look into what the code under test wrote.
namespace shiye::testing_images {

inline std::string bytes_from(l_uint8* data, std::size_t size) {
  std::string out(reinterpret_cast<const char*>(data), size);
  lept_free(data);
  return out;
}

// `pix` encoded in a Leptonica format (IFF_PNG, IFF_BMP, ...).
inline std::string encoded(Pix* pix, int format) {
  l_uint8* data = nullptr;
  std::size_t size = 0;
  if (pixWriteMem(&data, &size, pix, format) != 0 || data == nullptr) {
    return {};
  }
  return bytes_from(data, size);
}

inline std::string webp_lossless(Pix* pix) {
  l_uint8* data = nullptr;
  std::size_t size = 0;
  if (pixWriteMemWebP(&data, &size, pix, 100, 1) != 0 || data == nullptr) {
    return {};
  }
  return bytes_from(data, size);
}

inline std::string jpeg(Pix* pix, int quality = 90) {
  l_uint8* data = nullptr;
  std::size_t size = 0;
  if (pixWriteMemJpeg(&data, &size, pix, quality, 0) != 0 || data == nullptr) {
    return {};
  }
  return bytes_from(data, size);
}

inline l_uint32 rgb(int r, int g, int b, int a = 255) {
  l_uint32 word = 0;
  composeRGBAPixel(r, g, b, a, &word);
  return word;
}

// A 32-bit RGB image of blocks in eight colours (few enough for a GIF to
// hold them exactly).
inline PixPtr colour_blocks(int width, int height) {
  PixPtr pix = adopt_pix(pixCreate(width, height, 32));
  const l_uint32 colours[] = {rgb(255, 0, 0),     rgb(0, 128, 0),    rgb(0, 0, 255),
                              rgb(255, 255, 255), rgb(0, 0, 0),      rgb(250, 200, 10),
                              rgb(30, 140, 220),  rgb(128, 128, 128)};
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      pixSetPixel(pix.get(), x, y, colours[(x / 5 + y / 3) % 8]);
    }
  }
  return pix;
}

// An 8-bit gray ramp.
inline PixPtr gray_ramp(int width, int height) {
  PixPtr pix = adopt_pix(pixCreate(width, height, 8));
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      pixSetPixel(pix.get(), x, y, static_cast<l_uint32>((x * 7 + y * 3) % 256));
    }
  }
  return pix;
}

inline PixPtr decoded(std::string_view bytes) {
  return adopt_pix(pixReadMem(reinterpret_cast<const l_uint8*>(bytes.data()), bytes.size()));
}

// The colour type byte of a PNG's header (0 gray, 2 RGB, 3 palette, 6 RGBA).
inline int png_colour_type(std::string_view png) {
  return png.size() > 25 ? static_cast<unsigned char>(png[25]) : -1;
}

inline void put_be32(std::string& bytes, std::size_t at, std::uint32_t value) {
  for (int k = 0; k < 4; ++k) {
    bytes[at + k] = static_cast<char>((value >> (24 - 8 * k)) & 0xff);
  }
}
inline void put_be16(std::string& bytes, std::size_t at, std::uint32_t value) {
  bytes[at] = static_cast<char>((value >> 8) & 0xff);
  bytes[at + 1] = static_cast<char>(value & 0xff);
}
inline void put_le32(std::string& bytes, std::size_t at, std::uint32_t value) {
  for (int k = 0; k < 4; ++k) {
    bytes[at + k] = static_cast<char>((value >> (8 * k)) & 0xff);
  }
}
inline void put_le16(std::string& bytes, std::size_t at, std::uint32_t value) {
  bytes[at] = static_cast<char>(value & 0xff);
  bytes[at + 1] = static_cast<char>((value >> 8) & 0xff);
}

}  // namespace shiye::testing_images
