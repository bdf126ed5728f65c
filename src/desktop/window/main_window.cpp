#include "window/main_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QMouseEvent>
#include <QTimer>
#include <QVBoxLayout>
#include <QWebChannel>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineView>
#include <QWindow>

#include <iterator>

#include "util/logging.h"
#include "window/app_origin.h"
#include "window/bridge_object.h"
#include "window/scheme_handler.h"
#include "window/web_page.h"

namespace shiye::desktop {
namespace {

constexpr int kResizeBand = 5;  // logical pixels along each edge
constexpr int kReloadDelayMs = 300;

Qt::CursorShape cursor_for(Qt::Edges edges) {
  const bool horizontal = edges & (Qt::LeftEdge | Qt::RightEdge);
  const bool vertical = edges & (Qt::TopEdge | Qt::BottomEdge);
  if (horizontal && vertical) {
    const bool main_diagonal =
        edges == (Qt::LeftEdge | Qt::TopEdge) || edges == (Qt::RightEdge | Qt::BottomEdge);
    return main_diagonal ? Qt::SizeFDiagCursor : Qt::SizeBDiagCursor;
  }
  return horizontal ? Qt::SizeHorCursor : Qt::SizeVerCursor;
}

}  // namespace

MainWindow::MainWindow(PageHost* backend, const QString& images_dir)
    : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint), backend_(backend) {
  setWindowTitle(QStringLiteral("拾页"));
  setMinimumSize(kMinWidth, kMinHeight);
  setAttribute(Qt::WA_ShowWithoutActivating, false);

  // Off the record: no cache or cookies of the page on disk; the journal's
  // texts stay in the journal.
  profile_ = new QWebEngineProfile(this);
  profile_->installUrlSchemeHandler(kAppScheme.toLatin1(),
                                    new AppSchemeHandler(images_dir, profile_));
  page_ = new WebPage(
      profile_, [this](const QUrl& url) { backend_->open_external(url.toString()); }, this);
  QWebEngineSettings* settings = page_->settings();
  settings->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
  settings->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
  settings->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
  settings->setAttribute(QWebEngineSettings::PluginsEnabled, false);
  settings->setAttribute(QWebEngineSettings::PdfViewerEnabled, false);

  bridge_ = new BridgeObject(backend_, page_, this);
  channel_ = new QWebChannel(this);
  channel_->registerObject(QStringLiteral("shiye"), bridge_);
  page_->setWebChannel(channel_);

  view_ = new QWebEngineView(this);
  view_->setPage(page_);
  view_->setContextMenuPolicy(Qt::NoContextMenu);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(view_);

  qApp->installEventFilter(this);
  connect(page_, &QWebEnginePage::renderProcessTerminated, this,
          [this](QWebEnginePage::RenderProcessTerminationStatus status, int exit_code) {
            on_page_process_ended(static_cast<int>(status), exit_code);
          });
  connect(page_, &QWebEnginePage::loadFinished, this,
          [](bool ok) { log_lib()->debug("窗口进程: 页面已载入（{}）", ok ? "成功" : "失败"); });
  page_->load(app_url(QStringLiteral("/index.html")));
  log_lib()->debug("窗口进程: 网页视图已创建");
}

// A page process that dies (killed, out of memory, crashed) leaves a blank
// view that no show or hide mends: the page is loaded again, as on a first
// show, and picks up its settings and theme itself.
void MainWindow::on_page_process_ended(int status, int exit_code) {
  // Indexed by QWebEnginePage::RenderProcessTerminationStatus.
  static const QString kHow[] = {QStringLiteral("正常退出"), QStringLiteral("异常退出"),
                                 QStringLiteral("崩溃"), QStringLiteral("被终止")};
  const QString why = status >= 0 && status < static_cast<int>(std::size(kHow))
                          ? kHow[status]
                          : QStringLiteral("状态 %1").arg(status);
  backend_->page_lost(why + QStringLiteral("，退出码 ") + QString::number(exit_code));
  // A moment for the engine to finish with the old process; the timer goes
  // with the window.
  QTimer::singleShot(kReloadDelayMs, this,
                     [this] { page_->load(app_url(QStringLiteral("/index.html"))); });
}

MainWindow::~MainWindow() {
  qApp->removeEventFilter(this);
  // The page must go before its profile.
  view_->setPage(nullptr);
  delete page_;
  page_ = nullptr;
}

void MainWindow::deliver_event(const QString& name, const QString& payload_json) {
  Q_EMIT bridge_->event(name, payload_json);
}

void MainWindow::focus_page() {
  view_->setFocus(Qt::ActiveWindowFocusReason);
}

void MainWindow::refocus_page() {
  view_->clearFocus();
  view_->setFocus(Qt::ActiveWindowFocusReason);
}

void MainWindow::keep_page_state(std::function<void(std::optional<std::string>)> done) {
  // The page's own hook; a page that has none, or fails, keeps nothing.
  static const QString kAsk = QStringLiteral(
      "(() => { try { const keep = globalThis.shiyeKeepPageState;"
      " return typeof keep === 'function' ? keep() : null; } catch (e) { return null; } })()");
  page_->runJavaScript(kAsk, [done = std::move(done)](const QVariant& result) {
    if (result.typeId() == QMetaType::QString) {
      done(result.toString().toStdString());
    } else {
      done(std::nullopt);
    }
  });
}

Qt::Edges MainWindow::edges_at(const QPoint& pos) const {
  Qt::Edges edges;
  if (isMaximized()) {
    return edges;
  }
  if (pos.x() < kResizeBand) {
    edges |= Qt::LeftEdge;
  } else if (pos.x() >= width() - kResizeBand) {
    edges |= Qt::RightEdge;
  }
  if (pos.y() < kResizeBand) {
    edges |= Qt::TopEdge;
  } else if (pos.y() >= height() - kResizeBand) {
    edges |= Qt::BottomEdge;
  }
  return edges;
}

// The web view takes every mouse event of the window; the edge band is
// claimed here before the page sees it.
bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  if (type != QEvent::MouseMove && type != QEvent::MouseButtonPress) {
    return QWidget::eventFilter(watched, event);
  }
  auto* target = qobject_cast<QWidget*>(watched);
  if (target == nullptr || target->window() != this) {
    return QWidget::eventFilter(watched, event);
  }
  auto* mouse = static_cast<QMouseEvent*>(event);
  const Qt::Edges edges = edges_at(mapFromGlobal(mouse->globalPosition().toPoint()));
  if (type == QEvent::MouseMove && mouse->buttons() == Qt::NoButton) {
    if (edges) {
      target->setCursor(cursor_for(edges));
      resize_cursor_ = true;
      return true;
    }
    if (resize_cursor_) {
      target->unsetCursor();
      resize_cursor_ = false;
    }
    return QWidget::eventFilter(watched, event);
  }
  if (type == QEvent::MouseButtonPress && mouse->button() == Qt::LeftButton && edges &&
      windowHandle() != nullptr) {
    windowHandle()->startSystemResize(edges);
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

void MainWindow::closeEvent(QCloseEvent* event) {
  // The window lives as long as the process; closing it hides it to the tray.
  event->ignore();
  hide();
}

void MainWindow::moveEvent(QMoveEvent* event) {
  QWidget::moveEvent(event);
  Q_EMIT bridge_->windowChanged(QStringLiteral("moved"));
}

void MainWindow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  Q_EMIT bridge_->windowChanged(QStringLiteral("resized"));
}

}  // namespace shiye::desktop
