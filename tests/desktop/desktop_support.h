#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include "util/result.h"

namespace shiye::desktop::testing {

// First argument of the test program when it runs as a claiming process for
// the single-instance tests, and the exit code of a child that became the
// primary (a hand-over exits 0).
inline constexpr std::string_view kClaimChildFlag = "--claim-child";
inline constexpr int kPrimaryExitCode = 10;
// Last argument of a claiming child that hands over with a toggle request.
inline constexpr std::string_view kToggleFlag = "--toggle";

// The child mode: `--claim-child DIR NAME HANDOVERS [GO_FILE] [--toggle]`. With GO_FILE
// it prints "ready" and claims once that file exists, so several children
// claim at the same moment. A primary prints "primary" and exits with
// kPrimaryExitCode after HANDOVERS second launches; a hand-over prints
// "handed-over" and exits 0; an error prints it and exits 1.
int run_claim_child(int argc, char** argv);

// The window process's stand-in: `--link FD`, as the tray starts its window
// program. It speaks the link without a window: every window request is
// answered with a state report, "release" with the page state in
// SHIYE_STANDIN_STATE followed by SHIYE_STANDIN_PAD spaces (null when
// unset), and each message received is appended as one JSON line to
// SHIYE_STANDIN_LOG (its arguments, one a line, to SHIYE_STANDIN_ARGS when
// set). SHIYE_STANDIN_MODE "invoke" first asks the tray for a
// command (id 7, "ping"); "crash" ends the process at a "present", before
// any page is ready. With
// SHIYE_STANDIN_HOLD the link is given room for the whole state, and a
// release first writes "PID FITS" to that file (FITS 1 when the state goes
// into the socket at once) and waits until the file is removed.
inline constexpr std::string_view kLinkFlag = "--link";
int run_window_standin(int argc, char** argv);

// A private X server for the tests, on a display number it picks itself, so
// the tests never grab keys on the user's session. Stopped with its owner.
class XvfbServer {
 public:
  static Result<std::unique_ptr<XvfbServer>> start();
  XvfbServer(pid_t pid, std::string display) : pid_(pid), display_(std::move(display)) {}
  ~XvfbServer();
  XvfbServer(const XvfbServer&) = delete;
  XvfbServer& operator=(const XvfbServer&) = delete;
  // ":N"
  const std::string& display() const { return display_; }

 private:
  pid_t pid_;
  std::string display_;
};

// Why the X tests cannot run in this process; empty when they can (the
// application runs on the xcb platform against a private Xvfb).
std::string& x11_unavailable_reason();

// Runs the event loop until `done` holds. False when `limit` passes first:
// the limit is a liveness bound for a hung test, not a timing check.
bool wait_until(const std::function<bool()>& done,
                std::chrono::milliseconds limit = std::chrono::seconds(60));

// Runs a program to its end (the event loop keeps running meanwhile) and
// returns its exit code, or -1 when it could not start or crashed.
int run_program(const QString& program, const QStringList& arguments);

// The path of this test program, for spawning it in child mode.
QString self_path();

// A session bus of a test's own: a dbus-daemon that starts no services on
// demand (the machine's portal or keyring must not answer in a stand-in's
// place). Stopped with its owner.
class PrivateSessionBus {
 public:
  // Null with the reason in `why` when dbus-daemon cannot run here.
  static std::unique_ptr<PrivateSessionBus> start(std::string& why);
  PrivateSessionBus() = default;
  ~PrivateSessionBus();
  PrivateSessionBus(const PrivateSessionBus&) = delete;
  PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;
  const QString& address() const { return address_; }

 private:
  std::unique_ptr<QTemporaryDir> folder_;
  std::unique_ptr<QProcess> daemon_;
  QString address_;
};

}  // namespace shiye::desktop::testing
