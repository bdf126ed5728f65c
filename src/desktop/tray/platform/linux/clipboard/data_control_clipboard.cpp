#include "tray/platform/linux/clipboard/data_control_clipboard.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <wayland-client.h>

#include "images/pixels.h"
#include "tray/platform/linux/clipboard/image_types.h"
#include "util/logging.h"
#include "util/text.h"
#include "wlr-data-control-unstable-v1-client-protocol.h"

namespace shiye::desktop {
namespace {

// How long a copying program may take between two pieces of its data.
constexpr int kReadTimeoutMs = 2000;
// Read no further: a text this long is over every cap already (it is
// published as too long, by its size and hash, never stored).
constexpr std::size_t kMaxReadBytes = 16 * 1024 * 1024;
// An image over the cap is counted this far to say its size, then left.
constexpr std::size_t kMaxCountedBytes = std::size_t{1} << 30;

// The text types in the order they are asked for.
constexpr const char* kTextTypes[] = {"text/plain;charset=utf-8", "UTF8_STRING", "text/plain",
                                      "STRING", "TEXT"};
constexpr const char* kPasswordHint = "x-kde-passwordManagerHint";

void offer_type(void* data, zwlr_data_control_offer_v1* offer, const char* mime_type) {
  static_cast<DataControlClipboard*>(data)->on_offer_type(offer, mime_type);
}

const zwlr_data_control_offer_v1_listener kOfferListener = {offer_type};

void device_data_offer(void* data, zwlr_data_control_device_v1*,
                       zwlr_data_control_offer_v1* offer) {
  static_cast<DataControlClipboard*>(data)->on_data_offer(offer);
}

void device_selection(void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
  static_cast<DataControlClipboard*>(data)->on_selection(offer);
}

void device_finished(void* data, zwlr_data_control_device_v1*) {
  static_cast<DataControlClipboard*>(data)->on_finished();
}

void device_primary_selection(void*, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1*) {
  // Bound at version 1: never sent.
}

const zwlr_data_control_device_v1_listener kDeviceListener = {
    device_data_offer, device_selection, device_finished, device_primary_selection};

// Owns a file descriptor.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }

 private:
  int fd_;
};

}  // namespace

Result<std::unique_ptr<DataControlClipboard>> DataControlClipboard::connect(
    std::shared_ptr<ClipboardSnapshot> snapshot, const std::string& display_name) {
  SHIYE_ASSIGN(auto client,
               WaylandClient::connect({&zwlr_data_control_manager_v1_interface}, display_name));
  if (client->global<zwlr_data_control_manager_v1>(zwlr_data_control_manager_v1_interface) ==
      nullptr) {
    return fail("Wayland 合成器不提供剪贴板管理协议（zwlr_data_control_manager_v1）");
  }
  if (client->seat() == nullptr) {
    return fail("Wayland 合成器没有输入座位（wl_seat）");
  }
  return std::make_unique<DataControlClipboard>(PrivateTag{}, std::move(client),
                                                std::move(snapshot));
}

DataControlClipboard::DataControlClipboard(PrivateTag, std::unique_ptr<WaylandClient> client,
                                           std::shared_ptr<ClipboardSnapshot> snapshot)
    : client_(std::move(client)), snapshot_(std::move(snapshot)) {
  device_ = zwlr_data_control_manager_v1_get_data_device(
      client_->global<zwlr_data_control_manager_v1>(zwlr_data_control_manager_v1_interface),
      client_->seat());
  zwlr_data_control_device_v1_add_listener(device_, &kDeviceListener, this);
  client_->start([] { log_lib()->warn("与 Wayland 合成器的连接中断，不再记录剪贴板"); });
}

DataControlClipboard::~DataControlClipboard() {
  client_->stop();
  forget_offers();
  if (device_ != nullptr) {
    zwlr_data_control_device_v1_destroy(device_);
  }
}

void DataControlClipboard::on_data_offer(zwlr_data_control_offer_v1* offer) {
  offers_[offer];
  zwlr_data_control_offer_v1_add_listener(offer, &kOfferListener, this);
}

