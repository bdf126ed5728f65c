#pragma once

#include <string>

#include "util/result.h"

namespace shiye {

// What the clipboard holds as plain text. `concealed` is set when a password
// manager marked the content as secret (x-kde-passwordManagerHint on Linux,
// org.nspasteboard.ConcealedType or TransientType on macOS): such content is
// never captured.
struct ClipboardText {
  std::string text;
  bool concealed = false;
};

// The system clipboard. A read fails when there is no text on it (an image,
// files, nothing); errors are the clipboard service's text. Called from the
// capture loop's thread: implementations marshal to their GUI thread.
class Clipboard {
 public:
  virtual ~Clipboard() = default;
  virtual Result<ClipboardText> read_text() = 0;
  virtual Status write_text(const std::string& text) = 0;
};

}  // namespace shiye
