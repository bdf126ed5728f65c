#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWebEnginePage>

#include <functional>

#include "window/window_api.h"

namespace shiye::desktop {

// The one object the page reaches through the web channel, as "shiye".
// Calls answer through `reply`; core events arrive through `event`. Only
// the app's own page may use it: calls from any other origin are dropped.
class BridgeObject : public QObject {
  Q_OBJECT

 public:
  BridgeObject(PageHost* backend, QWebEnginePage* page, QObject* parent = nullptr);

  Q_INVOKABLE void invoke(const QString& call_id, const QString& command, const QString& args_json);
  Q_INVOKABLE void windowOp(const QString& call_id, const QString& op, const QString& args_json);
  Q_INVOKABLE void ready();

 Q_SIGNALS:
  void reply(const QString& call_id, bool ok, const QString& json);
  void event(const QString& name, const QString& payload_json);
  void windowChanged(const QString& kind);

 private:
  bool from_app_page() const;
  PageHost::Done answer(const QString& call_id);
  void guarded(const QString& call_id, const std::function<void()>& call);
  void fail_call(const QString& call_id, const QString& text);

  PageHost* backend_;
  QPointer<QWebEnginePage> page_;
};

}  // namespace shiye::desktop
