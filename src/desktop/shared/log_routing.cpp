#include "shared/log_routing.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "util/logging.h"

namespace shiye::desktop {
namespace {

// Lines every start prints in a software-rendered session, or in a session
// whose user chose them; they say nothing about a fault.
constexpr std::array<std::string_view, 3> kRoutineTexts = {
    "Sandboxing disabled by user",
    "No suitable graphics backend found",
    "Cannot create platform OpenGL context, neither GLX nor EGL are enabled",
};

void log_qt_message(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  const auto level = qt_message_level(type, context.category, text);
  const std::string category = context.category ? context.category : "";
  const std::string prefix = category.empty() || category == "default" ? "" : category + ": ";
  log_lib()->log(level, "{}{}", prefix, text.trimmed().toStdString());
  if (type == QtFatalMsg) {
    // Qt aborts after a fatal message; a core dump helps nobody who only
    // started the app, and the line above says what went wrong.
    log_lib()->flush();
    std::fflush(stderr);
    std::_Exit(1);
  }
}

}  // namespace

spdlog::level::level_enum qt_message_level(QtMsgType type, const char* category,
                                           const QString& text) {
  if (type == QtFatalMsg) {
    return spdlog::level::critical;
  }
  if (category != nullptr && std::string_view(category) == "qt.webenginecontext") {
    return spdlog::level::debug;
  }
  for (const std::string_view routine : kRoutineTexts) {
    if (text.contains(QLatin1String(routine.data(), static_cast<qsizetype>(routine.size())))) {
      return spdlog::level::debug;
    }
  }
  switch (type) {
    case QtDebugMsg:
      return spdlog::level::debug;
    case QtInfoMsg:
      return spdlog::level::info;
    case QtWarningMsg:
      return spdlog::level::warn;
    case QtCriticalMsg:
      return spdlog::level::err;
    case QtFatalMsg:
      break;
  }
  return spdlog::level::critical;
}

void route_qt_logs() {
  qInstallMessageHandler(log_qt_message);
}

}  // namespace shiye::desktop
