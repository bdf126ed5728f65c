#include "tray/platform/linux/clipboard/x11_selection_reader.h"

#include <poll.h>

#include <xcb/xcb.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace shiye::desktop {
namespace {

using Clock = std::chrono::steady_clock;

// How often a wait looks at whether it was cancelled.
constexpr std::chrono::milliseconds kWaitSlice{50};
// The longest property a reply may carry, in 32-bit units: the whole of any
// property the owner can have set.
constexpr std::uint32_t kWholeProperty = 0x1fffffff;

struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};
template <class T>
using XcbReply = std::unique_ptr<T, FreeDeleter>;

Result<xcb_atom_t> intern(xcb_connection_t* connection, const std::string& name) {
  XcbReply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
      connection,
      xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(name.size()), name.c_str()),
      nullptr));
  if (!reply) {
    return fail("X 服务器拒绝了原子 " + name);
  }
  return reply->atom;
}

// A window of one transfer: the events it receives are that transfer's
// alone, and destroying it ends an INCR transfer the owner began.
class TransferWindow {
 public:
  TransferWindow(xcb_connection_t* connection, xcb_window_t root)
      : connection_(connection), id_(xcb_generate_id(connection)) {
    const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(connection_, XCB_COPY_FROM_PARENT, id_, root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &mask);
  }
  ~TransferWindow() {
    xcb_destroy_window(connection_, id_);
    xcb_flush(connection_);
  }
  TransferWindow(const TransferWindow&) = delete;
  TransferWindow& operator=(const TransferWindow&) = delete;
  xcb_window_t id() const { return id_; }

 private:
  xcb_connection_t* connection_;
  xcb_window_t id_;
};

// The next event that `wanted` accepts; the others are dropped.
template <class Wanted>
Result<XcbReply<xcb_generic_event_t>> wait_for(xcb_connection_t* connection, Wanted wanted,
                                               std::chrono::milliseconds timeout,
                                               const X11SelectionReader::Cancelled& cancelled) {
  if (cancelled && cancelled()) {
    return fail("剪贴板已换了内容");
  }
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    while (xcb_generic_event_t* raw = xcb_poll_for_event(connection)) {
      XcbReply<xcb_generic_event_t> event(raw);
      if (wanted(event.get())) {
        return event;
      }
    }
    if (xcb_connection_has_error(connection) != 0) {
      return fail("与 X 服务器的连接中断");
    }
    if (cancelled && cancelled()) {
      return fail("剪贴板已换了内容");
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      return fail("剪贴板的所有者没有按时交出数据");
    }
    pollfd ready{xcb_get_file_descriptor(connection), POLLIN, 0};
    const int polled = ::poll(&ready, 1, static_cast<int>(std::min(left, kWaitSlice).count()));
    if (polled < 0 && errno != EINTR) {
      return fail("与 X 服务器的连接中断");
    }
  }
}

Result<XcbReply<xcb_get_property_reply_t>> get_property(xcb_connection_t* connection,
                                                        xcb_window_t window, xcb_atom_t property,
                                                        bool remove, std::uint32_t length) {
  XcbReply<xcb_get_property_reply_t> reply(
      xcb_get_property_reply(connection,
                             xcb_get_property(connection, remove ? 1 : 0, window, property,
                                              XCB_GET_PROPERTY_TYPE_ANY, 0, length),
                             nullptr));
  if (!reply) {
    return fail("读不到剪贴板的数据");
  }
  return reply;
}

void append_value(std::string& data, const xcb_get_property_reply_t* reply) {
  const int bytes = xcb_get_property_value_length(reply);
  if (bytes > 0) {
    data.append(static_cast<const char*>(xcb_get_property_value(reply)),
                static_cast<std::size_t>(bytes));
  }
}

}  // namespace

Result<std::unique_ptr<X11SelectionReader>> X11SelectionReader::connect(
    const std::string& display_name) {
  xcb_connection_t* connection =
      xcb_connect(display_name.empty() ? nullptr : display_name.c_str(), nullptr);
  if (xcb_connection_has_error(connection) != 0) {
    xcb_disconnect(connection);
    return fail("连接不上 X 服务器" + (display_name.empty() ? "" : "（" + display_name + "）"));
  }
  return std::make_unique<X11SelectionReader>(PrivateTag{}, connection);
}

