#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/clipboard.h"

namespace shiye::desktop {

class X11SelectionReader;

// Reads the clipboard's images on a thread of its own, over an X connection
// of its own (X11SelectionReader), and publishes them to the snapshot: Qt's
// clipboard would read a screenshot of several MiB on the GUI thread,
// waiting for each of its pieces. The GUI thread publishes everything else
// through `publish_now`, so that an image read a newer copy has superseded is
// never published after that copy.
class X11ImageReader {
 public:
  // `display_name` empty: DISPLAY's.
  explicit X11ImageReader(std::shared_ptr<ClipboardSnapshot> snapshot,
                          std::string display_name = {});
  ~X11ImageReader();
  X11ImageReader(const X11ImageReader&) = delete;
  X11ImageReader& operator=(const X11ImageReader&) = delete;

  // The clipboard now offers an image in `mime`: the snapshot holds nothing
  // until it is read, then the image (or only its size, when it is over
  // kMaxImageEncodedBytes: announced sizes are looked at before any byte is
  // read). A read under way for an earlier copy is abandoned. Returns at once.
  void read_image(std::string mime);

  // Publishes what the clipboard holds now (text, nothing, a marked secret)
  // with `publish`, abandoning any image read under way.
  void publish_now(const std::function<void(ClipboardSnapshot&)>& publish);

  // Called on the reader thread after each image read has ended (published,
  // abandoned or failed); for tests.
  void set_on_done(std::function<void()> on_done) { on_done_ = std::move(on_done); }

 private:
  struct Request {
    std::uint64_t generation = 0;
    std::string mime;
  };
  void run();
  void read_one(const Request& request);

  std::shared_ptr<ClipboardSnapshot> snapshot_;
  std::string display_name_;
  std::function<void()> on_done_;
  // The reader thread's connection; made again after it breaks.
  std::unique_ptr<X11SelectionReader> reader_;
  // Bumped on every change of the clipboard; a read of an older one stops.
  std::atomic<std::uint64_t> generation_{0};
  std::atomic<bool> stopping_{false};
  // Orders the publications of the two threads: a read's result goes in
  // only while its generation is still the newest.
  std::mutex publish_mutex_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::optional<Request> pending_;
  std::thread thread_;
};

}  // namespace shiye::desktop
