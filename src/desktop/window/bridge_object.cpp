#include "window/bridge_object.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <exception>

#include "window/app_origin.h"

namespace shiye::desktop {

BridgeObject::BridgeObject(PageHost* backend, QWebEnginePage* page, QObject* parent)
    : QObject(parent), backend_(backend), page_(page) {}

bool BridgeObject::from_app_page() const {
  return page_ && is_app_url(page_->url());
}

PageHost::Done BridgeObject::answer(const QString& call_id) {
  QPointer<BridgeObject> self(this);
  return [self, call_id](bool ok, const QString& json) {
    if (self) {
      Q_EMIT self->reply(call_id, ok, json);
    }
  };
}

void BridgeObject::guarded(const QString& call_id, const std::function<void()>& call) {
  // An exception must not leave a slot the web channel called: Qt would end
  // the process. The page gets an error reply instead.
  try {
    call();
  } catch (const std::exception& error) {
    fail_call(call_id, QString::fromUtf8(error.what()));
  } catch (...) {
    fail_call(call_id, QStringLiteral("未知错误"));
  }
}

void BridgeObject::fail_call(const QString& call_id, const QString& text) {
  if (call_id.isEmpty()) {
    return;
  }
  // The error text as a JSON string, as every error reply carries it.
  const QByteArray array =
      QJsonDocument(QJsonArray{QStringLiteral("内部错误: ") + text}).toJson(QJsonDocument::Compact);
  Q_EMIT reply(call_id, false, QString::fromUtf8(array.mid(1, array.size() - 2)));
}

void BridgeObject::invoke(const QString& call_id, const QString& command,
                          const QString& args_json) {
  if (from_app_page()) {
    guarded(call_id, [&] { backend_->invoke(command, args_json, answer(call_id)); });
  }
}

void BridgeObject::windowOp(const QString& call_id, const QString& op, const QString& args_json) {
  if (from_app_page()) {
    guarded(call_id, [&] { backend_->window_op(op, args_json, answer(call_id)); });
  }
}

void BridgeObject::ready() {
  if (from_app_page()) {
    guarded(QString(), [&] { backend_->page_ready(); });
  }
}

}  // namespace shiye::desktop
