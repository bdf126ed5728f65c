#pragma once

#include <filesystem>
#include <memory>

#include "platform/text_reader.h"

namespace shiye {

// Reads each image in a child process: `program read-text FILE`, whose
// standard output is the text and whose last line of standard error is the
// reason of a failure (exit status 1). The child inherits the reader
// thread's CPU priority; a stop ends it at once (SIGKILL), so quitting never
// waits for a reading. Its output is read up to 4 MiB.
std::unique_ptr<ImageTextReader> make_process_reader(std::filesystem::path program);

// shiye-cli beside the running program (bin/shiye and bin/shiye-cli are
// installed together, and so are they built).
std::filesystem::path companion_cli();

}  // namespace shiye
