#include "tray/stand_in_window.h"

#include <QEvent>
#include <QFont>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QInputMethod>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <utility>

#include "shared/version.h"

namespace shiye::desktop {
namespace {

// The page's colours (web/src/shell/style.css) and sizes.
struct Palette {
  const char* bg;
  const char* header_bg;
  const char* border;
  const char* text;
  const char* text_dim;
  const char* field_bg;
};
constexpr Palette kDark{"#191919", "#202020", "#373737", "#f1f1ef", "#9b9a97", "#2b2b2b"};
constexpr Palette kLight{"#ffffff", "#ffffff", "#e9e9e7", "#37352f", "#787774", "#f7f7f5"};
constexpr const char* kAccent = "#ffea00";
constexpr const char* kAccentEdge = "#e0b800";
constexpr const char* kButtonText = "#423500";
constexpr int kHeaderHeight = 42;
constexpr int kMargin = 14;

QString style_sheet(const Palette& p) {
  QString sheet = QStringLiteral(
      "#standInHeader { background: @header; border-bottom: 1px solid @border; }"
      "#standInTitle { color: @text; font-size: 15px; font-weight: 600; }"
      "#standInSubtitle { color: @dim; font-size: 12px; }"
      "QLineEdit { background: @field; color: @text; border: 2px solid @edge; border-radius: 6px;"
      "  padding: 6px 10px; font-size: 15px; selection-background-color: @edge; }"
      "QPushButton { background: @accent; color: @button; border: 1px solid @edge;"
      "  border-radius: 6px; padding: 6px 12px; font-size: 14px; font-weight: 600; }");
  const std::pair<const char*, const char*> colours[] = {
      {"@header", p.header_bg}, {"@border", p.border},    {"@text", p.text},
      {"@dim", p.text_dim},     {"@field", p.field_bg},   {"@edge", kAccentEdge},
      {"@accent", kAccent},     {"@button", kButtonText},
  };
  for (const auto& [name, colour] : colours) {
    sheet.replace(QLatin1String(name), QLatin1String(colour));
  }
  return sheet;
}

}  // namespace

StandInWindow::StandInWindow()
    : QWidget(nullptr, Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::Window) {
  setObjectName(QStringLiteral("standIn"));
  setAttribute(Qt::WA_ShowWithoutActivating, false);
  // Not the window's own title: the stand-in is another window, for a
  // moment, and says so to whoever lists windows.
  setWindowTitle(QStringLiteral("拾页 — 正在打开"));
}

void StandInWindow::build_contents() {
  if (field_ != nullptr) {
    return;
  }
  auto* header = new QWidget(this);
  header->setObjectName(QStringLiteral("standInHeader"));
  header->setFixedHeight(kHeaderHeight);
  auto* title = new QLabel(QStringLiteral("拾页"), header);
  title->setObjectName(QStringLiteral("standInTitle"));
  auto* subtitle = new QLabel(
      QStringLiteral("个人信息搜索和蒸馏工具 v") +
          QString::fromLatin1(kAppVersion.data(), static_cast<qsizetype>(kAppVersion.size()))
              .section(QLatin1Char('.'), 0, 1),
      header);
  subtitle->setObjectName(QStringLiteral("standInSubtitle"));
  auto* header_row = new QHBoxLayout(header);
  header_row->setContentsMargins(kMargin, 0, kMargin, 0);
  header_row->setSpacing(10);
  header_row->addWidget(title);
  header_row->addWidget(subtitle);
  header_row->addStretch(1);

  field_ = new QLineEdit(this);
  field_->setPlaceholderText(QStringLiteral("搜索剪贴板、灵感与每日汇总…"));
  field_->installEventFilter(this);
  auto* ask = new QPushButton(QStringLiteral("AI 回答"), this);
  ask->setFocusPolicy(Qt::NoFocus);
  auto* search_row = new QHBoxLayout;
  search_row->setContentsMargins(kMargin, kMargin, kMargin, 0);
  search_row->setSpacing(8);
  search_row->addWidget(field_, 1);
  search_row->addWidget(ask);

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(1, 1, 1, 1);
  column->setSpacing(0);
  column->addWidget(header);
  column->addLayout(search_row);
  column->addStretch(1);
  apply_colours(dark_);
  ensurePolished();
}

void StandInWindow::prepare() {
  build_contents();
  winId();
}

void StandInWindow::fill_in() {
  const bool first = field_ == nullptr;
  build_contents();
  if (!isVisible()) {
    return;
  }
  if (first) {
    for (QWidget* child : findChildren<QWidget*>()) {
      child->show();
    }
    announce_filled_in_ = true;
    field_->setText(kept_query_);
    field_->selectAll();
  }
  field_->setFocus(Qt::ActiveWindowFocusReason);
  // What was typed while the frame stood alone, in order, as if typed now.
  for (const auto& key : keys_before_field_) {
    QKeyEvent press(QEvent::KeyPress, key.key, key.modifiers, key.text);
    QCoreApplication::sendEvent(field_, &press);
  }
  keys_before_field_.clear();
}

void StandInWindow::apply_colours(bool dark) {
  dark_ = dark;
  if (field_ != nullptr) {
    setStyleSheet(style_sheet(dark ? kDark : kLight));
  }
  update();
}

void StandInWindow::show_at(const QRect& geometry, bool dark, const QString& kept_query) {
  apply_colours(dark);
  enter_ = false;
  composing_ = false;
  painted_since_show_ = false;
  kept_query_ = kept_query;
  keys_before_field_.clear();
  if (field_ != nullptr) {
    field_->setText(kept_query);
    field_->selectAll();
  }
  setGeometry(geometry);
  show();
  raise();
  activateWindow();
  if (field_ != nullptr) {
    field_->setFocus(Qt::ActiveWindowFocusReason);
  }
}

TypedAhead StandInWindow::typed() const {
  if (field_ == nullptr) {
    return TypedAhead{kept_query_.toStdString(), static_cast<int>(kept_query_.size()), enter_};
  }
  return TypedAhead{field_->text().toStdString(), field_->cursorPosition(), enter_};
}

void StandInWindow::commit_composition() {
  if (!composing_) {
    return;
  }
  // The platform's input context commits its own preedit (IBus, Fcitx);
  // one that does not is told to start over, and the field gets the text.
  QGuiApplication::inputMethod()->commit();
  if (composing_) {
    const QString text = preedit_;
    QGuiApplication::inputMethod()->reset();
    QInputMethodEvent commit;
    commit.setCommitString(text);
    QCoreApplication::sendEvent(field_, &commit);
  }
}

bool StandInWindow::typed_into() const {
  return enter_ || (field_ != nullptr && field_->text() != kept_query_) ||
         !keys_before_field_.empty();
}

void StandInWindow::dismiss() {
  hide();
  keys_before_field_.clear();
  if (field_ != nullptr) {
    field_->clear();
  }
  kept_query_.clear();
  enter_ = false;
  composing_ = false;
  preedit_.clear();
}

bool StandInWindow::eventFilter(QObject* watched, QEvent* event) {
  if (watched == field_ && event->type() == QEvent::InputMethod) {
    preedit_ = static_cast<QInputMethodEvent*>(event)->preeditString();
    composing_ = !preedit_.isEmpty();
    composed_at_ = std::chrono::steady_clock::now();
  }
  if (watched == field_ && event->type() == QEvent::KeyPress) {
    const auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_Escape) {
      Q_EMIT escape_pressed();
      return true;
    }
    if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
      enter_ = true;  // honoured once the page has its results
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

void StandInWindow::paintEvent(QPaintEvent*) {
  const Palette& p = dark_ ? kDark : kLight;
  QPainter painter(this);
  painter.fillRect(rect(), QColor(QLatin1String(p.bg)));
  // The header's band, so that the frame alone already looks like the
  // window's before its text is drawn.
  painter.fillRect(QRect(1, 1, width() - 2, kHeaderHeight), QColor(QLatin1String(p.header_bg)));
  painter.setPen(QColor(QLatin1String(p.border)));
  painter.drawLine(1, kHeaderHeight + 1, width() - 2, kHeaderHeight + 1);
  painter.drawRect(rect().adjusted(0, 0, -1, -1));
  if (field_ != nullptr && std::exchange(announce_filled_in_, false)) {
    Q_EMIT filled_in_on_screen();
  }
  if (!std::exchange(painted_since_show_, true)) {
    Q_EMIT shown_on_screen();
    if (field_ == nullptr) {
      // The first text drawn in this process starts Qt's font system (a
      // tenth of a second or more): after the frame is on screen.
      QTimer::singleShot(0, this, &StandInWindow::fill_in);
    }
  }
}

void StandInWindow::take_key(int key, Qt::KeyboardModifiers modifiers, const QString& text) {
  QKeyEvent press(QEvent::KeyPress, key, modifiers, text);
  QCoreApplication::sendEvent(field_ != nullptr && field_->isVisible()
                                  ? static_cast<QWidget*>(field_)
                                  : static_cast<QWidget*>(this),
                              &press);
}

void StandInWindow::keyPressEvent(QKeyEvent* event) {
  // Only while the frame stands alone; afterwards the field has the focus.
  if (event->key() == Qt::Key_Escape) {
    Q_EMIT escape_pressed();
  } else if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    enter_ = true;
  } else {
    keys_before_field_.push_back({event->key(), event->modifiers(), event->text()});
  }
  event->accept();
}

}  // namespace shiye::desktop
