#include "images/leptonica_library.h"

#include <dlfcn.h>

#include <mutex>
#include <string>

#include "util/logging.h"
#include "util/shared_library.h"
#include "util/text.h"

namespace shiye {
namespace {

// The soname of the Leptonica the build was made against (its headers).
constexpr const char* kSoname = "liblept.so.5";

// Leptonica's messages go to the debug log instead of standard error.
void drop_message(const char* message) {
  log_lib()->debug("leptonica: {}", trim(message));
}

// Written only while nothing holds the library, under the loader's lock, so
// a holder reads it without one.
LeptonicaLibrary functions;

struct Loaded {
  void* handle = nullptr;
  ~Loaded() { ::dlclose(handle); }
};

Result<std::shared_ptr<Loaded>> load() {
  SHIYE_ASSIGN(void* handle,
               open_shared_library(kSoname, std::string("无法加载图片库 ") + kSoname + "："));
  auto loaded = std::make_shared<Loaded>();
  loaded->handle = handle;
  LeptonicaLibrary& lib = functions;
  std::string missing;
  resolve_symbol(handle, "pixReadMem", lib.pix_read_mem, missing);
  resolve_symbol(handle, "pixReadHeaderMem", lib.pix_read_header_mem, missing);
  resolve_symbol(handle, "findFileFormatBuffer", lib.find_file_format_buffer, missing);
  resolve_symbol(handle, "pixWriteMemPng", lib.pix_write_mem_png, missing);
  resolve_symbol(handle, "pixDestroy", lib.pix_destroy, missing);
  resolve_symbol(handle, "pixGetWidth", lib.pix_get_width, missing);
  resolve_symbol(handle, "pixGetHeight", lib.pix_get_height, missing);
  resolve_symbol(handle, "pixGetDepth", lib.pix_get_depth, missing);
  resolve_symbol(handle, "pixGetSpp", lib.pix_get_spp, missing);
  resolve_symbol(handle, "pixSetSpp", lib.pix_set_spp, missing);
  resolve_symbol(handle, "pixGetWpl", lib.pix_get_wpl, missing);
  resolve_symbol(handle, "pixGetData", lib.pix_get_data, missing);
  resolve_symbol(handle, "pixGetColormap", lib.pix_get_colormap, missing);
  resolve_symbol(handle, "pixSetXRes", lib.pix_set_x_res, missing);
  resolve_symbol(handle, "pixSetYRes", lib.pix_set_y_res, missing);
  resolve_symbol(handle, "pixSetText", lib.pix_set_text, missing);
  resolve_symbol(handle, "pixSetInputFormat", lib.pix_set_input_format, missing);
  resolve_symbol(handle, "pixRemoveColormap", lib.pix_remove_colormap, missing);
  resolve_symbol(handle, "pixConvertTo8", lib.pix_convert_to_8, missing);
  resolve_symbol(handle, "pixConvertTo32", lib.pix_convert_to_32, missing);
  resolve_symbol(handle, "pixConvert16To8", lib.pix_convert_16_to_8, missing);
  resolve_symbol(handle, "pixScaleToSize", lib.pix_scale_to_size, missing);
  resolve_symbol(handle, "pixGetRGBComponent", lib.pix_get_rgb_component, missing);
  resolve_symbol(handle, "pixSetRGBComponent", lib.pix_set_rgb_component, missing);
  resolve_symbol(handle, "pixAlphaIsOpaque", lib.pix_alpha_is_opaque, missing);
  resolve_symbol(handle, "lept_free", lib.free_data, missing);
  resolve_symbol(handle, "leptSetStderrHandler", lib.lept_set_stderr_handler, missing);
  if (!missing.empty()) {
    return fail(std::string("图片库 ") + kSoname + " 缺少函数 " + missing + "（版本过旧）");
  }
  lib.lept_set_stderr_handler(drop_message);
  return loaded;
}

}  // namespace

Result<LeptonicaHold> hold_leptonica() {
  static std::mutex mutex;
  static std::weak_ptr<Loaded> current;
  std::lock_guard lock(mutex);
  std::shared_ptr<Loaded> loaded = current.lock();
  if (!loaded) {
    // The last hold may be closing the old handle on another thread right
    // now; dlopen and dlclose count, so the library is then simply kept.
    SHIYE_ASSIGN(loaded, load());
    current = loaded;
  }
  return LeptonicaHold(std::move(loaded), &functions);
}

const LeptonicaLibrary& held_leptonica() {
  return functions;
}

}  // namespace shiye
