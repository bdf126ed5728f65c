#include "tray/qt_services.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMetaObject>
#include <QMimeData>

#include <memory>

#include "commands/dispatcher.h"

namespace shiye::desktop {

void post_to(QObject* context, std::function<void()> work) {
  if (context == nullptr) {
    return;
  }
  QMetaObject::invokeMethod(context, std::move(work), Qt::QueuedConnection);
}

void QtEventSink::emit(std::string_view name, const nlohmann::ordered_json& payload) {
  post_to(context_.data(),
          [handler = handler_, name = std::string(name), payload = to_wire(payload)]() mutable {
            handler(std::move(name), std::move(payload));
          });
}

void QtWindowShell::post(std::string_view label, const std::function<void()>& handler) {
  // There is one window; a request for any other is dropped.
  if (label == "main") {
    post_to(context_.data(), handler);
  }
}

void QtWindowShell::unminimize(std::string_view label) {
  post(label, handlers_.unminimize);
}

void QtWindowShell::show(std::string_view label) {
  post(label, handlers_.show);
}

void QtWindowShell::set_focus(std::string_view label) {
  post(label, handlers_.set_focus);
}

ClipboardService::ClipboardService(std::shared_ptr<ClipboardSnapshot> snapshot, QObject* parent)
    : QObject(parent), snapshot_(std::move(snapshot)) {
  if (!snapshot_) {
    return;
  }
  connect(QGuiApplication::clipboard(), &QClipboard::dataChanged, this,
          &ClipboardService::publish_current);
  publish_current();
}

void ClipboardService::publish_current() {
  const QMimeData* data = QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
  if (data == nullptr || !data->hasText()) {
    snapshot_->publish_no_text();
    return;
  }
  // KDE's convention, followed by password managers on Linux: content they
  // mark "secret" must not be kept anywhere.
  const bool concealed =
      data->data(QStringLiteral("x-kde-passwordManagerHint")).trimmed() == "secret";
  snapshot_->publish_text(data->text().toStdString(), concealed);
}

Status ClipboardService::write_text(const std::string& text) {
  QGuiApplication::clipboard()->setText(QString::fromStdString(text), QClipboard::Clipboard);
  return {};
}

Status ClipboardService::write_image(const std::string& png) {
  // Offered as the PNG bytes themselves: no decoding on the GUI thread, and
  // what a paste receives is exactly the file the journal keeps.
  auto data = std::make_unique<QMimeData>();
  data->setData(QStringLiteral("image/png"),
                QByteArray(png.data(), static_cast<qsizetype>(png.size())));
  // The clipboard takes ownership of the data.
  QGuiApplication::clipboard()->setMimeData(data.release(), QClipboard::Clipboard);
  return {};
}

}  // namespace shiye::desktop
