#pragma once

#include <string>

#include "util/result.h"

namespace shiye {

// Hands a link to the user's default browser. Only starts the opener: whether
// the browser shows the page is not observed. Checking that the link is one
// that may be opened is the caller's job. Called on the thread that runs
// event-loop commands; starting the opener must not wait for it to finish.
class LinkOpener {
 public:
  virtual ~LinkOpener() = default;
  virtual Status open(const std::string& url) = 0;
};

}  // namespace shiye
