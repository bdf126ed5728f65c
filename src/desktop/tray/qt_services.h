#pragma once

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>

#include "platform/clipboard.h"
#include "platform/event_sink.h"
#include "platform/window_shell.h"

namespace shiye::desktop {

class X11ImageReader;

// Runs `work` on the thread of `context` (the GUI thread) and returns at
// once; dropped when the context is gone.
void post_to(QObject* context, std::function<void()> work);

// Core events, from any thread, handed to the GUI thread.
class QtEventSink final : public EventSink {
 public:
  using Handler = std::function<void(std::string name, std::string payload_json)>;
  QtEventSink(QObject* context, Handler handler)
      : context_(context), handler_(std::move(handler)) {}
  void emit(std::string_view name, const nlohmann::ordered_json& payload) override;

 private:
  QPointer<QObject> context_;
  Handler handler_;
};

// The core's window requests, from worker threads, queued to the GUI thread
// in the order they were made; never waited for.
class QtWindowShell final : public WindowShell {
 public:
  struct Handlers {
    std::function<void()> unminimize;
    std::function<void()> show;
    std::function<void()> set_focus;
  };
  QtWindowShell(QObject* context, Handlers handlers)
      : context_(context), handlers_(std::move(handlers)) {}
  void unminimize(std::string_view label) override;
  void show(std::string_view label) override;
  void set_focus(std::string_view label) override;

 private:
  void post(std::string_view label, const std::function<void()>& handler);
  QPointer<QObject> context_;
  Handlers handlers_;
};

// The system clipboard on the GUI thread: every change is published to the
// snapshot the capture loop reads (with the password manager's mark), and
// `copy_text` writes through here. A copy's text is read here; an image
// offered without text is read on X11ImageReader's thread (on X11 and
// XWayland), since Qt would transfer it on this one.
class ClipboardService final : public QObject, public Clipboard {
  Q_OBJECT

 public:
  // Publishes every change to `snapshot`; without one it only writes (another
  // source reads the copies).
  explicit ClipboardService(std::shared_ptr<ClipboardSnapshot> snapshot, QObject* parent = nullptr);
  ~ClipboardService() override;
  Status write_text(const std::string& text) override;
  Status write_image(const std::string& png) override;

  // Reads the clipboard now and publishes what it holds.
  void publish_current();

 private:
  void publish(const std::function<void(ClipboardSnapshot&)>& publish);

  std::shared_ptr<ClipboardSnapshot> snapshot_;
  std::unique_ptr<X11ImageReader> images_;
  bool told_no_images_ = false;
};

}  // namespace shiye::desktop
