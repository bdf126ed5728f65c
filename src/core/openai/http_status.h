#pragma once

#include <string>

namespace shiye {

// "429 Too Many Requests": the three digits, a blank and the standard reason
// phrase ("<unknown status code>" for a code without one).
std::string status_line(long status);

}  // namespace shiye
