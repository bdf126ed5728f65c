#include "tray.h"

#include <QApplication>
#include <QMouseEvent>

#include "version.h"

namespace shiye::desktop {

Tray::Tray(const QIcon& icon, Actions actions, QObject* parent)
    : QObject(parent), actions_(std::move(actions)), menu_(std::make_unique<QMenu>()) {
  struct Row {
    const char* label;
    const char* event;
  };
  static constexpr Row kRows[] = {
      {"打开 / 搜索", "focus-search"}, {"查看今日汇总", "show-summary"},
      {"任务提醒", "show-reminders"},  {"设置", "show-settings"},
      {"关于", "show-about"},
  };
  for (const Row& row : kRows) {
    const char* event = row.event;
    menu_->addAction(QString::fromUtf8(row.label), this,
                     [this, event] { actions_.show_with(event); });
  }
  // "忘记最近…" only opens the window: the page counts the entries and asks, as it does
  // for its own choices, so there is one confirmation.
  static constexpr Row kForgetRows[] = {
      {"15 分钟", "forget-recent-15m"},
      {"1 小时", "forget-recent-1h"},
      {"今天", "forget-recent-today"},
  };
  QMenu* forget = menu_->addMenu(QStringLiteral("忘记最近…"));
  for (const Row& row : kForgetRows) {
    const char* event = row.event;
    forget->addAction(QString::fromUtf8(row.label), this,
                      [this, event] { actions_.show_with(event); });
  }
  menu_->addSeparator();
  menu_->addAction(QStringLiteral("退出"), this, [this] { actions_.quit(); });

  icon_ = new QSystemTrayIcon(icon, this);
  icon_->setToolTip(QString::fromUtf8(kTrayTooltip.data(), static_cast<int>(kTrayTooltip.size())));
  icon_->setContextMenu(menu_.get());
  connect(icon_, &QSystemTrayIcon::activated, this, &Tray::on_activated);
  qApp->installEventFilter(this);
  icon_->show();
}

Tray::~Tray() {
  qApp->removeEventFilter(this);
}

bool Tray::host_available() const {
  return QSystemTrayIcon::isSystemTrayAvailable();
}

void Tray::on_activated(QSystemTrayIcon::ActivationReason reason) {
  if (reason != QSystemTrayIcon::Trigger) {
    return;
  }
  // An icon embedded in an X11 tray reports the press; the window opens on
  // the release. A status-notifier host reports a completed click.
  if (QGuiApplication::mouseButtons() & Qt::LeftButton) {
    waiting_for_release_ = true;
    return;
  }
  actions_.show_with("focus-search");
}

bool Tray::eventFilter(QObject* watched, QEvent* event) {
  if (waiting_for_release_ && event->type() == QEvent::MouseButtonRelease &&
      static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
    waiting_for_release_ = false;
    // Only a release over the icon completes its click: the press grabbed
    // the pointer, so a release after dragging away arrives here too.
    const QPoint at = static_cast<QMouseEvent*>(event)->globalPosition().toPoint();
    const QRect icon = icon_->geometry();
    if (icon.isEmpty() || icon.contains(at)) {
      actions_.show_with("focus-search");
    }
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace shiye::desktop
