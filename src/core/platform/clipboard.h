#pragma once

#include <memory>
#include <mutex>
#include <optional>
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

// Writing the system clipboard (`copy_text`). Called on the thread that runs
// event-loop commands; the desktop shell runs it on its GUI thread, where
// its clipboard lives.
class Clipboard {
 public:
  virtual ~Clipboard() = default;
  virtual Status write_text(const std::string& text) = 0;
};

// The clipboard's current plain text as the shell last saw it. The shell
// publishes on every change from its GUI thread; the capture loop reads it
// from its own thread. Neither ever waits for the other beyond this lock, so
// no background thread makes a blocking call into the GUI thread.
class ClipboardSnapshot {
 public:
  using Content = std::shared_ptr<const ClipboardText>;

  // None: the clipboard holds no text (an image, files, nothing).
  void publish(Content content) {
    std::lock_guard lock(mutex_);
    content_ = std::move(content);
  }
  void publish_text(std::string text, bool concealed = false) {
    publish(std::make_shared<const ClipboardText>(ClipboardText{std::move(text), concealed}));
  }
  void publish_no_text() { publish(nullptr); }

  // Shared, not copied: a large text costs the reader nothing here.
  Content current() const {
    std::lock_guard lock(mutex_);
    return content_;
  }

 private:
  mutable std::mutex mutex_;
  Content content_;
};

}  // namespace shiye
