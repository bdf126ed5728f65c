#pragma once

#include <memory>

#include <QDBusConnection>
#include <QString>

#include "platform/idle_time.h"
#include "util/result.h"

namespace shiye::desktop {

// Time since the last input as GNOME's compositor reports it
// (org.gnome.Mutter.IdleMonitor on the session bus): on a GNOME Wayland
// session the one source that counts every input.
//
// Asked once per pass of the idle loop, on its thread, through a bus
// connection of this object's own, with a short time-out: an answer that does
// not come counts as "not idle".
class MutterIdleTime final : public IdleTime {
  struct PrivateTag {
    explicit PrivateTag() = default;
  };

 public:
  // Connects to the session bus (`bus_address` empty) or to the bus at that
  // address, and asks once; an error when no idle monitor answers.
  static Result<std::unique_ptr<MutterIdleTime>> connect(const QString& bus_address = {});

  MutterIdleTime(PrivateTag, QDBusConnection bus);
  ~MutterIdleTime() override;
  MutterIdleTime(const MutterIdleTime&) = delete;
  MutterIdleTime& operator=(const MutterIdleTime&) = delete;

  double seconds_since_last_input() override;

 private:
  QDBusConnection bus_;
  bool warned_ = false;
};

}  // namespace shiye::desktop
