#include <sys/stat.h>

#include <cerrno>

#include "capture/image_intake.h"
#include "commands/registry.h"
#include "db/entries.h"
#include "db/images.h"
#include "images/decoded_image.h"
#include "images/image_files.h"
#include "images/pixels.h"
#include "tasks/image_reading.h"
#include "tasks/retention.h"
#include "util/atomic_file.h"

namespace shiye {
namespace {

// The file's bytes, refused by size before they are read.
Result<std::string> read_image_bytes(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    return fail("无法读取文件 " + path + ": " + system_error_text(errno));
  }
  if (!S_ISREG(info.st_mode)) {
    return fail("不是文件: " + path);
  }
  // The decoder's own wording, so both ways of adding say the same.
  SHIYE_TRY(check_encoded_size(static_cast<std::uint64_t>(info.st_size)));
  auto bytes = read_file(path);
  if (!bytes.ok()) {
    return fail("无法读取文件 " + path + ": " + bytes.error());
  }
  return bytes;
}

Result<ordered_json> add_image(App& app, const Args& args) {
  SHIYE_ASSIGN(const std::string path, args.text("path"));
  SHIYE_ASSIGN(const std::string bytes, read_image_bytes(path));
  SHIYE_ASSIGN(const FiledImage filed, file_image(app, bytes));
  AppState& state = *app.state;
  if (!filed.id) {
    const bool global = state.settings_copy().dedup_scope == "all";
    return fail(global ? "重复内容，已存在" : "重复内容，今天已记录过");
  }
  if (!state.image_reader_running) {
    // No reader in this process (the command-line tool): read now, so that
    // a script finds the entry by its words as soon as this returns.
    const std::unique_ptr<ImageTextReader> reader = make_text_reader(app);
    SecretScanner secrets;
    if (read_image_entry(app, *filed.id, *reader, secrets) == ImageReadOutcome::kSecret) {
      return fail("图片中的文字疑似密钥，未记录");
    }
  }
  return state.with_db([&](db::Connection& conn) -> Result<ordered_json> {
    SHIYE_ASSIGN(const auto row, db::get_entry(conn, *filed.id));
    if (!row) {
      return fail("读取失败");
    }
    return db::to_json(*row);
  });
}

// The image of an entry, or the error a caller can show.
Result<db::EntryImage> image_of(App& app, std::int64_t id) {
  return app.state->with_db([&](db::Connection& conn) -> Result<db::EntryImage> {
    SHIYE_ASSIGN(const auto image, db::get_entry_image(conn, id));
    if (image) {
      return *image;
    }
    SHIYE_ASSIGN(const auto row, db::get_entry(conn, id));
    return fail(row ? "该条目不是图片" : "条目不存在");
  });
}

Result<ordered_json> get_image(App& app, const Args& args) {
  SHIYE_ASSIGN(const std::int64_t id, args.i64("id"));
  SHIYE_ASSIGN(const db::EntryImage image, image_of(app, id));
  return db::to_json(image);
}

Result<ordered_json> copy_image(App& app, const Args& args) {
  SHIYE_ASSIGN(const std::int64_t id, args.i64("id"));
  if (!app.services->clipboard) {
    return fail("剪贴板不可用");
  }
  SHIYE_ASSIGN(const db::EntryImage image, image_of(app, id));
  if (image.removed) {
    return fail("图片文件已移除，只保留了识别的文字");
  }
  auto png = read_file(image_file(app.state->images_dir(), image.hash));
  if (!png.ok()) {
    return fail("无法读取图片文件: " + png.error());
  }
  // Before the write: the capture loop may see the new clipboard at once.
  app.state->note_copied_image(image.hash);
  SHIYE_TRY(app.services->clipboard->write_image(*png));
  return ordered_json(nullptr);
}

Result<ordered_json> preview_retention_command(App& app, const Args& args) {
  Settings wanted = app.state->settings_copy();
  SHIYE_ASSIGN(const auto budget, args.optional_u64("imageBudgetMiB"));
  SHIYE_ASSIGN(const auto image_days, args.optional_u64("imageMaxAgeDays"));
  SHIYE_ASSIGN(const auto entry_days, args.optional_u64("entryMaxAgeDays"));
  wanted.image_budget_mib = budget.value_or(wanted.image_budget_mib);
  wanted.image_max_age_days = image_days.value_or(wanted.image_max_age_days);
  wanted.entry_max_age_days = entry_days.value_or(wanted.entry_max_age_days);
  SHIYE_TRY(validate_retention(wanted));
  SHIYE_ASSIGN(const db::RetentionPlan plan, preview_retention(app, retention_choice(wanted)));
  ordered_json out = ordered_json::object();
  out["entries"] = plan.entries.size();
  out["images"] = plan.images;
  out["bytes"] = plan.bytes;
  return out;
}

}  // namespace

void register_image_commands(CommandTable& table) {
  // {"path"} → the entry. Decoding and encoding take a while: off the
  // executor, so the page's other commands go on meanwhile.
  table.emplace("add_image", CommandSpec{RunsOn::kTask, add_image});
  // {"id"} → {"path","thumbnailPath","width","height","bytes","ocrStatus","removed"}.
  table.emplace("get_image", CommandSpec{RunsOn::kExecutor, get_image});
  // {"id"} → null: the image's PNG on the clipboard, as copy_text does.
  table.emplace("copy_image", CommandSpec{RunsOn::kGuiThread, copy_image});
  // {"imageBudgetMiB","imageMaxAgeDays","entryMaxAgeDays"}, each defaulting
  // to the saved value → {"entries","images","bytes"}: what saving them
  // would remove now, as the next prune would.
  table.emplace("preview_retention", CommandSpec{RunsOn::kExecutor, preview_retention_command});
}

}  // namespace shiye
