#include "images/text_recognizer.h"

#include <dlfcn.h>
#include <leptonica/allheaders.h>
#include <tesseract/baseapi.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <mutex>
#include <system_error>
#include <vector>

#include "images/decoded_image.h"
#include "images/pixels.h"
#include "images/recognized_text.h"
#include "util/heap.h"
#include "util/logging.h"

namespace shiye {
namespace {

constexpr const char* kLanguages = "eng+chi_sim";
// Screens are read as if printed at this resolution: it only steers the
// engine's size heuristics, and without one it warns on every image.
constexpr int kResolution = 300;
// Components of text are scaled up until their median height is about this
// many pixels: small UI text (12–16 px) is read far better at two or three
// times its size.
constexpr int kTargetComponentHeight = 20;
constexpr int kMaxScale = 4;
// The scaled image stays under this many pixels (a 1920×1080 screen of small
// text may be scaled 3×).
constexpr std::uint64_t kMaxScaledPixels = 24'000'000;

// Init reads and writes the engine's global parameters (the debug file
// among them): one thread at a time.
std::mutex& init_mutex() {
  static std::mutex mutex;
  return mutex;
}

Result<std::string> read_file(const std::filesystem::path& file) {
  std::error_code error;
  const auto size = std::filesystem::file_size(file, error);
  if (error) {
    return fail("无法读取图片文件：" + error.message());
  }
  // Checked before reading: a huge file is not read into memory.
  SHIYE_TRY(check_encoded_size(size));
  std::ifstream in(file, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!in && !in.eof()) {
    return fail("无法读取图片文件");
  }
  return bytes;
}

// The median height of the dark connected components of a gray image with
// dark text on a light ground, leaving out specks and rules; 0 when there
// are none.
int median_component_height(Pix* gray) {
  PixPtr binary = adopt_pix(pixThresholdToBinary(gray, 128));
  if (!binary) {
    return 0;
  }
  Boxa* boxes = pixConnCompBB(binary.get(), 8);
  if (boxes == nullptr) {
    return 0;
  }
  std::vector<int> heights;
  const int count = boxaGetCount(boxes);
  heights.reserve(static_cast<std::size_t>(count));
  for (int k = 0; k < count; ++k) {
    l_int32 x = 0;
    l_int32 y = 0;
    l_int32 w = 0;
    l_int32 h = 0;
    boxaGetBoxGeometry(boxes, k, &x, &y, &w, &h);
    if (h >= 3 && h <= 200 && w <= 4 * h) {
      heights.push_back(h);
    }
  }
  boxaDestroy(&boxes);
  if (heights.empty()) {
    return 0;
  }
  const auto middle = heights.begin() + static_cast<std::ptrdiff_t>(heights.size() / 2);
  std::nth_element(heights.begin(), middle, heights.end());
  return *middle;
}

// The image as the engine reads it best: gray, dark text on a light ground,
// small text scaled up.
Result<PixPtr> prepared(Pix* image) {
  PixPtr gray;
  if (pixGetDepth(image) == 32) {
    PixPtr flat = pixGetSpp(image) == 4 ? adopt_pix(pixAlphaBlendUniform(image, 0xffffff00))
                                        : adopt_pix(pixClone(image));
    if (flat) {
      gray = adopt_pix(pixConvertRGBToLuminance(flat.get()));
    }
  } else {
    gray = adopt_pix(pixClone(image));
  }
  if (!gray) {
    return fail("无法处理图片");
  }
  // A dark theme: the ground, the most of the picture, is dark.
  l_uint32 median = 255;
  pixGetRankValue(gray.get(), 1, 0.5f, &median);
  if (median < 128) {
    gray = adopt_pix(pixInvert(nullptr, gray.get()));
    if (!gray) {
      return fail("无法处理图片");
    }
  }
  const int height = median_component_height(gray.get());
  int scale = height > 0 ? (kTargetComponentHeight + height - 1) / height : 1;
  scale = std::clamp(scale, 1, kMaxScale);
  const auto pixels = static_cast<std::uint64_t>(pixGetWidth(gray.get())) *
                      static_cast<std::uint64_t>(pixGetHeight(gray.get()));
  while (scale > 1 && pixels * static_cast<std::uint64_t>(scale * scale) > kMaxScaledPixels) {
    --scale;
  }
  log_lib()->debug("文字识别：{}×{} 像素，文字部件中位高 {} 像素，放大 {} 倍",
                   pixGetWidth(gray.get()), pixGetHeight(gray.get()), height, scale);
  if (scale > 1) {
    const auto factor = static_cast<l_float32>(scale);
    gray = adopt_pix(pixScaleGrayLI(gray.get(), factor, factor));
    if (!gray) {
      return fail("无法处理图片");
    }
  }
  pixSetResolution(gray.get(), kResolution, kResolution);
  return gray;
}

// Tesseract's network runs its loops in OpenMP teams of up to ten threads,
// which on screenshots triples the processor time and saves no wall time;
// and the reader is meant to be one low-priority thread. With no active
// parallel level allowed on the calling thread every team is that thread
// alone. The setting is the thread's own, so other threads are untouched; a
// Tesseract built without OpenMP has no such function, and nothing to do.
void keep_engine_on_this_thread() {
  using SetLevels = void (*)(int);
  static const auto set_levels =
      reinterpret_cast<SetLevels>(::dlsym(RTLD_DEFAULT, "omp_set_max_active_levels"));
  if (set_levels != nullptr) {
    set_levels(0);
  }
}

struct TextDeleter {
  void operator()(char* text) const { delete[] text; }
};

}  // namespace

struct TextRecognizer::Engine {
  tesseract::TessBaseAPI api;
  ~Engine() { api.End(); }
};

TextRecognizer::TextRecognizer() = default;
TextRecognizer::~TextRecognizer() = default;

bool TextRecognizer::loaded() const {
  return engine_ != nullptr;
}

void TextRecognizer::release() {
  if (!engine_) {
    return;
  }
  engine_.reset();
  // The engine frees tens of megabytes in many blocks; the point of
  // releasing is to give them back.
  give_back_free_heap();
}

Result<std::string> TextRecognizer::recognize(const std::filesystem::path& image_file) {
  SHIYE_ASSIGN(const std::string bytes, read_file(image_file));
  SHIYE_ASSIGN(PixPtr image, decode_image(bytes));
  SHIYE_ASSIGN(PixPtr page, prepared(image.get()));
  image.reset();

  if (!engine_) {
    auto engine = std::make_unique<Engine>();
    // The engine's messages ("Estimating resolution", missing data files) go
    // nowhere: the caller reports failures from the return value.
    const std::vector<std::string> names = {"debug_file"};
    const std::vector<std::string> values = {"/dev/null"};
    int status = 0;
    {
      const std::lock_guard lock(init_mutex());
      // No data path: TESSDATA_PREFIX, else the directory the library was
      // built with.
      status = engine->api.Init(nullptr, kLanguages, tesseract::OEM_LSTM_ONLY, nullptr, 0, &names,
                                &values, false);
    }
    if (status != 0) {
      return fail(std::string("无法加载文字识别引擎：缺少 ") + kLanguages +
                  " 语言数据（可用 TESSDATA_PREFIX 指定 tessdata 目录）");
    }
    engine->api.SetPageSegMode(tesseract::PSM_AUTO);
    engine_ = std::move(engine);
  }

  keep_engine_on_this_thread();
  tesseract::TessBaseAPI& api = engine_->api;
  api.SetImage(page.get());
  api.SetSourceResolution(kResolution);
  const std::unique_ptr<char[], TextDeleter> text(api.GetUTF8Text());
  api.Clear();
  if (!text) {
    return fail("文字识别失败");
  }
  return tidy_recognized_text(text.get());
}

}  // namespace shiye
