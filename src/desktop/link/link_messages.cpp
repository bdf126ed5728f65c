/*
 * Translates the link's typed messages to and from JSON objects whose "t" field holds the kind's
 * name. A receiver first calls read_kind to learn the kind and check its direction, then the
 * matching read. Reading does not fail: a field that is missing or has the wrong type takes a
 * default, through the small helpers at the top. Callers that need a field must therefore check
 * for its default themselves.
 */
#include "link/link_messages.h"

namespace shiye::desktop::link {
namespace {

using json = Json;

// The limits of a saved window geometry: anything past them is a broken
// file or peer, and the window keeps its default instead.
constexpr std::int64_t kMaxSize = 1'000'000;
// Applied on both sides of zero, since a window left of or above the origin has negative
// coordinates.
constexpr std::int64_t kMaxOffset = 1'000'000;

std::string text(const json& message, const char* key) {
  const auto it = message.find(key);
  // An absent key, a value of another type and an empty string all give the same result. On a
  // message that is not an object, find returns end(), so the default applies there as well.
  return it != message.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool flag(const json& message, const char* key) {
  const auto it = message.find(key);
  return it != message.end() && it->is_boolean() && it->get<bool>();
}

std::optional<std::int64_t> integer(const json& message, const char* key) {
  const auto it = message.find(key);
  // A number written with a fraction part, such as 3.0, is not an integer here and counts as
  // absent.
  return it != message.end() && it->is_number_integer() ? std::optional(it->get<std::int64_t>())
                                                        : std::nullopt;
}

// Returns a copy of whatever JSON is there; a missing key and an explicit null look the same to
// the caller.
json value(const json& message, const char* key) {
  const auto it = message.find(key);
  return it != message.end() ? *it : json(nullptr);
}

template <typename Message>
std::string_view name_of(const Message&) {
  // The name comes from the message type's own kKind, so the text that write sends is the one
  // read_kind looks up.
  return info(Message::kKind).name;
}

json optional_number(const auto& number) {
  return number ? json(*number) : json(nullptr);
}

std::optional<std::uint32_t> size_field(const json& message, const char* key) {
  const auto number = integer(message, key);
  // The range is checked on 64 bits before the cast, which could otherwise wrap: -1 would become
  // 4294967295. A size of 0 counts as absent.
  return number && *number > 0 && *number <= kMaxSize
             ? std::optional(static_cast<std::uint32_t>(*number))
             : std::nullopt;
}

std::optional<std::int32_t> offset_field(const json& message, const char* key) {
  const auto number = integer(message, key);
  return number && *number >= -kMaxOffset && *number <= kMaxOffset
             ? std::optional(static_cast<std::int32_t>(*number))
             : std::nullopt;
}

}  // namespace

const KindInfo& info(Kind kind) {
  // The enumerator's value is the index, so kKinds must list its entries in the order of Kind; an
  // entry out of place would give a message another kind's name.
  return kKinds[static_cast<std::size_t>(kind)];
}

std::optional<Kind> read_kind(const json& message, Direction arriving) {
  const auto it = message.find("t");
  if (it == message.end() || !it->is_string()) {
    return std::nullopt;
  }
  for (const KindInfo& kind : kKinds) {
    if (kind.name == it->get_ref<const std::string&>()) {
      // The first entry with this name decides. A known kind sent the wrong way is treated like an
      // unknown one, so a peer cannot send a message meant for the other direction.
      return kind.direction == arriving ? std::optional(kind.kind) : std::nullopt;
    }
  }
  return std::nullopt;
}

json write(const Geometry& m) {
  // Absent numbers are written as null, which the reader's integer test turns back into absent
  // values.
  return json{{"t", name_of(m)},
              {"width", optional_number(m.width)},
              {"height", optional_number(m.height)},
              {"x", optional_number(m.x)},
              {"y", optional_number(m.y)}};
}

json write(const Event& m) {
  return json{{"t", name_of(m)}, {"name", m.name}, {"payload", m.payload}};
}

json write(const Reply& m) {
  return json{{"t", name_of(m)}, {"id", m.id}, {"ok", m.ok}, {"value", m.value}};
}

json write(const Invoke& m) {
  return json{{"t", name_of(m)}, {"id", m.id}, {"command", m.command}, {"args", m.args}};
}

json write(const Op& m) {
  return json{{"t", name_of(m)}, {"id", m.id}, {"op", m.op}};
}

json write(const Lost& m) {
  return json{{"t", name_of(m)}, {"why", m.why}};
}

json write(const Open& m) {
  return json{{"t", name_of(m)}, {"url", m.url}};
}

json write(const State& m) {
  return json{{"t", name_of(m)},
              {"visible", m.visible},
              {"minimized", m.minimized},
              {"seen", m.seen},
              {"active", m.active}};
}

json write(const Key& m) {
  return json{{"t", name_of(m)}, {"key", m.key}, {"modifiers", m.modifiers}, {"text", m.text}};
}

json write(const PageState& m) {
  return json{{"t", name_of(m)}, {"state", m.state ? json(*m.state) : json(nullptr)}};
}

template <>
Geometry read<Geometry>(const json& message) {
  return {size_field(message, "width"), size_field(message, "height"), offset_field(message, "x"),
          offset_field(message, "y")};
}

template <>
Present read<Present>(const json& message) {
  return {integer(message, "at").value_or(0), flag(message, "beneath")};
}

template <>
Show read<Show>(const json& message) {
  // Show carries the same two fields as Present, so both are decoded in one place and share their
  // defaults.
  const Present show = read<Present>(message);
  return {show.at_ns, show.beneath};
}

template <>
Event read<Event>(const json& message) {
  return {text(message, "name"), value(message, "payload")};
}

template <>
Reply read<Reply>(const json& message) {
  // An id that is missing or not an integer becomes -1, which keeps it apart from a real id of 0.
  // A missing "ok" reads as false, so an incomplete reply counts as a failure.
  return {integer(message, "id").value_or(-1), flag(message, "ok"), value(message, "value")};
}

template <>
Invoke read<Invoke>(const json& message) {
  return {integer(message, "id").value_or(-1), text(message, "command"), value(message, "args")};
}

template <>
Op read<Op>(const json& message) {
  return {integer(message, "id").value_or(-1), text(message, "op")};
}

template <>
Lost read<Lost>(const json& message) {
  return {text(message, "why")};
}

template <>
Open read<Open>(const json& message) {
  return {text(message, "url")};
}

template <>
State read<State>(const json& message) {
  // Missing flags read as false and a missing "seen" as 0, so an empty state message describes a
  // window that is neither visible nor active.
  return {flag(message, "visible"), flag(message, "minimized"),
          integer(message, "seen").value_or(0), flag(message, "active")};
}

template <>
Key read<Key>(const json& message) {
  return {static_cast<int>(integer(message, "key").value_or(0)),
          static_cast<int>(integer(message, "modifiers").value_or(0)), text(message, "text")};
}

template <>
PageState read<PageState>(const json& message) {
  // Does not use text(), which would turn an absent state into an empty string; here null or a
  // missing key stays distinct from "".
  const auto it = message.find("state");
  return {it != message.end() && it->is_string() ? std::optional(it->get<std::string>())
                                                 : std::nullopt};
}

}  // namespace shiye::desktop::link
