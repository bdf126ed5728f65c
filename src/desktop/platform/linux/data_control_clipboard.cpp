#include "platform/linux/data_control_clipboard.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <wayland-client.h>

#include "app/logging.h"
#include "platform/linux/wayland_events.h"
#include "util/text.h"
#include "wlr-data-control-unstable-v1-client-protocol.h"

namespace shiye::desktop {
namespace {

// How long a copying program may take between two pieces of its data.
constexpr int kReadTimeoutMs = 2000;
// Read no further: a text this long is over every cap already (it is
// published as too long, by its size and hash, never stored).
constexpr std::size_t kMaxReadBytes = 16 * 1024 * 1024;

// The text types in the order they are asked for.
constexpr const char* kTextTypes[] = {"text/plain;charset=utf-8", "UTF8_STRING", "text/plain",
                                      "STRING", "TEXT"};
constexpr const char* kPasswordHint = "x-kde-passwordManagerHint";

void on_global(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
               std::uint32_t /*version*/) {
  auto* globals = static_cast<DataControlClipboard::Globals*>(data);
  if (std::strcmp(interface, wl_seat_interface.name) == 0 && globals->seat == nullptr) {
    globals->seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
  } else if (std::strcmp(interface, zwlr_data_control_manager_v1_interface.name) == 0 &&
             globals->manager == nullptr) {
    globals->manager = static_cast<zwlr_data_control_manager_v1*>(
        wl_registry_bind(registry, name, &zwlr_data_control_manager_v1_interface, 1));
  }
}

void on_global_remove(void*, wl_registry*, std::uint32_t) {}

const wl_registry_listener kRegistryListener = {on_global, on_global_remove};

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

void release(wl_display* display, wl_registry* registry,
             const DataControlClipboard::Globals& globals) {
  if (globals.manager != nullptr) {
    zwlr_data_control_manager_v1_destroy(globals.manager);
  }
  if (globals.seat != nullptr) {
    wl_seat_destroy(globals.seat);
  }
  if (registry != nullptr) {
    wl_registry_destroy(registry);
  }
  wl_display_disconnect(display);
}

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
  wl_display* display = wl_display_connect(display_name.empty() ? nullptr : display_name.c_str());
  if (display == nullptr) {
    return fail("无法连接 Wayland 合成器");
  }
  Globals globals;
  wl_registry* registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry, &kRegistryListener, &globals);
  if (wl_display_roundtrip(display) < 0) {
    release(display, registry, globals);
    return fail("Wayland 合成器没有回应");
  }
  if (globals.manager == nullptr || globals.seat == nullptr) {
    const bool no_seat = globals.manager != nullptr;
    release(display, registry, globals);
    return fail(no_seat ? "Wayland 合成器没有输入座位（wl_seat）"
                        : "Wayland 合成器不提供剪贴板管理协议（zwlr_data_control_manager_v1）");
  }
  return std::make_unique<DataControlClipboard>(PrivateTag{}, display, registry, globals,
                                                std::move(snapshot));
}

DataControlClipboard::DataControlClipboard(PrivateTag, wl_display* display, wl_registry* registry,
                                           Globals globals,
                                           std::shared_ptr<ClipboardSnapshot> snapshot)
    : display_(display), registry_(registry), globals_(globals), snapshot_(std::move(snapshot)) {
  wl_registry_set_user_data(registry_, &globals_);
  device_ = zwlr_data_control_manager_v1_get_data_device(globals_.manager, globals_.seat);
  zwlr_data_control_device_v1_add_listener(device_, &kDeviceListener, this);
  wl_display_flush(display_);
  reader_ = std::jthread([this](std::stop_token stop) { read_events(stop); });
}

DataControlClipboard::~DataControlClipboard() {
  reader_.request_stop();
  if (reader_.joinable()) {
    reader_.join();
  }
  forget_offers();
  if (device_ != nullptr) {
    zwlr_data_control_device_v1_destroy(device_);
  }
  release(display_, registry_, globals_);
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
  const std::vector<std::string> types = it->second;
  const auto offered = [&types](const char* type) {
    return std::find(types.begin(), types.end(), type) != types.end();
  };
  const char* text_type = nullptr;
  for (const char* type : kTextTypes) {
    if (offered(type)) {
      text_type = type;
      break;
    }
  }
  std::optional<std::string> text;
  if (text_type != nullptr) {
    text = receive(offer, text_type);
  }
  if (!text) {
    snapshot_->publish_no_text();
    forget_offers();
    return;
  }
  // KDE's convention, followed by password managers on Linux: content they
  // mark "secret" must not be kept anywhere.
  bool concealed = false;
  if (offered(kPasswordHint)) {
    const auto hint = receive(offer, kPasswordHint);
    concealed = hint && trim(*hint) == "secret";
  }
  snapshot_->publish_text(std::move(*text), concealed);
  forget_offers();
}

void DataControlClipboard::on_finished() {
  // The compositor took the device away (the seat went): nothing more comes.
  log_lib()->warn("Wayland 剪贴板管理协议的设备已失效，不再记录剪贴板");
  if (device_ != nullptr) {
    zwlr_data_control_device_v1_destroy(device_);
    device_ = nullptr;
  }
}

std::optional<std::string> DataControlClipboard::receive(zwlr_data_control_offer_v1* offer,
                                                         const char* mime_type) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) {
    return std::nullopt;
  }
  Fd read_end(ends[0]);
  Fd write_end(ends[1]);
  zwlr_data_control_offer_v1_receive(offer, mime_type, write_end.get());
  wl_display_flush(display_);
  write_end.reset();  // the copying program holds its own copy; EOF comes when it closes it
  std::string data;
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
    if (got == 0 || data.size() >= kMaxReadBytes) {
      return data;
    }
    data.append(buffer, static_cast<std::size_t>(got));
  }
}

void DataControlClipboard::forget_offers() {
  for (const auto& [offer, types] : offers_) {
    zwlr_data_control_offer_v1_destroy(offer);
  }
  offers_.clear();
}

void DataControlClipboard::read_events(std::stop_token stop) {
  if (!dispatch_wayland_events(display_, stop)) {
    log_lib()->warn("与 Wayland 合成器的连接中断，不再记录剪贴板");
  }
}

}  // namespace shiye::desktop
