#pragma once

#include <QObject>
#include <QString>

#include <cstdint>
#include <map>

#include <nlohmann/json.hpp>

#include "link/link_messages.h"
#include "link/window_link.h"
#include "window/window_api.h"
#include "window/window_controller.h"

namespace shiye::desktop {

// The window process's side of the link: it carries out what the tray asks
// of the window and hands the page's calls to the tray (every command, and
// the window operations only the tray can answer); the rest of the window
// operations are answered here. Ends the process when the tray asks, when
// the page state has been handed over on a release, or when the tray goes.
class WindowHost : public QObject, public PageHost {
  Q_OBJECT

 public:
  // `images_dir`: the journal's images, which the page shows (empty: none).
  WindowHost(int link_descriptor, QString images_dir, QObject* parent = nullptr);
  ~WindowHost() override;

  // PageHost
  void invoke(const QString& command, const QString& args_json, Done done) override;
  void window_op(const QString& op, const QString& args_json, Done done) override;
  void page_ready() override;
  void page_lost(const QString& why) override;
  void open_external(const QString& url) override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void on_message(const link::Json& message);
  void on_reply(const link::Reply& reply);
  // Carries out a request about the window, then reports the window.
  void window_request(link::Kind kind, const link::Json& message);
  void watch_window();
  void report_state();
  void note_show(std::int64_t asked_at_ns);
  void release();
  // Sends a call of the page with a fresh id; `done` runs with its reply.
  template <typename Call>
  void forward(Call call, Done done);

  WindowLink link_;
  WindowController controller_;
  std::map<std::int64_t, Done> waiting_;
  std::int64_t next_id_ = 1;
  std::int64_t seen_ = 0;
  bool watching_ = false;
  bool releasing_ = false;
  // Shown beneath the tray's stand-in, which takes the keys: one that
  // reaches this window meanwhile goes to it.
  bool beneath_ = false;
  // The tray's clock when the show being made was asked for, or zero.
  std::int64_t show_asked_ns_ = 0;
};

}  // namespace shiye::desktop
