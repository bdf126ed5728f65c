/*
 * Chooses a clipboard source for the session and pairs it with a describing text; a null source
 * means no data-control connection is held.
 */
#include "tray/platform/linux/clipboard/capture_source.h"

#include <QGuiApplication>
#include <QString>

#include "tray/platform/linux/session/session_kind.h"

namespace shiye::desktop {

CaptureSource choose_capture_source(const std::shared_ptr<ClipboardSnapshot>& snapshot) {
  if (!is_wayland_session()) {
    return {nullptr, "X11 剪贴板"};
  }
  auto data_control = DataControlClipboard::connect(snapshot);
  if (data_control.ok()) {
    return {std::move(data_control).value(),
            "Wayland 剪贴板管理协议（zwlr_data_control_manager_v1）"};
  }
  // Qt may run through XWayland inside a Wayland session, so its own platform name is checked.
  const bool qt_on_wayland = QGuiApplication::platformName() == QStringLiteral("wayland");
  return {nullptr, std::string("Qt 剪贴板，") + (qt_on_wayland ? "Wayland" : "经 XWayland") + "（" +
                       data_control.error() + "）"};
}

}  // namespace shiye::desktop
