#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>

#include "util/result.h"

namespace shiye {

// Reads the text of one image file for the image reader. The engine behind
// it is heavy (Tesseract maps some fifty libraries and holds 100+ MiB while
// loaded): the tray process reads through a child process (shiye-cli
// read-text), so the engine lives only while images are read and the tray
// never maps it; shiye-cli and the tests read in their own process. A reader
// is made when images are waiting and dropped when none is left.
class ImageTextReader {
 public:
  virtual ~ImageTextReader() = default;
  // The recognised text (lines joined by "\n", trimmed; empty when there is
  // none) or the reason it could not be read. Ends early, failing, when a
  // stop is asked.
  virtual Result<std::string> read(const std::filesystem::path& image_file,
                                   std::stop_token stop) = 0;
};

using ImageTextReaderFactory = std::function<std::unique_ptr<ImageTextReader>()>;

}  // namespace shiye
