#pragma once

#include <leptonica/allheaders.h>

#include <memory>

#include "util/result.h"

namespace shiye {

// Leptonica's functions the image pipeline calls. The library is loaded when
// the first image is decoded, not when the app starts: with it come the
// codecs and the runtime it depends on (libtiff, libopenjp2, libwebp, libgif,
// libgomp and more), which a tray process that never sees a copied image has
// no use for.
struct LeptonicaLibrary {
  decltype(&pixReadMem) pix_read_mem;
  decltype(&pixReadHeaderMem) pix_read_header_mem;
  decltype(&findFileFormatBuffer) find_file_format_buffer;
  decltype(&pixWriteMemPng) pix_write_mem_png;
  decltype(&pixDestroy) pix_destroy;
  decltype(&pixGetWidth) pix_get_width;
  decltype(&pixGetHeight) pix_get_height;
  decltype(&pixGetDepth) pix_get_depth;
  decltype(&pixGetSpp) pix_get_spp;
  decltype(&pixSetSpp) pix_set_spp;
  decltype(&pixGetWpl) pix_get_wpl;
  decltype(&pixGetData) pix_get_data;
  decltype(&pixGetColormap) pix_get_colormap;
  decltype(&pixSetXRes) pix_set_x_res;
  decltype(&pixSetYRes) pix_set_y_res;
  decltype(&pixSetText) pix_set_text;
  decltype(&pixSetInputFormat) pix_set_input_format;
  decltype(&pixRemoveColormap) pix_remove_colormap;
  decltype(&pixConvertTo8) pix_convert_to_8;
  decltype(&pixConvertTo32) pix_convert_to_32;
  decltype(&pixConvert16To8) pix_convert_16_to_8;
  decltype(&pixScaleToSize) pix_scale_to_size;
  decltype(&pixGetRGBComponent) pix_get_rgb_component;
  decltype(&pixSetRGBComponent) pix_set_rgb_component;
  decltype(&pixAlphaIsOpaque) pix_alpha_is_opaque;
  decltype(&lept_free) free_data;
  decltype(&leptSetStderrHandler) lept_set_stderr_handler;
};

// A hold on the loaded library: its functions stay loaded while one exists.
using LeptonicaHold = std::shared_ptr<const LeptonicaLibrary>;

// The library, loaded (thread-safe) with its messages routed to the debug
// log if nothing holds it yet; or why it could not be loaded. It is closed
// again when the last hold goes: a resident process that filed a screenshot
// gives the codecs' pages back instead of keeping them until exit. A process
// that links Leptonica itself gets the same library, which then stays.
Result<LeptonicaHold> hold_leptonica();

// The functions of the library a hold keeps loaded, for code that is only
// reached while its caller has one: every hold points at this table.
const LeptonicaLibrary& held_leptonica();

}  // namespace shiye
