#include "tray/command_queue.h"

#include <QMetaObject>
#include <QTimer>

namespace shiye::desktop {
namespace {

QString json_string(const std::string& text) {
  return QString::fromStdString(to_wire(ordered_json(text)));
}

}  // namespace

WireReply to_wire_reply(const Result<ordered_json>& result) {
  if (result.ok()) {
    return {true, QString::fromStdString(to_wire(*result))};
  }
  return {false, json_string(result.error())};
}

CommandQueue::CommandQueue(std::shared_ptr<Dispatcher> dispatcher, QObject* parent)
    : QObject(parent),
      dispatcher_(std::move(dispatcher)),
      executor_(std::make_unique<SerialExecutor>()) {}

CommandQueue::~CommandQueue() {
  shutdown();
}

void CommandQueue::submit(const QString& command, const QString& args_json, Done done) {
  if (stopped_) {
    return;
  }
  const std::string name = command.toStdString();
  nlohmann::json args = nlohmann::json::parse(args_json.toStdString(), nullptr, false);
  if (args.is_discarded() || !(args.is_object() || args.is_null())) {
    done(WireReply{false, json_string("invalid args for command `" + name +
                                      "`: the arguments must be one JSON object")});
    return;
  }
  const CommandSpec* entry = dispatcher_->find(name);
  if (entry == nullptr || entry->runs_on == RunsOn::kTask) {
    // Unknown names are answered by the dispatcher's own text; tasks answer
    // from a worker, so the reply is carried back to this thread.
    QPointer<CommandQueue> self(this);
    dispatcher_->invoke(name, args, [self, done](Result<ordered_json> result) {
      const WireReply reply = to_wire_reply(result);
      QMetaObject::invokeMethod(
          self.data(),
          [self, done, reply] {
            if (self)
              done(reply);
          },
          Qt::QueuedConnection);
    });
    return;
  }
  waiting_.push_back(Call{name, entry->runs_on, std::move(args), std::move(done)});
  if (!busy_) {
    run_next();
  }
}

void CommandQueue::run_next() {
  if (stopped_ || waiting_.empty()) {
    busy_ = false;
    return;
  }
  busy_ = true;
  auto call = std::make_shared<Call>(std::move(waiting_.front()));
  waiting_.pop_front();
  if (call->runs_on == RunsOn::kGuiThread) {
    finish(*call, to_wire_reply(dispatcher_->run(call->command, call->args)));
    return;
  }
  QPointer<CommandQueue> self(this);
  auto dispatcher = dispatcher_;
  executor_->post([self, dispatcher, call] {
    // The reply's text is made here too: a list of large entries turned into
    // JSON on the GUI thread would freeze the window.
    auto reply =
        std::make_shared<WireReply>(to_wire_reply(dispatcher->run(call->command, call->args)));
    QMetaObject::invokeMethod(
        self.data(),
        [self, call, reply] {
          if (self) {
            self->finish(*call, *reply);
          }
        },
        Qt::QueuedConnection);
  });
}

void CommandQueue::finish(const Call& call, const WireReply& reply) {
  call.done(reply);
  // The next command starts from the event loop, so a reply handler that
  // submits another command never nests inside this one.
  QTimer::singleShot(0, this, [this] { run_next(); });
}

void CommandQueue::shutdown() {
  stopped_ = true;
  waiting_.clear();
  if (executor_) {
    executor_->shutdown();
  }
}

}  // namespace shiye::desktop
