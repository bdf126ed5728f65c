#include "bridge_object.h"

#include "app_origin.h"

namespace shiye::desktop {

BridgeObject::BridgeObject(PageBackend* backend, QWebEnginePage* page, QObject* parent)
    : QObject(parent), backend_(backend), page_(page) {}

bool BridgeObject::from_app_page() const {
  return page_ && is_app_url(page_->url());
}

PageBackend::Done BridgeObject::answer(const QString& call_id) {
  QPointer<BridgeObject> self(this);
  return [self, call_id](bool ok, const QString& json) {
    if (self) {
      Q_EMIT self->reply(call_id, ok, json);
    }
  };
}

void BridgeObject::invoke(const QString& call_id, const QString& command,
                          const QString& args_json) {
  if (from_app_page()) {
    backend_->invoke(command, args_json, answer(call_id));
  }
}

void BridgeObject::windowOp(const QString& call_id, const QString& op, const QString& args_json) {
  if (from_app_page()) {
    backend_->window_op(op, args_json, answer(call_id));
  }
}

void BridgeObject::ready() {
  if (from_app_page()) {
    backend_->page_ready();
  }
}

}  // namespace shiye::desktop
