#pragma once

#include <QMenu>
#include <QObject>
#include <QSystemTrayIcon>

#include <functional>
#include <memory>

namespace shiye::desktop {

// The tray icon and its menu. A left click opens the window when the button
// is released; the menu opens on the secondary click. Where no tray host is
// running yet, the icon appears as soon as one comes up.
class Tray : public QObject {
  Q_OBJECT

 public:
  struct Actions {
    std::function<void(const char* event)> show_with;  // show the window, then send the event
    std::function<void()> quit;
  };

  Tray(const QIcon& icon, Actions actions, QObject* parent = nullptr);
  ~Tray() override;

  bool host_available() const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void on_activated(QSystemTrayIcon::ActivationReason reason);

  Actions actions_;
  std::unique_ptr<QMenu> menu_;
  QSystemTrayIcon* icon_;
  bool waiting_for_release_ = false;
};

}  // namespace shiye::desktop
