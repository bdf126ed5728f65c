#include "tray/qt_services.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMetaObject>
#include <QMimeData>

#include <memory>
#include <string>
#include <vector>

#include "commands/dispatcher.h"
#include "tray/platform/linux/clipboard/image_types.h"
#include "tray/platform/linux/clipboard/x11_image_reader.h"
#include "util/logging.h"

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
  if (QGuiApplication::platformName() == QStringLiteral("xcb")) {
    images_ = std::make_unique<X11ImageReader>(snapshot_);
  }
  connect(QGuiApplication::clipboard(), &QClipboard::dataChanged, this,
          &ClipboardService::publish_current);
  publish_current();
}

ClipboardService::~ClipboardService() = default;

void ClipboardService::publish(const std::function<void(ClipboardSnapshot&)>& publish) {
  if (images_) {
    images_->publish_now(publish);
  } else {
    publish(*snapshot_);
  }
}

void ClipboardService::publish_current() {
  const QMimeData* data = QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
  if (data == nullptr) {
    publish([](ClipboardSnapshot& snapshot) { snapshot.publish_no_text(); });
    return;
  }
  // KDE's convention, followed by password managers on Linux: content they
  // mark "secret" must not be kept anywhere.
  const bool concealed =
      data->data(QStringLiteral("x-kde-passwordManagerHint")).trimmed() == "secret";
  // Text wins when a copy offers both (a browser's copied image comes with
  // its address, an office program's cells with a picture of them).
  if (data->hasText()) {
    const std::string text = data->text().toStdString();
    publish([&text, concealed](ClipboardSnapshot& snapshot) {
      snapshot.publish_text(text, concealed);
    });
    return;
  }
  std::vector<std::string> formats;
  for (const QString& format : data->formats()) {
    formats.push_back(format.toStdString());
  }
  const std::string image_type = preferred_image_type(formats);
  if (image_type.empty()) {
    publish([](ClipboardSnapshot& snapshot) { snapshot.publish_no_text(); });
  } else if (concealed) {
    publish([&image_type](ClipboardSnapshot& snapshot) {
      snapshot.publish_image(image_type, {}, /*concealed=*/true);
    });
  } else if (images_) {
    // Never through Qt here: it would fetch the bytes on this thread.
    images_->read_image(image_type);
  } else {
    if (!told_no_images_) {
      told_no_images_ = true;
      log_lib()->info("在 Qt 的 {} 平台上不记录复制的图片",
                      QGuiApplication::platformName().toStdString());
    }
    publish([](ClipboardSnapshot& snapshot) { snapshot.publish_no_text(); });
  }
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
