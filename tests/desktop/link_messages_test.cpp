/*
 * Pins the JSON messages exchanged between the tray and the window process. Typed structs go
 * through write and read and must come back equal; read_kind is asked about messages arriving at
 * either side; and malformed fields must fall back to defaults instead of failing. The last test
 * checks the table of window operations against its enum and its lookup by name.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "link/link_messages.h"
#include "link/window_ops.h"

namespace shiye::desktop::link {
namespace {

// Each message written and read back is the message that was written.
TEST(LinkMessagesTest, EveryMessageReadsBackAsItWasWritten) {
  // "z" stands before "a" so that sorting the members would change the dumped text.
  const Json payload = Json::parse(R"({"z":1,"a":[true,null,"文"]})");
  const auto geometry = read<Geometry>(write(Geometry{900, 650, -20, 40}));
  EXPECT_EQ(geometry.width, 900u);
  EXPECT_EQ(geometry.height, 650u);
  EXPECT_EQ(geometry.x, -20);
  EXPECT_EQ(geometry.y, 40);
  // The value does not fit in 32 bits, so a narrower field would show here.
  EXPECT_EQ(read<Present>(write(Present{123456789012})).at_ns, 123456789012);
  EXPECT_EQ(read<Show>(write(Show{42})).at_ns, 42);
  const auto event = read<Event>(write(Event{"entries-changed", payload}));
  EXPECT_EQ(event.name, "entries-changed");
  EXPECT_EQ(event.payload.dump(), payload.dump()) << "members keep their order";
  const auto reply = read<Reply>(write(Reply{7, true, payload}));
  EXPECT_EQ(reply.id, 7);
  EXPECT_TRUE(reply.ok);
  EXPECT_EQ(reply.value.dump(), payload.dump());
  const auto invoke = read<Invoke>(write(Invoke{9, "search", Json{{"query", "q"}}}));
  EXPECT_EQ(invoke.id, 9);
  EXPECT_EQ(invoke.command, "search");
  EXPECT_EQ(invoke.args, (Json{{"query", "q"}}));
  EXPECT_EQ(read<Op>(write(Op{3, "dataDir"})).op, "dataDir");
  EXPECT_EQ(read<Lost>(write(Lost{"崩溃"})).why, "崩溃");
  EXPECT_EQ(read<Open>(write(Open{"https://example.org/"})).url, "https://example.org/");
  const auto state = read<State>(write(State{true, false, 5}));
  EXPECT_TRUE(state.visible);
  EXPECT_FALSE(state.minimized);
  EXPECT_EQ(state.seen, 5);
  EXPECT_EQ(read<PageState>(write(PageState{"{}"})).state, std::optional<std::string>("{}"));
  // An absent page state must stay distinct from a present one such as "{}".
  EXPECT_EQ(read<PageState>(write(PageState{std::nullopt})).state, std::nullopt);
  // Compares the JSON itself: a round trip alone would not notice a renamed kind, as both
  // directions would change together.
  EXPECT_EQ(write(Hide{}), (Json{{"t", "hide"}}));
}

TEST(LinkMessagesTest, KindsArriveOnlyAtTheSideTheyAreFor) {
  struct Case {
    const char* name;
    Json message;
    Direction arriving;
    std::optional<Kind> kind;
  } cases[] = {
      {"a request at the window", write(Hide{}), Direction::to_window, Kind::hide},
      {"a request at the tray", write(Hide{}), Direction::to_tray, std::nullopt},
      {"a call at the tray", write(Invoke{1, "x", nullptr}), Direction::to_tray, Kind::invoke},
      {"a call at the window", write(Invoke{1, "x", nullptr}), Direction::to_window, std::nullopt},
      {"the page state at the tray", write(PageState{}), Direction::to_tray, Kind::page_state},
      {"unknown", Json{{"t", "teleport"}}, Direction::to_window, std::nullopt},
      {"no kind", Json{{"id", 1}}, Direction::to_tray, std::nullopt},
      {"kind of the wrong type", Json{{"t", 3}}, Direction::to_tray, std::nullopt},
  };
  // The same message gives its kind at one end and nothing at the other, so a misdirected message
  // looks the same to the receiver as an unknown one.
  for (const Case& c : cases) {
    EXPECT_EQ(read_kind(c.message, c.arriving), c.kind) << c.name;
  }
}

TEST(LinkMessagesTest, FieldsOfTheWrongTypeOrPastTheirLimitsReadAsAbsent) {
  // Zero and 1'000'001 fall just outside the size range, while -1'000'000 is still a valid
  // position. The string "10" is not converted to a number.
  const auto geometry = read<Geometry>(
      Json{{"t", "geometry"}, {"width", 0}, {"height", 1'000'001}, {"x", "10"}, {"y", -1'000'000}});
  EXPECT_EQ(geometry.width, std::nullopt);
  EXPECT_EQ(geometry.height, std::nullopt);
  EXPECT_EQ(geometry.x, std::nullopt);
  EXPECT_EQ(geometry.y, -1'000'000);
  // No coercion here either: the id "7" reads as -1 and the number 1 does not count as true. The
  // missing value reads as null.
  const auto reply = read<Reply>(Json{{"t", "reply"}, {"id", "7"}, {"ok", 1}});
  EXPECT_EQ(reply.id, -1);
  EXPECT_FALSE(reply.ok);
  EXPECT_TRUE(reply.value.is_null());
  // 2.5 is not cut down to 2; a fraction falls back to 0.
  const auto state = read<State>(Json{{"t", "state"}, {"visible", "yes"}, {"seen", 2.5}});
  EXPECT_FALSE(state.visible);
  EXPECT_EQ(state.seen, 0);
  EXPECT_EQ(read<PageState>(Json{{"t", "page-state"}, {"state", 5}}).state, std::nullopt);
}

TEST(WindowOpsListTest, NamesAreUniqueAndTheTraysOwnAreMarked) {
  // Each entry must sit at the index equal to its enum value. The lookup by name must return that
  // same entry's op, which would fail for one of two entries sharing a name.
  for (std::size_t i = 0; i < kWindowOps.size(); ++i) {
    EXPECT_EQ(static_cast<std::size_t>(kWindowOps[i].op), i) << kWindowOps[i].name;
    EXPECT_EQ(window_op_named(kWindowOps[i].name)->op, kWindowOps[i].op);
  }
  EXPECT_EQ(window_op_named("setAlwaysOnTop"), std::nullopt);
  EXPECT_EQ(refused_op_text("setAlwaysOnTop"), "不允许的窗口操作: setAlwaysOnTop");
}

}  // namespace
}  // namespace shiye::desktop::link
