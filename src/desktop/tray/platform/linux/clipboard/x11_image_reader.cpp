#include "tray/platform/linux/clipboard/x11_image_reader.h"

#include <chrono>

#include "images/pixels.h"
#include "tray/platform/linux/clipboard/x11_selection_reader.h"
#include "util/logging.h"

namespace shiye::desktop {
namespace {

// How long the copying program may take for each step of a transfer.
constexpr std::chrono::milliseconds kStepTimeout{2000};

}  // namespace

X11ImageReader::X11ImageReader(std::shared_ptr<ClipboardSnapshot> snapshot,
                               std::string display_name)
    : snapshot_(std::move(snapshot)), display_name_(std::move(display_name)) {
  thread_ = std::thread([this] { run(); });
}

X11ImageReader::~X11ImageReader() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

void X11ImageReader::read_image(std::string mime) {
  std::uint64_t generation = 0;
  {
    std::lock_guard publish_lock(publish_mutex_);
    generation = ++generation_;
    // Until the image is read the clipboard holds nothing the loop may
    // take: not the text of the copy before.
    snapshot_->publish_no_text();
  }
  {
    std::lock_guard lock(mutex_);
    pending_ = Request{generation, std::move(mime)};
  }
  wake_.notify_one();
}

void X11ImageReader::publish_now(const std::function<void(ClipboardSnapshot&)>& publish) {
  std::lock_guard publish_lock(publish_mutex_);
  ++generation_;
  publish(*snapshot_);
}

void X11ImageReader::run() {
  for (;;) {
    Request request;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || pending_.has_value(); });
      if (stopping_) {
        return;
      }
      request = std::move(*pending_);
      pending_.reset();
    }
    read_one(request);
    if (on_done_) {
      on_done_();
    }
  }
}

void X11ImageReader::read_one(const Request& request) {
  if (!reader_ || reader_->broken()) {
    auto connected = X11SelectionReader::connect(display_name_);
    if (!connected.ok()) {
      log_lib()->warn("读不到剪贴板中的图片: {}", connected.error());
      return;
    }
    reader_ = std::move(connected).value();
  }
  const auto superseded = [this, &request] {
    return stopping_ || generation_ != request.generation;
  };
  auto fetched = reader_->read(request.mime, kMaxImageEncodedBytes, kStepTimeout, superseded);
  if (!fetched.ok()) {
    if (!superseded()) {
      log_lib()->info("读不到剪贴板中的图片（{}）: {}", request.mime, fetched.error());
    }
    return;
  }
  std::lock_guard publish_lock(publish_mutex_);
  if (generation_ != request.generation) {
    return;
  }
  if (fetched->over_cap) {
    snapshot_->publish_image_size(request.mime, fetched->bytes);
  } else {
    snapshot_->publish_image(request.mime, std::move(fetched->data));
  }
}

}  // namespace shiye::desktop
