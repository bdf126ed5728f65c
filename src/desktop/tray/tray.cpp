#include "tray/tray.h"

#include <QApplication>
#include <QMouseEvent>

#include "shared/version.h"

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
  QMenu* durations = menu_->addMenu(QStringLiteral("暂停记录剪贴板"));
  struct Duration {
    const char* label;
    std::optional<int> minutes;  // none: until resumed
  };
  static const Duration kDurations[] = {
      {"15 分钟", 15},
      {"1 小时", 60},
      {"直到恢复", std::nullopt},
  };
  for (const Duration& duration : kDurations) {
    const std::optional<int> minutes = duration.minutes;
    durations->addAction(QString::fromUtf8(duration.label), this,
                         [this, minutes] { actions_.pause_capture(minutes); });
  }
  pause_row_ = durations->menuAction();
  resume_row_ =
      menu_->addAction(QStringLiteral("恢复记录"), this, [this] { actions_.resume_capture(); });
  menu_->addSeparator();
  menu_->addAction(QStringLiteral("退出"), this, [this] { actions_.quit(); });

  icon_ = new QSystemTrayIcon(icon, this);
  set_capture_paused(false);
  icon_->setContextMenu(menu_.get());
  connect(icon_, &QSystemTrayIcon::activated, this, &Tray::on_activated);
  qApp->installEventFilter(this);
  icon_->show();
}

Tray::~Tray() {
  qApp->removeEventFilter(this);
}

void Tray::set_capture_paused(bool paused) {
  pause_row_->setVisible(!paused);
  resume_row_->setVisible(paused);
  paused_ = paused;
  update_tool_tip();
}

void Tray::set_sync_problem(const QString& problem) {
  sync_problem_ = problem;
  update_tool_tip();
}

void Tray::update_tool_tip() {
  QString tooltip =
      paused_ ? QStringLiteral("拾页 — 已暂停")
              : QString::fromUtf8(kTrayTooltip.data(), static_cast<int>(kTrayTooltip.size()));
  if (!sync_problem_.isEmpty()) {
    tooltip += QStringLiteral("\n同步失败：") + sync_problem_;
  }
  icon_->setToolTip(tooltip);
}

QString Tray::tool_tip() const {
  return icon_->toolTip();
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
