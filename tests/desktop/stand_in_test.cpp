#include <gtest/gtest.h>

#include <QApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLineEdit>

#include <string>

#include "tray/kept_page.h"
#include "tray/stand_in_window.h"

namespace shiye::desktop {
namespace {

// What the stand-in puts in its field from the page's kept text: the query
// only where the page will come back on its search field.
TEST(KeptPageTest, TheSearchQueryOnlyWhereThePageComesBackOnTheSearchField) {
  struct Case {
    const char* name;
    std::string kept;
    std::string query;
  };
  const Case cases[] = {
      {"search view", R"({"version":1,"parts":{"frame":{"view":"search","compact":false},
        "search":{"query":"quokka 文","note":"","open":null}}})",
       "quokka 文"},
      {"compact window over another view",
       R"({"version":1,"parts":{"frame":{"view":"browse","compact":true},
        "search":{"query":"q"}}})",
       "q"},
      {"another view", R"({"version":1,"parts":{"frame":{"view":"browse","compact":false},
        "search":{"query":"q"}}})",
       ""},
      {"an entry open over the field",
       R"({"version":1,"parts":{"frame":{"view":"search"},"search":{"query":"q","open":{"id":3}}}})",
       ""},
      {"no search part", R"({"version":1,"parts":{"frame":{"view":"search"}}})", ""},
      {"a query that is not text",
       R"({"version":1,"parts":{"frame":{"view":"search"},"search":{"query":7}}})", ""},
      {"another version", R"({"version":2,"parts":{"frame":{"view":"search"},
        "search":{"query":"q"}}})",
       ""},
      {"not JSON", "{\"version\":1,", ""},
      {"nothing kept", "", ""},
      {"an array", "[1,2]", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(kept_search_query(c.kept), c.query) << c.name;
  }
}

void press(QWidget* target, int key, const QString& text = {}) {
  QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier, text);
  QApplication::sendEvent(target, &down);
  QKeyEvent up(QEvent::KeyRelease, key, Qt::NoModifier, text);
  QApplication::sendEvent(target, &up);
}

// A kept query is selected: the first key replaces it, as in any search
// field; only a change (or Enter) counts as typed ahead.
TEST(StandInWindowTest, TypingReplacesTheKeptQueryAndOnlyAChangeCounts) {
  StandInWindow window;
  window.prepare();
  window.show_at(QRect(10, 10, 600, 400), /*dark=*/true, QStringLiteral("kept"));
  auto* field = window.findChild<QLineEdit*>();
  ASSERT_NE(field, nullptr);
  EXPECT_EQ(field->selectedText(), QStringLiteral("kept"));
  EXPECT_FALSE(window.typed_into()) << "the kept query alone is what the page shows anyway";

  press(field, Qt::Key_Q, QStringLiteral("q"));
  press(field, Qt::Key_U, QStringLiteral("u"));
  press(field, Qt::Key_Left);
  EXPECT_TRUE(window.typed_into());
  EXPECT_EQ(window.typed(), (TypedAhead{"qu", 1, false}));

  press(field, Qt::Key_Return);
  EXPECT_EQ(window.typed(), (TypedAhead{"qu", 1, true})) << "Enter is remembered, not typed";

  window.dismiss();
  EXPECT_FALSE(window.isVisible());
  window.show_at(QRect(10, 10, 600, 400), /*dark=*/false, QString());
  EXPECT_EQ(window.typed(), (TypedAhead{"", 0, false})) << "a new show starts empty";
  EXPECT_FALSE(window.typed_into());
  press(field, Qt::Key_Return);
  EXPECT_TRUE(window.typed_into()) << "Enter alone is honoured";
}

// The first show maps the bare frame at once and draws its text after: keys
// typed before the field exists reach it in order, over the kept query.
TEST(StandInWindowTest, KeysTypedBeforeTheFieldExistsReachItInOrder) {
  StandInWindow window;
  bool escaped = false;
  QObject::connect(&window, &StandInWindow::escape_pressed, [&] { escaped = true; });
  window.show_at(QRect(10, 10, 600, 400), /*dark=*/false, QStringLiteral("kept"));
  EXPECT_EQ(window.findChild<QLineEdit*>(), nullptr) << "nothing but the frame yet";
  EXPECT_FALSE(window.typed_into());
  press(&window, Qt::Key_Q, QStringLiteral("q"));
  press(&window, Qt::Key_X, QStringLiteral("x"));
  press(&window, Qt::Key_Backspace);
  press(&window, Qt::Key_U, QStringLiteral("u"));
  press(&window, Qt::Key_Return);
  EXPECT_TRUE(window.typed_into());

  window.fill_in();
  auto* field = window.findChild<QLineEdit*>();
  ASSERT_NE(field, nullptr);
  EXPECT_EQ(window.typed(), (TypedAhead{"qu", 2, true})) << "the first key replaced the kept query";
  press(field, Qt::Key_I, QStringLiteral("i"));
  EXPECT_EQ(window.typed().text, "qui");

  window.dismiss();
  window.show_at(QRect(10, 10, 600, 400), /*dark=*/false, QString());
  press(&window, Qt::Key_Escape);
  EXPECT_TRUE(escaped);
}

// Text composed through an input method counts once it is committed; while
// it is being composed the stand-in says so, so that it is not let go with
// half a word.
TEST(StandInWindowTest, InputMethodTextCountsOnceCommitted) {
  StandInWindow window;
  window.prepare();
  window.show_at(QRect(10, 10, 600, 400), /*dark=*/false, QString());
  auto* field = window.findChild<QLineEdit*>();
  ASSERT_NE(field, nullptr);
  press(field, Qt::Key_A, QStringLiteral("a"));

  QInputMethodEvent preedit(QStringLiteral("nihao"), {});
  QApplication::sendEvent(field, &preedit);
  EXPECT_TRUE(window.composing());
  EXPECT_EQ(window.typed().text, "a") << "the preedit is not text yet";

  QInputMethodEvent commit;
  commit.setCommitString(QStringLiteral("你好"));
  QApplication::sendEvent(field, &commit);
  EXPECT_FALSE(window.composing());
  EXPECT_EQ(window.typed(), (TypedAhead{"a你好", 3, false}))
      << "caret in UTF-16 units, as the page's";

  QInputMethodEvent again(QStringLiteral("ma"), {});
  QApplication::sendEvent(field, &again);
  EXPECT_TRUE(window.composing());
  window.commit_composition();
  EXPECT_FALSE(window.composing());
  EXPECT_EQ(window.typed().text, "a你好ma") << "committed as it stood";

  QInputMethodEvent last(QStringLiteral("x"), {});
  QApplication::sendEvent(field, &last);
  window.dismiss();
  EXPECT_FALSE(window.composing()) << "a new show starts with nothing composed";
}

}  // namespace
}  // namespace shiye::desktop
