#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <utility>

#include <QObject>
#include <QSocketNotifier>
#include <QString>

#include <optional>

#include "link/local_stream.h"
#include "util/result.h"

namespace shiye::desktop {

// What a later launch asks of the running instance: to show its window (a
// plain launch), or to toggle it (`shiye --toggle`, for a shortcut the desktop
// itself binds where the app cannot grab one).
enum class LaunchRequest { show, toggle };

struct SingleInstanceOptions {
  // Folder of the socket and the lock file; empty: the user's runtime
  // folder (SingleInstance::runtime_directory).
  QString directory;
  // How long a later process keeps trying to reach a primary that holds the
  // lock but does not listen yet (it is still starting).
  std::chrono::milliseconds connect_window{3000};
  // How long a later process waits for the primary's acknowledgement. The
  // primary answers from its event loop, which starts after its set-up.
  std::chrono::milliseconds reply_timeout{10000};
  // What a later process asks the primary.
  LaunchRequest request = LaunchRequest::show;
};

// One running instance per user.
//
// The first process takes an exclusive lock on "<name>.lock" and listens on
// "<name>.sock" in a folder only the user can enter; it keeps both for its
// whole life. A later process finds the lock taken, connects, sends "show"
// (or "toggle"), waits for "ok" and then ends (exit code 0). The kernel drops the lock when
// a process dies, so a socket file left behind by a crash never blocks a
// start: only the lock holder removes it and listens anew.
//
// Claim after the Q(Gui)Application exists (the primary's server needs its
// event loop) and before anything else of the user's data is touched.
class SingleInstance final : public QObject {
  Q_OBJECT

  // Lets only claim() construct, through std::make_unique.
  struct PrivateTag {
    explicit PrivateTag() = default;
  };

 public:
  enum class Role { primary, handed_over };

  struct Claim {
    Role role = Role::handed_over;
    // The primary's guard: keep it for the life of the process. Null after a
    // hand-over.
    std::unique_ptr<SingleInstance> guard;
  };

  // Becomes the primary or hands over to the running one. An error means
  // neither happened (an unsafe folder or socket, a primary that does not
  // answer); the text says why.
  static Result<Claim> claim(const QString& name_base, const SingleInstanceOptions& options = {});

  // $XDG_RUNTIME_DIR when it is a folder private to the user, otherwise
  // /tmp/<name_base>-<uid>, created 0700 when missing. A folder that exists
  // but belongs to someone else or is open to others is an error.
  static Result<QString> runtime_directory(const QString& name_base);

  SingleInstance(PrivateTag, UniqueFd lock, QString socket_path);
  ~SingleInstance() override;
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  const QString& socket_path() const { return socket_path_; }

 Q_SIGNALS:
  // A later launch handed over (on this object's thread, the GUI thread).
  void secondLaunch(shiye::desktop::LaunchRequest request);

 private:
  Status listen();
  void accept_connections();
  void read_request(LocalStream* socket);

  // Declared first so it is released last, after the socket is gone.
  UniqueFd lock_;
  QString socket_path_;
  UniqueFd listener_;
  std::optional<QSocketNotifier> accept_notifier_;
};

}  // namespace shiye::desktop
