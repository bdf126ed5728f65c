/*
 * Edits the process environment that the web engine reads at its start, so every change has to be
 * made before the first profile exists. Two of the steps share QTWEBENGINE_CHROMIUM_FLAGS: one
 * appends a log level, the other filters words out and keeps the rest, the log level included.
 */
#include "window/engine_switches.h"

#include <unistd.h>

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <sstream>

#include "util/logging.h"

namespace shiye::desktop {

// Its minimum level is a switch read when the engine starts.
void quiet_chromium_unless_debugging() {
  if (log_lib()->should_log(spdlog::level::debug)) {
    return;
  }
  QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
  // A level already given in the variable wins, whatever its value.
  if (flags.contains("--log-level")) {
    return;
  }
  flags.append(flags.isEmpty() ? "" : " ");
  flags.append("--log-level=3");  // fatal messages only
  qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags);
}

bool disable_engine_sandbox_for_root() {
  // Being set is enough, whatever the value; this also makes a second call return false without
  // another warning.
  if (::geteuid() != 0 || qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX")) {
    return false;
  }
  qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
  log_lib()->warn("以 root 身份运行: 网页引擎的沙盒已关闭（它拒绝以 root 身份启动）");
  return true;
}

std::string without_debugging_switches(const std::string& flags) {
  std::istringstream words(flags);
  std::string word;
  std::string kept;
  // Splitting on whitespace and joining with single blanks turns "--a  --remote-debugging-port=1
  // --b" into "--a --b".
  while (words >> word) {
    if (word.starts_with("--remote-debugging-") || word.starts_with("-remote-debugging-")) {
      continue;
    }
    kept += (kept.empty() ? "" : " ") + word;
  }
  return kept;
}

bool refuse_page_debugging_unless_allowed() {
  if (qEnvironmentVariable("SHIYE_ALLOW_PAGE_DEBUGGING") == QStringLiteral("1")) {
    return false;
  }
  bool refused = false;
  // Tested apart from the flags below, since either one alone can open the port.
  if (qEnvironmentVariableIsSet("QTWEBENGINE_REMOTE_DEBUGGING")) {
    qunsetenv("QTWEBENGINE_REMOTE_DEBUGGING");
    refused = true;
  }
  const std::string flags = qEnvironmentVariable("QTWEBENGINE_CHROMIUM_FLAGS").toStdString();
  if (flags.find("remote-debugging-") != std::string::npos) {
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS",
            QByteArray::fromStdString(without_debugging_switches(flags)));
    refused = true;
  }
  if (refused) {
    log_lib()->warn(
        "已忽略网页调试端口的设置（任何本机用户都能通过它读取日志与设置）；"
        "确需调试时另设 SHIYE_ALLOW_PAGE_DEBUGGING=1");
  }
  return refused;
}

void prepare_engine_switches() {
  quiet_chromium_unless_debugging();
  refuse_page_debugging_unless_allowed();
  disable_engine_sandbox_for_root();
}

}  // namespace shiye::desktop