X11SelectionReader::X11SelectionReader(PrivateTag, xcb_connection_t* connection)
    : connection_(connection) {
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
  root_ = screen != nullptr ? screen->root : 0;
}

X11SelectionReader::~X11SelectionReader() {
  xcb_disconnect(connection_);
}

bool X11SelectionReader::broken() const {
  return xcb_connection_has_error(connection_) != 0;
}

Result<X11SelectionReader::Fetched> X11SelectionReader::read(const std::string& target,
                                                             std::size_t cap,
                                                             std::chrono::milliseconds timeout,
                                                             const Cancelled& cancelled) {
  if (xcb_connection_has_error(connection_) != 0) {
    return fail("与 X 服务器的连接中断");
  }
  SHIYE_ASSIGN(const xcb_atom_t clipboard, intern(connection_, "CLIPBOARD"));
  SHIYE_ASSIGN(const xcb_atom_t target_atom, intern(connection_, target));
  SHIYE_ASSIGN(const xcb_atom_t property, intern(connection_, "SHIYE_SELECTION"));
  SHIYE_ASSIGN(const xcb_atom_t incr, intern(connection_, "INCR"));

  const TransferWindow window(connection_, root_);
  xcb_convert_selection(connection_, window.id(), clipboard, target_atom, property,
                        XCB_CURRENT_TIME);
  xcb_flush(connection_);
  SHIYE_ASSIGN(
      const auto notified,
      wait_for(
          connection_,
          [&](const xcb_generic_event_t* event) {
            return (event->response_type & 0x7f) == XCB_SELECTION_NOTIFY &&
                   reinterpret_cast<const xcb_selection_notify_event_t*>(event)->requestor ==
                       window.id();
          },
          timeout, cancelled));
  if (reinterpret_cast<const xcb_selection_notify_event_t*>(notified.get())->property ==
      XCB_ATOM_NONE) {
    return fail("剪贴板的所有者不提供 " + target);
  }

  // The size first, and the data only when it is within the cap.
  SHIYE_ASSIGN(const auto head, get_property(connection_, window.id(), property, false, 0));
  if (head->type != incr) {
    const std::size_t bytes = head->bytes_after;
    if (bytes > cap) {
      return Fetched{{}, bytes, true};
    }
    SHIYE_ASSIGN(const auto whole,
                 get_property(connection_, window.id(), property, true, kWholeProperty));
    Fetched fetched;
    append_value(fetched.data, whole.get());
    fetched.bytes = fetched.data.size();
    return fetched;
  }

  // INCR: the owner announced (at least) this many bytes and sends them in
  // pieces, each once the last is deleted, ending with an empty one.
  SHIYE_ASSIGN(const auto announcement, get_property(connection_, window.id(), property, false, 1));
  std::uint32_t announced = 0;
  if (xcb_get_property_value_length(announcement.get()) >= 4) {
    std::memcpy(&announced, xcb_get_property_value(announcement.get()), sizeof announced);
  }
  if (announced > cap) {
    return Fetched{{}, announced, true};
  }
  Fetched fetched;
  fetched.data.reserve(announced);
  xcb_delete_property(connection_, window.id(), property);
  xcb_flush(connection_);
  for (;;) {
    SHIYE_ASSIGN(const auto changed,
                 wait_for(
                     connection_,
                     [&](const xcb_generic_event_t* event) {
                       if ((event->response_type & 0x7f) != XCB_PROPERTY_NOTIFY) {
                         return false;
                       }
                       const auto* notify =
                           reinterpret_cast<const xcb_property_notify_event_t*>(event);
                       return notify->window == window.id() && notify->atom == property &&
                              notify->state == XCB_PROPERTY_NEW_VALUE;
                     },
                     timeout, cancelled));
    SHIYE_ASSIGN(const auto piece,
                 get_property(connection_, window.id(), property, true, kWholeProperty));
    const int piece_bytes = xcb_get_property_value_length(piece.get());
    if (piece_bytes <= 0) {
      fetched.bytes = fetched.data.size();
      return fetched;
    }
    if (fetched.data.size() + static_cast<std::size_t>(piece_bytes) > cap) {
      return Fetched{{}, fetched.data.size() + static_cast<std::size_t>(piece_bytes), true};
    }
    append_value(fetched.data, piece.get());
  }
}

}  // namespace shiye::desktop
