/*
 * Handlers for the clipboard, links and the saved window state, each a short step from decoded
 * arguments to a shell service or the state file. Those that only act reply with JSON null. The
 * clipboard and the link opener may be unset in a host, and the handler then answers with an error
 * text.
 */
#include "commands/registry.h"
#include "winstate/window_state.h"

namespace shiye {
namespace {

Result<ordered_json> copy_text(App& app, const Args& args) {
  SHIYE_ASSIGN(const std::string text, args.text("text"));
  if (!app.services->clipboard) {
    return fail("剪贴板不可用");
  }
  SHIYE_TRY(app.services->clipboard->write_text(text));
  return ordered_json(nullptr);
}

Result<ordered_json> open_url(App& app, const Args& args) {
  SHIYE_ASSIGN(const std::string url, args.text("url"));
  if (!url.starts_with("https://") && !url.starts_with("http://")) {
    return fail("仅支持 http/https 链接");
  }
  if (!app.services->link_opener) {
    return fail("没有可用的链接打开方式");
  }
  SHIYE_TRY(app.services->link_opener->open(url));
  return ordered_json(nullptr);
}

Result<ordered_json> get_window_state(App& app, const Args&) {
  return window_state_to_json(load_window_state(app.window_state_path()));
}

Result<ordered_json> save_window_state(App& app, const Args& args) {
  SHIYE_ASSIGN(const nlohmann::json* value, args.value("state"));
  auto state = window_state_from_json(*value);
  if (!state.ok()) {
    return args.invalid("state", state.error());
  }
  SHIYE_TRY(save_window_state_file(app.window_state_path(), *state));
  return ordered_json(nullptr);
}

}  // namespace

// Loading and saving the window state share one thread kind, so on the desktop the two take turns
// on the same file.
void register_desktop_commands(CommandTable& table) {
  table.emplace("copy_text", CommandSpec{RunsOn::kGuiThread, copy_text});
  table.emplace("open_url", CommandSpec{RunsOn::kExecutor, open_url});
  table.emplace("get_window_state", CommandSpec{RunsOn::kGuiThread, get_window_state});
  table.emplace("save_window_state", CommandSpec{RunsOn::kGuiThread, save_window_state});
}

}  // namespace shiye
