#include "images/leptonica_library.h"

#include <dlfcn.h>

#include <string>

#include "util/logging.h"
#include "util/text.h"

namespace shiye {
namespace {

// The soname of the Leptonica the build was made against (its headers).
constexpr const char* kSoname = "liblept.so.5";

template <typename Fn>
void resolve(void* handle, const char* name, Fn& out, std::string& missing) {
  out = reinterpret_cast<Fn>(::dlsym(handle, name));
  if (out == nullptr && missing.empty()) {
    missing = name;
  }
}

// Leptonica's messages go to the debug log instead of standard error.
void drop_message(const char* message) {
  log_lib()->debug("leptonica: {}", trim(message));
}

Result<const LeptonicaLibrary*> load() {
  void* handle = ::dlopen(kSoname, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = ::dlerror();
    return fail(std::string("无法加载图片库 ") + kSoname + "：" + (why != nullptr ? why : kSoname));
  }
  static LeptonicaLibrary lib;
  std::string missing;
  resolve(handle, "pixReadMem", lib.pix_read_mem, missing);
  resolve(handle, "pixReadHeaderMem", lib.pix_read_header_mem, missing);
  resolve(handle, "findFileFormatBuffer", lib.find_file_format_buffer, missing);
  resolve(handle, "pixWriteMemPng", lib.pix_write_mem_png, missing);
  resolve(handle, "pixDestroy", lib.pix_destroy, missing);
  resolve(handle, "pixGetWidth", lib.pix_get_width, missing);
  resolve(handle, "pixGetHeight", lib.pix_get_height, missing);
  resolve(handle, "pixGetDepth", lib.pix_get_depth, missing);
  resolve(handle, "pixGetSpp", lib.pix_get_spp, missing);
  resolve(handle, "pixSetSpp", lib.pix_set_spp, missing);
  resolve(handle, "pixGetWpl", lib.pix_get_wpl, missing);
  resolve(handle, "pixGetData", lib.pix_get_data, missing);
  resolve(handle, "pixGetColormap", lib.pix_get_colormap, missing);
  resolve(handle, "pixSetXRes", lib.pix_set_x_res, missing);
  resolve(handle, "pixSetYRes", lib.pix_set_y_res, missing);
  resolve(handle, "pixSetText", lib.pix_set_text, missing);
  resolve(handle, "pixSetInputFormat", lib.pix_set_input_format, missing);
  resolve(handle, "pixRemoveColormap", lib.pix_remove_colormap, missing);
  resolve(handle, "pixConvertTo8", lib.pix_convert_to_8, missing);
  resolve(handle, "pixConvertTo32", lib.pix_convert_to_32, missing);
  resolve(handle, "pixConvert16To8", lib.pix_convert_16_to_8, missing);
  resolve(handle, "pixScaleToSize", lib.pix_scale_to_size, missing);
  resolve(handle, "pixGetRGBComponent", lib.pix_get_rgb_component, missing);
  resolve(handle, "pixSetRGBComponent", lib.pix_set_rgb_component, missing);
  resolve(handle, "pixAlphaIsOpaque", lib.pix_alpha_is_opaque, missing);
  resolve(handle, "lept_free", lib.free_data, missing);
  resolve(handle, "leptSetStderrHandler", lib.lept_set_stderr_handler, missing);
  if (!missing.empty()) {
    return fail(std::string("图片库 ") + kSoname + " 缺少函数 " + missing + "（版本过旧）");
  }
  lib.lept_set_stderr_handler(drop_message);
  return &lib;  // the handle stays open: the functions are used until exit
}

}  // namespace

Result<const LeptonicaLibrary*> leptonica_library() {
  static const Result<const LeptonicaLibrary*> loaded = load();
  return loaded;
}

}  // namespace shiye
