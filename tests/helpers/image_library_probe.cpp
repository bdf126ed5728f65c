// Library helper for the image tests: files an image the way the tray does
// (decoded, made PNG, given a thumbnail) in a process that, like the tray,
// does not link Leptonica, and checks that the library is mapped only while
// something holds it and loads again when needed.
//
//   image_library_probe IMAGE
//
// Exits 0 when it is so, 1 with a line on standard error saying what was
// found instead, 2 when the image cannot be read or filed.

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "images/decoded_image.h"
#include "images/pixels.h"

namespace {

bool leptonica_mapped() {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    if (line.find("/liblept.so") != std::string::npos) {
      return true;
    }
  }
  return false;
}

bool expect_mapped(const char* when, bool expected) {
  if (leptonica_mapped() == expected) {
    return true;
  }
  std::fprintf(stderr, "%s: Leptonica is %s\n", when, expected ? "not mapped" : "still mapped");
  return false;
}

bool file_once(const std::string& bytes) {
  const auto png = shiye::to_png(bytes);
  if (!png.ok()) {
    std::fprintf(stderr, "to_png: %s\n", png.error().c_str());
    return false;
  }
  const auto thumbnail = shiye::make_thumbnail(png->png);
  if (!thumbnail.ok()) {
    std::fprintf(stderr, "make_thumbnail: %s\n", thumbnail.error().c_str());
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: image_library_probe IMAGE\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  bool as_expected = expect_mapped("before the first image", false);
  {
    auto pix = shiye::decode_image(bytes);
    if (!pix.ok()) {
      std::fprintf(stderr, "decode_image: %s\n", pix.error().c_str());
      return 2;
    }
    // Only the decoded image holds the library now.
    as_expected = expect_mapped("while a decoded image exists", true) && as_expected;
  }
  as_expected = expect_mapped("once the decoded image is gone", false) && as_expected;
  for (int round = 0; round < 2; ++round) {
    if (!file_once(bytes)) {
      return 2;
    }
    as_expected = expect_mapped("after filing an image", false) && as_expected;
  }
  return as_expected ? 0 : 1;
}
