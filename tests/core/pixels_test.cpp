/*
 * Feeds image bytes made in memory to read_image_header, to_png and make_thumbnail, and judges the
 * results by size, error text and PNG colour type or by decoding them again. Some inputs are
 * patched after encoding, so that the header claims a false size or the data is damaged. The size
 * limits have to be judged from the header, before any pixels are decoded, and to_png must then
 * fail with the same text as the header reader. For lossless input to_png is held to be a
 * canonical form: equal pixels must give equal bytes, whatever file they came in.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "image_support.h"
#include "images/leptonica_library.h"
#include "images/pixels.h"
#include "journal_support.h"

namespace shiye {
namespace {

using namespace testing_images;

// Expected where not even a header can be read. Damage behind a readable header has another
// wording, which BrokenPngIsRefusedWithoutWordsOnStandardError checks.
const std::string kNotAnImage = "不是图片：无法读取图片格式";

// Where each format keeps its size, so a small real image can be made to
// claim another one without any pixels to back it.
struct SizePatch {
  const char* name;
  std::function<std::string()> make;
  // Takes width before height, whatever order the format stores them in, and overwrites the fields
  // in place.
  std::function<void(std::string&, std::uint32_t, std::uint32_t)> claim;
};

std::vector<SizePatch> size_patches() {
  return {
      {"PNG", [] { return encoded(colour_blocks(16, 12).get(), IFF_PNG); },
       [](std::string& bytes, std::uint32_t w, std::uint32_t h) {
         // An 8-byte signature, a 4-byte chunk length and a 4-byte chunk type come first, so the
         // width starts at 16 and the height at 20.
         put_be32(bytes, 16, w);  // IHDR
         put_be32(bytes, 20, h);
       }},
      {"GIF", [] { return encoded(colour_blocks(16, 12).get(), IFF_GIF); },
       [](std::string& bytes, std::uint32_t w, std::uint32_t h) {
         // The fields follow the 6-byte signature and are 16 bits wide, so a claimed side can be
         // at most 65535.
         put_le16(bytes, 6, w);  // logical screen
         put_le16(bytes, 8, h);
       }},
      {"BMP", [] { return encoded(colour_blocks(16, 12).get(), IFF_BMP); },
       [](std::string& bytes, std::uint32_t w, std::uint32_t h) {
         // The 14-byte file header and the 4-byte size of the info header put the width at 18.
         put_le32(bytes, 18, w);  // BITMAPINFOHEADER
         put_le32(bytes, 22, h);
       }},
      {"JPEG", [] { return jpeg(colour_blocks(16, 12).get()); },
       [](std::string& bytes, std::uint32_t w, std::uint32_t h) {
         const std::size_t sof = bytes.find("\xFF\xC0");  // baseline frame header
         // A failed assertion leaves only this lambda; the calling test goes on with the unpatched
         // size and then fails on its own check.
         ASSERT_NE(sof, std::string::npos);
         // The marker, the segment length (2 bytes each) and the precision byte precede the
         // height, which JPEG stores before the width.
         put_be16(bytes, sof + 5, h);
         put_be16(bytes, sof + 7, w);
       }},
  };
}

// The library loaded on first use is the one this test program links: the
// images made here and the ones the code under test makes are one kind.
TEST(PixelsTest, LibraryLoadedOnFirstUseIsTheLinkedOne) {
  const auto library = hold_leptonica();
  ASSERT_TRUE(library.ok()) << library.error();
  EXPECT_EQ((*library)->pix_read_mem, &pixReadMem);
  EXPECT_EQ((*library)->pix_destroy, &pixDestroy);
  EXPECT_EQ((*library)->free_data, &lept_free);
  // `library` still holds the first load here, so a second hold has to return the same object.
  EXPECT_EQ(hold_leptonica().value(), *library);
}

// The tray does not link Leptonica: it is mapped while an image or a call
// holds it, closed when the last hold goes, and loaded again for the next.
TEST(PixelsTest, LibraryIsClosedWhenNothingHoldsIt) {
  // This needs a process of its own: the test program links Leptonica, so the library stays mapped
  // here whatever the holds do.
  const int status = testing::run_program(
      {SHIYE_IMAGE_LIBRARY_PROBE, std::string(SHIYE_IMAGE_FIXTURES) + "/latin_16.png"});
  ASSERT_TRUE(WIFEXITED(status)) << "wait status " << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(PixelsTest, HeaderGivesTheSizeOfEveryFormat) {
  // The sides differ and neither is a multiple of 8, so swapped fields or a JPEG size rounded up
  // to whole blocks (37 to 40) would show.
  const PixPtr pix = colour_blocks(37, 21);
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"PNG", encoded(pix.get(), IFF_PNG)},
      {"BMP", encoded(pix.get(), IFF_BMP)},
      {"JPEG", jpeg(pix.get())},
      {"GIF", encoded(pix.get(), IFF_GIF)},
      {"TIFF", encoded(pix.get(), IFF_TIFF_ZIP)},
      {"WebP", webp_lossless(pix.get())},
      {"PNM", encoded(pix.get(), IFF_PNM)},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(c.bytes.empty()) << c.name;
    const Result<ImageHeader> header = read_image_header(c.bytes);
    ASSERT_TRUE(header.ok()) << c.name << ": " << header.error();
    EXPECT_EQ(header->width, 37) << c.name;
    EXPECT_EQ(header->height, 21) << c.name;
  }
}

TEST(PixelsTest, HeaderOverThePixelLimitIsRefusedBeforeDecoding) {
  for (const SizePatch& format : size_patches()) {
    std::string bytes = format.make();
    // 10000 × 10000: the pixels are not there, so had the image been decoded
    // the error would be a corrupt image, not its size.
    format.claim(bytes, 10000, 10000);
    const Result<ImageHeader> header = read_image_header(bytes);
    ASSERT_FALSE(header.ok()) << format.name;
    EXPECT_EQ(header.error(), "图片过大：10000×10000 像素，上限 6400 万像素") << format.name;
    const Result<PngImage> png = to_png(bytes);
    ASSERT_FALSE(png.ok()) << format.name;
    // Equal text shows that the conversion stopped at the size check and did not get as far as the
    // missing pixels.
    EXPECT_EQ(png.error(), header.error()) << format.name;
    EXPECT_FALSE(make_thumbnail(bytes).ok()) << format.name;
  }
}

TEST(PixelsTest, PixelLimitIsInclusive) {
  std::string bytes = encoded(colour_blocks(16, 12).get(), IFF_PNG);
  put_be32(bytes, 16, 8000);
  put_be32(bytes, 20, 8000);  // exactly 64 000 000 pixels
  const Result<ImageHeader> at_limit = read_image_header(bytes);
  ASSERT_TRUE(at_limit.ok()) << at_limit.error();
  EXPECT_EQ(at_limit->width, 8000);
  // One more row makes 8000 × 8001 = 64 008 000 pixels, the smallest step over the limit at this
  // width.
  put_be32(bytes, 20, 8001);
  EXPECT_FALSE(read_image_header(bytes).ok());
}

TEST(PixelsTest, EncodedSizeOverTheLimitIsRefused) {
  std::string bytes = encoded(colour_blocks(16, 12).get(), IFF_PNG);
  // Zeros after a complete PNG leave its header readable, so only the byte count can cause the
  // refusal. One byte too many still prints as 32.0 MiB, because the message rounds to one
  // decimal.
  bytes.resize(kMaxImageEncodedBytes + 1, '\0');
  const Result<ImageHeader> header = read_image_header(bytes);
  ASSERT_FALSE(header.ok());
  EXPECT_EQ(header.error(), "图片过大：32.0 MiB，上限 32 MiB");
}

TEST(PixelsTest, WhatIsNoImageIsRefusedWithOneWording) {
  const std::string png = encoded(colour_blocks(16, 12).get(), IFF_PNG);
  std::string zero_width = png;
  // Signature and chunk layout stay those of a PNG; a zero side alone must make it count as no
  // image.
  put_be32(zero_width, 16, 0);
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"text", "Meeting notes: ship the build on Friday\n"},
      {"PDF", "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n1 0 obj\n<< >>\nendobj\n"},
      {"PostScript", "%!PS-Adobe-3.0\n%%BoundingBox: 0 0 10 10\n"},
      {"PNG signature only", png.substr(0, 8)},
      {"zero width", zero_width},
      {"zeros", std::string(4096, '\0')},
  };
  for (const auto& c : cases) {
    const Result<ImageHeader> header = read_image_header(c.bytes);
    ASSERT_FALSE(header.ok()) << c.name;
    EXPECT_EQ(header.error(), kNotAnImage) << c.name;
    EXPECT_FALSE(to_png(c.bytes).ok()) << c.name;
  }
}

TEST(PixelsTest, BrokenPngIsRefusedWithoutWordsOnStandardError) {
  const std::string png = encoded(colour_blocks(64, 64).get(), IFF_PNG);
  std::string flipped = png;
  // IEND fills the last 12 bytes and the CRC of the chunk before it the 4 before those, so size -
  // 20 lands in the last four data bytes. XOR with a nonzero value is sure to change the byte.
  flipped[png.size() - 20] ^= 0x55;  // inside the pixel data
  std::string no_end = png;
  // IEND has no data: 4 bytes of length, 4 of type and 4 of CRC. All pixels are still there, yet
  // the file must be refused.
  no_end.resize(png.size() - 12);  // the IEND chunk gone
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"cut in half", png.substr(0, png.size() / 2)},
      {"a flipped byte", flipped},
      {"no end chunk", no_end},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(read_image_header(c.bytes).ok()) << c.name;  // the header is intact
    ::testing::internal::CaptureStderr();
    const Result<PngImage> out = to_png(c.bytes);
    // The capture has to end before the next ASSERT, which could leave the test with standard
    // error still redirected.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << c.name;
    ASSERT_FALSE(out.ok()) << c.name;
    EXPECT_EQ(out.error(), "图片已损坏：无法解码") << c.name;
  }
}

TEST(PixelsTest, SamePixelsInAnyLosslessFormatGiveTheSamePng) {
  const PixPtr pix = colour_blocks(40, 30);
  PixPtr with_metadata = adopt_pix(pixCopy(nullptr, pix.get()));
  pixSetResolution(with_metadata.get(), 144, 144);
  pixSetText(with_metadata.get(), "Screenshot from the design review");
  PixPtr with_opaque_alpha = adopt_pix(pixCopy(nullptr, pix.get()));
  // Four samples per pixel make the encoder write an alpha channel. With 255 everywhere it says
  // nothing, so to_png has to drop it to match the reference.
  pixSetSpp(with_opaque_alpha.get(), 4);
  pixSetComponentArbitrary(with_opaque_alpha.get(), L_ALPHA_CHANNEL, 255);
  // Like the GIF case, this is lossless only while the picture has at most 256 colours; more would
  // be quantised and the bytes would differ.
  PixPtr palette = adopt_pix(pixConvertRGBToColormap(pix.get(), 0));

  const Result<PngImage> reference = to_png(encoded(pix.get(), IFF_PNG));
  ASSERT_TRUE(reference.ok()) << reference.error();
  EXPECT_EQ(reference->width, 40);
  EXPECT_EQ(reference->height, 30);
  // Colour type 2 is RGB without alpha; the tests below expect 0 for gray and 6 for RGB with
  // alpha.
  EXPECT_EQ(png_colour_type(reference->png), 2);
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"PNG with resolution and text", encoded(with_metadata.get(), IFF_PNG)},
      {"PNG with opaque alpha", encoded(with_opaque_alpha.get(), IFF_PNG)},
      {"palette PNG", encoded(palette.get(), IFF_PNG)},
      {"BMP", encoded(pix.get(), IFF_BMP)},
      {"TIFF", encoded(pix.get(), IFF_TIFF_ZIP)},
      {"GIF", encoded(pix.get(), IFF_GIF)},
      {"lossless WebP", webp_lossless(pix.get())},
      {"the canonical PNG itself", reference->png},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(c.bytes.empty()) << c.name;
    const Result<PngImage> out = to_png(c.bytes);
    ASSERT_TRUE(out.ok()) << c.name << ": " << out.error();
    // Compared as a bool, so that a mismatch does not print two binary files.
    EXPECT_TRUE(out->png == reference->png) << c.name;
  }
}

TEST(PixelsTest, GrayPixelsAreKeptAsGrayWhateverTheirEncoding) {
  const PixPtr gray = gray_ramp(50, 20);
  // Red, green and blue are equal in every pixel here, which is what must bring the result back to
  // gray.
  const PixPtr as_rgb = adopt_pix(pixConvertTo32(gray.get()));
  const Result<PngImage> reference = to_png(encoded(gray.get(), IFF_PNG));
  ASSERT_TRUE(reference.ok()) << reference.error();
  EXPECT_EQ(png_colour_type(reference->png), 0);
  for (const std::string& bytes : {encoded(as_rgb.get(), IFF_PNG), encoded(as_rgb.get(), IFF_BMP),
                                   encoded(gray.get(), IFF_BMP)}) {
    const Result<PngImage> out = to_png(bytes);
    ASSERT_TRUE(out.ok()) << out.error();
    EXPECT_TRUE(out->png == reference->png);
  }
}

TEST(PixelsTest, BilevelImagesBecomeGrayWithBlackKeptBlack) {
  PixPtr bilevel = adopt_pix(pixCreate(16, 8, 1));  // Leptonica's 1 is black
  pixSetPixel(bilevel.get(), 3, 2, 1);
  for (const auto& [name, bytes] : {std::pair{"PNG", encoded(bilevel.get(), IFF_PNG)},
                                    std::pair{"BMP", encoded(bilevel.get(), IFF_BMP)},
                                    std::pair{"TIFF G4", encoded(bilevel.get(), IFF_TIFF_G4)}}) {
    const Result<PngImage> out = to_png(bytes);
    ASSERT_TRUE(out.ok()) << name << ": " << out.error();
    EXPECT_EQ(png_colour_type(out->png), 0) << name;
    const PixPtr back = decoded(out->png);
    ASSERT_TRUE(back) << name;
    EXPECT_EQ(pixGetDepth(back.get()), 8) << name;
    // Both start at values the checks below reject, so a read that left them untouched could not
    // pass.
    l_uint32 ink = 1;
    l_uint32 paper = 0;
    pixGetPixel(back.get(), 3, 2, &ink);
    pixGetPixel(back.get(), 0, 0, &paper);
    EXPECT_EQ(ink, 0u) << name;
    EXPECT_EQ(paper, 255u) << name;
  }
}

TEST(PixelsTest, TransparencyIsKept) {
  PixPtr pix = adopt_pix(pixConvertTo32(gray_ramp(20, 20).get()));
  pixSetSpp(pix.get(), 4);
  // The fill must come before the two pixels below, or it would overwrite their alpha of 0 and 128
  // with 255.
  pixSetComponentArbitrary(pix.get(), L_ALPHA_CHANNEL, 255);
  pixSetPixel(pix.get(), 3, 4, rgb(10, 20, 30, 0));
  pixSetPixel(pix.get(), 5, 6, rgb(200, 100, 50, 128));
  const Result<PngImage> out = to_png(encoded(pix.get(), IFF_PNG));
  ASSERT_TRUE(out.ok()) << out.error();
  EXPECT_EQ(png_colour_type(out->png), 6);
  const PixPtr back = decoded(out->png);
  ASSERT_TRUE(back);
  l_uint32 word = 0;
  pixGetPixel(back.get(), 5, 6, &word);
  // An exact match also rules out premultiplied colours: at alpha 128 the red of 200 would have
  // come back as about 100.
  EXPECT_EQ(word, rgb(200, 100, 50, 128));
}

TEST(PixelsTest, JpegIsDecodedToItsPixels) {
  // JPEG is lossy, so only the size is compared. 33×17 is one past a multiple of 16 both ways, so
  // the padding of the last blocks must be cropped.
  const Result<PngImage> out = to_png(jpeg(colour_blocks(33, 17).get()));
  ASSERT_TRUE(out.ok()) << out.error();
  EXPECT_EQ(out->width, 33);
  EXPECT_EQ(out->height, 17);
  const Result<ImageHeader> header = read_image_header(out->png);
  ASSERT_TRUE(header.ok());
  EXPECT_EQ(header->width, 33);
}

TEST(PixelsTest, ThumbnailKeepsTheAspectWithinTheSide) {
  const struct {
    int width, height;
    // The longer side becomes 256 and the other is rounded, but never below 1: 900 × 300 scales
    // 300 to 85.3, so 85; 257×10 gives 9.96, so 10; 5000×2 gives 0.1, so 1. Smaller images are not
    // enlarged.
    int thumb_width, thumb_height;
  } cases[] = {
      {1000, 500, 256, 128}, {300, 900, 85, 256}, {200, 100, 200, 100},
      {256, 256, 256, 256},  {257, 10, 256, 10},  {5000, 2, 256, 1},
  };
  for (const auto& c : cases) {
    // Converted first, so that a small image's thumbnail can be compared with its input byte for
    // byte.
    const std::string png = to_png(encoded(colour_blocks(c.width, c.height).get(), IFF_PNG))->png;
    const Result<std::string> thumb = make_thumbnail(png);
    ASSERT_TRUE(thumb.ok()) << c.width << "×" << c.height << ": " << thumb.error();
    const Result<ImageHeader> header = read_image_header(*thumb);
    ASSERT_TRUE(header.ok());
    EXPECT_EQ(header->width, c.thumb_width) << c.width << "×" << c.height;
    EXPECT_EQ(header->height, c.thumb_height) << c.width << "×" << c.height;
    EXPECT_EQ(thumb->substr(0, 8), "\x89PNG\r\n\x1a\n");
    if (std::max(c.width, c.height) <= kThumbnailSide) {
      EXPECT_TRUE(*thumb == png) << "a small image is its own thumbnail";
    }
  }
}

TEST(PixelsTest, ThumbnailAveragesWhatItShrinks) {
  // One-pixel black and white stripes: sampling every fourth pixel would give
  // a plain black or white thumbnail; averaging gives an even mid-gray.
  PixPtr stripes = adopt_pix(pixCreate(1024, 512, 8));
  for (int y = 0; y < 512; ++y) {
    for (int x = 0; x < 1024; ++x) {
      pixSetPixel(stripes.get(), x, y, x % 2 == 0 ? 0 : 255);
    }
  }
  const Result<std::string> thumb = make_thumbnail(encoded(stripes.get(), IFF_PNG));
  ASSERT_TRUE(thumb.ok()) << thumb.error();
  const PixPtr small = decoded(*thumb);
  ASSERT_TRUE(small);
  ASSERT_EQ(pixGetWidth(small.get()), 256);
  for (const auto& [x, y] : {std::pair{10, 10}, std::pair{128, 64}, std::pair{200, 100}}) {
    l_uint32 value = 0;
    pixGetPixel(small.get(), x, y, &value);
    // Shrinking 1024 to 256 puts two black and two white columns into each pixel, a mean of 127.5;
    // the tolerance accepts 104 to 152.
    EXPECT_NEAR(static_cast<int>(value), 128, 24) << x << "," << y;
  }
}

TEST(PixelsTest, ThumbnailKeepsTransparency) {
  PixPtr pix = adopt_pix(pixConvertTo32(gray_ramp(600, 300).get()));
  pixSetSpp(pix.get(), 4);
  pixSetComponentArbitrary(pix.get(), L_ALPHA_CHANNEL, 255);
  for (int y = 0; y < 300; ++y) {
    for (int x = 0; x < 300; ++x) {
      pixSetPixel(pix.get(), x, y, rgb(0, 0, 0, 0));  // the left half see-through
    }
  }
  const Result<std::string> thumb = make_thumbnail(encoded(pix.get(), IFF_PNG));
  ASSERT_TRUE(thumb.ok()) << thumb.error();
  EXPECT_EQ(png_colour_type(*thumb), 6);
  const PixPtr small = decoded(*thumb);
  ASSERT_TRUE(small);
  l_uint32 left = 0;
  l_uint32 right = 0;
  // At 256×128 the edge between the halves falls at x = 128, so 20 and 230 are well clear of any
  // blending there.
  pixGetPixel(small.get(), 20, 60, &left);
  pixGetPixel(small.get(), 230, 60, &right);
  // Leptonica keeps alpha in the lowest byte of a 32-bit pixel.
  EXPECT_EQ(left & 0xff, 0u);
  EXPECT_EQ(right & 0xff, 255u);
}

}  // namespace
}  // namespace shiye
