#include "commands/registry.h"

namespace shiye {
namespace {

// Filled in with the image pipeline; the names and argument shapes are
// fixed so that the page and the tray can be written against them.
Result<ordered_json> not_ready(App&, const Args&) {
  return fail("图片功能尚未就绪");
}

}  // namespace

void register_image_commands(CommandTable& table) {
  // {"path"} → the entry. Decoding and encoding take a while: off the
  // executor, so the page's other commands go on meanwhile.
  table.emplace("add_image", CommandSpec{RunsOn::kTask, not_ready});
  // {"id"} → {"path","width","height","bytes","ocrStatus","thumbnailPath"}.
  table.emplace("get_image", CommandSpec{RunsOn::kExecutor, not_ready});
  // {"id"} → null: the image's PNG on the clipboard, as copy_text does.
  table.emplace("copy_image", CommandSpec{RunsOn::kGuiThread, not_ready});
  // {"imageBudgetMiB","imageMaxAgeDays","entryMaxAgeDays"} →
  // {"entries","images","bytes"}: what saving them would remove now.
  table.emplace("preview_retention", CommandSpec{RunsOn::kExecutor, not_ready});
}

}  // namespace shiye
