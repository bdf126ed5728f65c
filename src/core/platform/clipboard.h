#pragma once

#include <string>

#include "util/result.h"

namespace shiye {

// The system clipboard's plain text. Errors are the clipboard service's text.
class Clipboard {
 public:
  virtual ~Clipboard() = default;
  virtual Result<std::string> read_text() = 0;
  virtual Status write_text(const std::string& text) = 0;
};

}  // namespace shiye
