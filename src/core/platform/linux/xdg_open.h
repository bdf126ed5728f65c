#pragma once

#include <string>

#include "platform/link_opener.h"

namespace shiye {

// Opens links with xdg-open, found on PATH and started directly (no shell)
// with the link as its only argument. The child is not awaited; a detached
// thread collects its exit status so it does not linger as a zombie.
class XdgOpen final : public LinkOpener {
 public:
  explicit XdgOpen(std::string program = "xdg-open");
  Status open(const std::string& url) override;

 private:
  std::string program_;
};

}  // namespace shiye
