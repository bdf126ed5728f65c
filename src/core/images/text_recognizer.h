#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "util/result.h"

namespace shiye {

// Reads the text in images with Tesseract (English and Simplified Chinese).
// The engine is loaded on the first image and kept until release(), so a
// queue of images pays for one load; the caller releases it when its queue
// is empty, which gives the engine's memory back. Not thread-safe: one
// recogniser per thread.
class TextRecognizer {
 public:
  TextRecognizer();
  ~TextRecognizer();
  TextRecognizer(const TextRecognizer&) = delete;
  TextRecognizer& operator=(const TextRecognizer&) = delete;

  // The text recognised in the image file (any format to_png reads), lines
  // joined by "\n" and trimmed; empty when the image holds no text. Fails
  // when the engine or its language data cannot be loaded, or the file
  // cannot be read as an image. The work stays on the calling thread: OpenMP
  // parallel regions are turned off for that thread (it runs none of its
  // own), and nothing is written to standard error.
  Result<std::string> recognize(const std::filesystem::path& image_file);

  // Lets the engine and its language data go; the next recognize() loads
  // them again.
  void release();
  bool loaded() const;

 private:
  struct Engine;
  std::unique_ptr<Engine> engine_;
};

}  // namespace shiye
