#pragma once

#include <QWidget>

#include <memory>

#include "window/window_api.h"

class QWebEngineProfile;
class QWebEngineView;
class QWebChannel;

namespace shiye::desktop {

class BridgeObject;
class WebPage;

// The frameless main window: the page fills it edge to edge and draws its
// own header; the window is resized from a thin band along its edges and
// moved by the page's drag region. Closing it only hides it.
class MainWindow : public QWidget, public MainWindowHost {
  Q_OBJECT

 public:
  // `images_dir`: the journal's images, served to the page (empty: none).
  MainWindow(PageHost* backend, const QString& images_dir);
  ~MainWindow() override;

  QWidget* widget() override { return this; }
  void deliver_event(const QString& name, const QString& payload_json) override;
  void focus_page() override;
  void refocus_page() override;
  void keep_page_state(std::function<void(std::optional<std::string>)> done) override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  Qt::Edges edges_at(const QPoint& pos) const;
  void on_page_process_ended(int status, int exit_code);

  PageHost* backend_;
  QWebEngineProfile* profile_;
  WebPage* page_;
  QWebEngineView* view_;
  QWebChannel* channel_;
  BridgeObject* bridge_;
  bool resize_cursor_ = false;
};

}  // namespace shiye::desktop
