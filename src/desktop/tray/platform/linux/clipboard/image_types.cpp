#include "tray/platform/linux/clipboard/image_types.h"

#include <algorithm>

namespace shiye::desktop {
namespace {

constexpr const char* kImageTypes[] = {"image/png",      "image/jpeg", "image/jpg",
                                       "image/webp",     "image/bmp",  "image/x-bmp",
                                       "image/x-ms-bmp", "image/gif",  "image/tiff"};

}  // namespace

std::string preferred_image_type(const std::vector<std::string>& offered) {
  for (const char* type : kImageTypes) {
    if (std::find(offered.begin(), offered.end(), type) != offered.end()) {
      return type;
    }
  }
  return {};
}

}  // namespace shiye::desktop
