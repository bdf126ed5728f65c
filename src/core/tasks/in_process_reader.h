#pragma once

#include <memory>

#include "platform/text_reader.h"

namespace shiye {

// Reads with Tesseract in this process (images/text_recognizer.h); the
// engine is loaded on the first image and let go, with the heap it used,
// when the reader is dropped. For shiye-cli and the tests: a program that
// refers to this maps the engine's libraries.
std::unique_ptr<ImageTextReader> make_in_process_reader();

}  // namespace shiye
