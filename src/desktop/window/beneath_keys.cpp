#include "window/beneath_keys.h"

#include <QInputMethodEvent>
#include <QKeyEvent>

namespace shiye::desktop {

BeneathInput input_beneath(const QEvent& event, bool to_window) {
  switch (event.type()) {
    case QEvent::KeyPress: {
      if (!to_window) {
        return {};  // the same press again, on its way to a widget
      }
      const auto& key = static_cast<const QKeyEvent&>(event);
      return {true, link::Key{key.key(), static_cast<int>(key.modifiers().toInt()),
                              key.text().toStdString()}};
    }
    case QEvent::KeyRelease:
      return {to_window, std::nullopt};
    case QEvent::InputMethod: {
      // The composition shows in the input method's own popup; only the
      // text it commits belongs to the stand-in's field.
      const auto& input = static_cast<const QInputMethodEvent&>(event);
      if (input.commitString().isEmpty()) {
        return {true, std::nullopt};
      }
      return {true, link::Key{0, 0, input.commitString().toStdString()}};
    }
    default:
      return {};
  }
}

}  // namespace shiye::desktop
