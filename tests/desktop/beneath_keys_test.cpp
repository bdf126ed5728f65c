#include <gtest/gtest.h>

#include <QFocusEvent>
#include <QInputMethodEvent>
#include <QKeyEvent>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "window/beneath_keys.h"

namespace shiye::desktop {
namespace {

std::unique_ptr<QInputMethodEvent> composing(const QString& preedit, const QString& commit) {
  auto event = std::make_unique<QInputMethodEvent>(preedit, QList<QInputMethodEvent::Attribute>{});
  event->setCommitString(commit);
  return event;
}

// While the window is beneath the stand-in nothing typed reaches the page,
// and each press, or text an input method commits, is sent to the stand-in
// once (a key press is seen by the window, then again by its widget).
TEST(BeneathKeysTest, WhatIsTypedGoesToTheStandInOnceAndNeverToThePage) {
  const struct {
    const char* name;
    std::function<std::unique_ptr<QEvent>()> make;
    bool to_window;
    bool swallow;
    std::optional<std::string> text;  // of the key for the stand-in
    int key;
  } cases[] = {
      {"a press on the window",
       [] { return std::make_unique<QKeyEvent>(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, "a"); },
       true, true, "a", Qt::Key_A},
      {"the same press on its widget",
       [] { return std::make_unique<QKeyEvent>(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, "a"); },
       false, false, std::nullopt, 0},
      {"a release on the window",
       [] {
         return std::make_unique<QKeyEvent>(QEvent::KeyRelease, Qt::Key_A, Qt::NoModifier, "a");
       },
       true, true, std::nullopt, 0},
      {"a composition under way", [] { return composing("pin", ""); }, false, true, std::nullopt,
       0},
      {"a committed text", [] { return composing("", "拾页"); }, false, true, "拾页", 0},
      {"the focus coming in", [] { return std::make_unique<QFocusEvent>(QEvent::FocusIn); }, true,
       false, std::nullopt, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto event = c.make();
    const BeneathInput input = input_beneath(*event, c.to_window);
    EXPECT_EQ(input.swallow, c.swallow);
    ASSERT_EQ(input.for_stand_in.has_value(), c.text.has_value());
    if (c.text) {
      EXPECT_EQ(input.for_stand_in->text, *c.text);
      EXPECT_EQ(input.for_stand_in->key, c.key);
      EXPECT_EQ(input.for_stand_in->modifiers, 0);
    }
  }
}

}  // namespace
}  // namespace shiye::desktop
