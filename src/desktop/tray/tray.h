#pragma once

#include <QMenu>
#include <QObject>
#include <QSystemTrayIcon>

#include <functional>
#include <memory>
#include <optional>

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
    // Pause recording the clipboard for so many minutes, or until resumed
    // when none.
    std::function<void(std::optional<int> minutes)> pause_capture;
    std::function<void()> resume_capture;
  };

  Tray(const QIcon& icon, Actions actions, QObject* parent = nullptr);
  ~Tray() override;

  bool host_available() const;

  // While recording is paused the menu offers "恢复记录" in place of the
  // pause row and the tooltip says so.
  void set_capture_paused(bool paused);
  // A sync failure ("" when sync works or is off) is added to the tooltip,
  // so that it is seen without opening the window.
  void set_sync_problem(const QString& problem);

  QMenu& menu() { return *menu_; }
  QString tool_tip() const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void on_activated(QSystemTrayIcon::ActivationReason reason);
  void update_tool_tip();

  Actions actions_;
  std::unique_ptr<QMenu> menu_;
  QSystemTrayIcon* icon_;
  QAction* pause_row_ = nullptr;
  QAction* resume_row_ = nullptr;
  bool waiting_for_release_ = false;
  bool paused_ = false;
  QString sync_problem_;
};

}  // namespace shiye::desktop
