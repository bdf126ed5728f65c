#pragma once

#include <QKeyEvent>
#include <QLineEdit>
#include <QRect>
#include <QString>
#include <QWidget>

#include <chrono>
#include <string>
#include <vector>

namespace shiye::desktop {

// What the person typed into the stand-in: the text, where the caret was,
// and whether Enter was pressed.
struct TypedAhead {
  std::string text;
  int caret = 0;
  bool enter = false;

  bool operator==(const TypedAhead&) const = default;
};

// The window shown at once while the window's process starts: drawn
// natively in the tray process, it looks like the page's frame (header,
// search field) at the window's place, and takes every key typed until the
// page is ready to take them over. It stays above the real window while that
// one maps and paints beneath it.
class StandInWindow final : public QWidget {
  Q_OBJECT

 public:
  StandInWindow();

  // Builds the header and the field now (otherwise the first show builds
  // them once its bare frame is on screen) and makes the native window, so
  // that a show is only a map.
  void prepare();
  // Builds what is missing, gives the field the keyboard and the keys typed
  // before it existed (also called by a hand-over that comes first).
  void fill_in();

  // Shows the window at `geometry` (logical pixels) in the light or dark
  // colours, with `kept_query` selected in the field (typing replaces it),
  // and gives it the keyboard.
  void show_at(const QRect& geometry, bool dark, const QString& kept_query);
  TypedAhead typed() const;
  // Whether the person typed anything the page does not already show: the
  // field differs from the kept query, or Enter was pressed.
  bool typed_into() const;
  // An input method is composing text in the field (its preedit is not
  // committed yet): what it will commit is not in typed() until it does.
  bool composing() const { return composing_; }
  // When the input method last changed what it composes.
  std::chrono::steady_clock::time_point composed_at() const { return composed_at_; }
  // Ends the composition as a change of focus would: what is composed is
  // committed into the field as it stands, and the input method starts over.
  void commit_composition();
  // A key that reached the window beneath instead (see link::Key), taken
  // as if typed here.
  void take_key(int key, Qt::KeyboardModifiers modifiers, const QString& text);
  // Hides the window and forgets what was typed.
  void dismiss();

 Q_SIGNALS:
  void escape_pressed();
  // The first paint after a show: the window is on screen.
  void shown_on_screen();
  // The first paint with the header and the field, when a show put up the
  // bare frame first.
  void filled_in_on_screen();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  struct Key {
    int key;
    Qt::KeyboardModifiers modifiers;
    QString text;
  };

  void build_contents();
  void apply_colours(bool dark);

  QLineEdit* field_ = nullptr;
  std::vector<Key> keys_before_field_;
  QString kept_query_;
  bool dark_ = false;
  bool enter_ = false;
  bool composing_ = false;
  QString preedit_;
  std::chrono::steady_clock::time_point composed_at_{};
  bool painted_since_show_ = false;
  bool announce_filled_in_ = false;
};

}  // namespace shiye::desktop