void DataControlClipboard::on_offer_type(zwlr_data_control_offer_v1* offer, const char* mime_type) {
  offers_[offer].emplace_back(mime_type);
}

void DataControlClipboard::on_selection(zwlr_data_control_offer_v1* offer) {
  const auto it = offer == nullptr ? offers_.end() : offers_.find(offer);
  if (it == offers_.end()) {
    snapshot_->publish_no_text();
    forget_offers();
    return;
  }
  publish_offer(offer, it->second);
  forget_offers();
}

void DataControlClipboard::publish_offer(zwlr_data_control_offer_v1* offer,
                                         const std::vector<std::string>& types) {
  const auto offered = [&types](const char* type) {
    return std::find(types.begin(), types.end(), type) != types.end();
  };
  // KDE's convention, followed by password managers on Linux: content they
  // mark "secret" must not be kept anywhere.
  bool concealed = false;
  if (offered(kPasswordHint)) {
    const auto hint = receive(offer, kPasswordHint, kMaxReadBytes, kMaxReadBytes);
    concealed = hint && trim(hint->data) == "secret";
  }
  // Text wins when a copy offers both (a browser's copied image comes with
  // its address, an office program's cells with a picture of them).
  for (const char* type : kTextTypes) {
    if (offered(type)) {
      if (auto text = receive(offer, type, kMaxReadBytes, kMaxReadBytes)) {
        snapshot_->publish_text(std::move(text->data), concealed);
        return;
      }
      break;
    }
  }
  const std::string image_type = preferred_image_type(types);
  if (image_type.empty()) {
    snapshot_->publish_no_text();
    return;
  }
  if (concealed) {
    snapshot_->publish_image(image_type, {}, true);
    return;
  }
  // The protocol says nothing of the size before the data: an image over
  // the cap is counted to its end (or to kMaxCountedBytes), never kept.
  auto image = receive(offer, image_type.c_str(), kMaxImageEncodedBytes, kMaxCountedBytes);
  if (!image) {
    snapshot_->publish_no_text();
  } else if (image->bytes > kMaxImageEncodedBytes) {
    snapshot_->publish_image_size(image_type, image->bytes);
  } else {
    snapshot_->publish_image(image_type, std::move(image->data));
  }
}

void DataControlClipboard::on_finished() {
  // The compositor took the device away (the seat went): nothing more comes.
  log_lib()->warn("Wayland 剪贴板管理协议的设备已失效，不再记录剪贴板");
  if (device_ != nullptr) {
    zwlr_data_control_device_v1_destroy(device_);
    device_ = nullptr;
  }
}

std::optional<DataControlClipboard::Received> DataControlClipboard::receive(
    zwlr_data_control_offer_v1* offer, const char* mime_type, std::size_t keep,
    std::size_t count_to) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) {
    return std::nullopt;
  }
  Fd read_end(ends[0]);
  Fd write_end(ends[1]);
  zwlr_data_control_offer_v1_receive(offer, mime_type, write_end.get());
  wl_display_flush(client_->display());
  write_end.reset();  // the copying program holds its own copy; EOF comes when it closes it
  Received received;
  char buffer[64 * 1024];
  for (;;) {
    pollfd ready{read_end.get(), POLLIN, 0};
    const int polled = ::poll(&ready, 1, kReadTimeoutMs);
    if (polled < 0 && errno == EINTR) {
      continue;
    }
    if (polled <= 0) {
      return std::nullopt;  // the copying program never answered
    }
    const ssize_t got = ::read(read_end.get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got < 0) {
      return std::nullopt;
    }
    if (got == 0 || received.bytes >= count_to) {
      return received;
    }
    // Past `keep` only counted: the caller looks at the size.
    if (received.data.size() < keep) {
      received.data.append(buffer, static_cast<std::size_t>(got));
    }
    received.bytes += static_cast<std::size_t>(got);
  }
}

void DataControlClipboard::forget_offers() {
  for (const auto& [offer, types] : offers_) {
    zwlr_data_control_offer_v1_destroy(offer);
  }
  offers_.clear();
}

}  // namespace shiye::desktop
