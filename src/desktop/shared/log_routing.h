#pragma once

#include <QString>
#include <QtGlobal>

#include <spdlog/common.h>

// Qt's messages in the app's log, the same in both processes.

namespace shiye::desktop {

// The level at which a Qt message goes to the log: the web engine's start-up
// dump and the routine lines of a software-rendered session are debug
// detail, everything else keeps Qt's own weight.
spdlog::level::level_enum qt_message_level(QtMsgType type, const char* category,
                                           const QString& text);

// Sends Qt's messages (the web engine's included) to the app's log, at the
// levels above. Before QApplication is made.
void route_qt_logs();

}  // namespace shiye::desktop
