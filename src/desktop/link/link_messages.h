#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

// The messages between the tray process and its window process, as types.
// On the link each is one JSON object whose "t" names its kind; every other
// member is a field of the struct below. Arguments, replies and event
// payloads travel as JSON values. A receiver looks up the kind
// (`read_kind`), then switches on it and reads the struct it names; a field
// missing or of the wrong type reads as empty, false or absent, never as an
// exception.

namespace shiye::desktop::link {

// Members keep their order: a reply reaches the page as the core wrote it.
using Json = nlohmann::ordered_json;

enum class Kind : std::uint8_t {
  // tray → window
  geometry,
  present,
  show,
  hide,
  unminimize,
  focus,
  event,
  reply,
  release,
  quit,
  // window → tray
  invoke,
  op,
  ready,
  lost,
  open,
  state,
  page_state,
  key,
};

enum class Direction : std::uint8_t { to_window, to_tray };

struct KindInfo {
  Kind kind;
  std::string_view name;  // "t" on the link
  Direction direction;
  // A request about the window itself: counted on both sides, so that a
  // `State` report can say which requests it has seen.
  bool window_request;
};

inline constexpr std::array<KindInfo, 18> kKinds = {{
    {Kind::geometry, "geometry", Direction::to_window, true},
    {Kind::present, "present", Direction::to_window, true},
    {Kind::show, "show", Direction::to_window, true},
    {Kind::hide, "hide", Direction::to_window, true},
    {Kind::unminimize, "unminimize", Direction::to_window, true},
    {Kind::focus, "focus", Direction::to_window, true},
    {Kind::event, "event", Direction::to_window, false},
    {Kind::reply, "reply", Direction::to_window, false},
    {Kind::release, "release", Direction::to_window, false},
    {Kind::quit, "quit", Direction::to_window, false},
    {Kind::invoke, "invoke", Direction::to_tray, false},
    {Kind::op, "op", Direction::to_tray, false},
    {Kind::ready, "ready", Direction::to_tray, false},
    {Kind::lost, "lost", Direction::to_tray, false},
    {Kind::open, "open", Direction::to_tray, false},
    {Kind::state, "state", Direction::to_tray, false},
    {Kind::page_state, "page-state", Direction::to_tray, false},
    {Kind::key, "key", Direction::to_tray, false},
}};

constexpr bool kinds_in_order() {
  for (std::size_t i = 0; i < kKinds.size(); ++i) {
    if (static_cast<std::size_t>(kKinds[i].kind) != i) {
      return false;
    }
  }
  return true;
}
static_assert(kinds_in_order(), "kKinds lists the kinds in the order of the enum");

const KindInfo& info(Kind kind);

// The kind of a message that arrived at the side `arriving`; nothing for a
// kind this side does not receive (or an unknown one), which is dropped.
std::optional<Kind> read_kind(const Json& message, Direction arriving);

// ---- tray → window ----

// Geometry saved by an earlier run, in physical pixels; out-of-range values
// read as absent.
struct Geometry {
  static constexpr Kind kKind = Kind::geometry;
  std::optional<std::uint32_t> width;
  std::optional<std::uint32_t> height;
  std::optional<std::int32_t> x;
  std::optional<std::int32_t> y;
};

// A message with no fields.
template <Kind K>
struct Bare {
  static constexpr Kind kKind = K;
};

// A show (`Present`: un-minimised and focused too). `at_ns` is the tray's
// steady clock when the show was asked for, for the log's timings.
template <Kind K>
struct ShowRequest {
  static constexpr Kind kKind = K;
  std::int64_t at_ns = 0;
  // Shown without taking the keyboard (beneath the tray's stand-in).
  bool beneath = false;
};
using Present = ShowRequest<Kind::present>;
using Show = ShowRequest<Kind::show>;
using Hide = Bare<Kind::hide>;
using Unminimize = Bare<Kind::unminimize>;
using Focus = Bare<Kind::focus>;

// A core event for the page.
struct Event {
  static constexpr Kind kKind = Kind::event;
  std::string name;
  Json payload;
};

// The answer to an `Invoke` or `Op` of the same id: the result, or the error
// text as a JSON string.
struct Reply {
  static constexpr Kind kKind = Kind::reply;
  std::int64_t id = -1;
  bool ok = false;
  Json value;
};

// The window has stayed hidden: hand over the page state and end.
using Release = Bare<Kind::release>;
// The app quits.
using Quit = Bare<Kind::quit>;

// ---- window → tray ----

// A core command of the page.
struct Invoke {
  static constexpr Kind kKind = Kind::invoke;
  std::int64_t id = -1;
  std::string command;
  Json args;
};

// A window operation only the tray answers (see window_ops.h).
struct Op {
  static constexpr Kind kKind = Kind::op;
  std::int64_t id = -1;
  std::string op;
};

// The page has connected its handlers.
using Ready = Bare<Kind::ready>;
// The page's web engine process ended; the window loads the page again.
struct Lost {
  static constexpr Kind kKind = Kind::lost;
  std::string why;
};
// A link the page wanted opened in a new window.
struct Open {
  static constexpr Kind kKind = Kind::open;
  std::string url;
};

// The window as it is, after `seen` window requests.
struct State {
  static constexpr Kind kKind = Kind::state;
  bool visible = false;
  bool minimized = false;
  std::int64_t seen = 0;
  // The window has the keyboard (is the active window).
  bool active = false;
};

// A key pressed in the window while it is shown beneath the stand-in (a
// compositor that gives a window the keyboard when it maps, whatever it
// asks): the stand-in takes it as if typed into it.
struct Key {
  static constexpr Kind kKind = Kind::key;
  int key = 0;
  int modifiers = 0;
  std::string text;
};

// What the person left on the page, handed over on a release (null: none).
struct PageState {
  static constexpr Kind kKind = Kind::page_state;
  std::optional<std::string> state;
};

// Writing: the message as it goes on the link, "t" included.
Json write(const Geometry& m);
template <Kind K>
Json write(const ShowRequest<K>& m) {
  return Json{{"t", info(K).name}, {"at", m.at_ns}, {"beneath", m.beneath}};
}
Json write(const Event& m);
Json write(const Reply& m);
Json write(const Invoke& m);
Json write(const Op& m);
Json write(const Lost& m);
Json write(const Open& m);
Json write(const State& m);
Json write(const PageState& m);
Json write(const Key& m);
template <Kind K>
Json write(const Bare<K>&) {
  return Json{{"t", info(K).name}};
}

// Reading, once `read_kind` has named the kind.
template <typename T>
T read(const Json& message);

}  // namespace shiye::desktop::link
