#pragma once

#include <string>
#include <vector>

namespace shiye::desktop {

// Of the types a copy offers, the image type to ask for: PNG first (what
// screenshot tools and browsers offer, and the form the journal keeps), then
// the other encodings the core decodes. Empty when none is offered.
std::string preferred_image_type(const std::vector<std::string>& offered);

}  // namespace shiye::desktop
