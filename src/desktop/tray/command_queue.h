#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "commands/dispatcher.h"
#include "threads/serial_executor.h"

namespace shiye::desktop {

// A reply as the page receives it: the JSON result, or the error text as a
// JSON string.
struct WireReply {
  bool ok = false;
  QString json;
};
WireReply to_wire_reply(const Result<ordered_json>& result);

// The page's commands, each run where its registration says. Commands run in
// turn go one at a time in arrival order, but not on the GUI thread: a search
// on a large journal can take longer than a frame, so they run on one serial
// executor thread. Those registered for the GUI thread (the clipboard, the
// hotkey in save_settings, the window state) run there, still in their turn.
// Task commands start at once on the task runner and answer when they end.
// Nothing here ever blocks the GUI thread waiting for a worker, or a worker
// waiting for the GUI thread.
class CommandQueue : public QObject {
  Q_OBJECT

 public:
  using Done = std::function<void(const WireReply&)>;

  explicit CommandQueue(std::shared_ptr<Dispatcher> dispatcher, QObject* parent = nullptr);
  ~CommandQueue() override;

  // Called on the GUI thread; `done` is called on the GUI thread.
  void submit(const QString& command, const QString& args_json, Done done);

  // Stops taking commands; the one under way finishes, queued ones are
  // dropped.
  void shutdown();

 private:
  struct Call {
    std::string command;
    RunsOn runs_on;
    nlohmann::json args;
    Done done;
  };

  void run_next();
  void finish(const Call& call, const WireReply& reply);

  std::shared_ptr<Dispatcher> dispatcher_;
  std::unique_ptr<SerialExecutor> executor_;
  std::deque<Call> waiting_;
  bool busy_ = false;
  bool stopped_ = false;
};

}  // namespace shiye::desktop
