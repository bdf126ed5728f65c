#include "tasks/image_reading.h"

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <vector>

#include "db/images.h"
#include "db/removal.h"
#include "images/image_files.h"
#include "tasks/alerts.h"
#include "tasks/process_text_reader.h"
#include "util/logging.h"

namespace shiye {
namespace {

void emit_status(const App& app, std::int64_t id, std::string_view status) {
  nlohmann::ordered_json payload = nlohmann::ordered_json::object();
  payload["id"] = id;
  payload["ocrStatus"] = status;
  emit_event(app, "image-status", payload);
}

// The entry's status, set and announced. False when the entry is gone.
bool set_status(const App& app, std::int64_t id, std::string_view status) {
  const auto set = app.state->with_db(
      [&](db::Connection& conn) { return db::set_ocr_status(conn, id, status); });
  if (!set.ok()) {
    log_tasks()->warn("图片识别状态写入失败: {}", set.error());
    return true;
  }
  if (*set) {
    emit_status(app, id, status);
  }
  return *set;
}

// A screenshot of a secret goes as a copied secret does: never kept, its
// files unlinked with the row, what the journal's files still hold of the
// row purged, and the page told.
ImageReadOutcome remove_secret(const App& app, std::int64_t id, SecretDetector detector) {
  const std::int64_t ids[] = {id};
  const auto deleted =
      app.state->with_db([&](db::Connection& conn) { return db::delete_entries(conn, ids); });
  if (!deleted.ok()) {
    // Not kept as text either: the entry stays without it, marked failed.
    log_tasks()->warn("删除疑似密钥的图片失败: {}", deleted.error());
    set_status(app, id, db::kOcrFailed);
    return ImageReadOutcome::kFailed;
  }
  log_tasks()->info("图片中的文字疑似密钥（{}），未记录", detector_id(detector));
  app.state->skipped_secrets.count(detector);
  if (deleted->empty()) {
    return ImageReadOutcome::kGone;
  }
  if (app.purge) {
    app.purge->request();
  }
  nlohmann::ordered_json payload;
  payload["ids"] = *deleted;
  emit_event(app, "entries-deleted", payload);
  return ImageReadOutcome::kSecret;
}

}  // namespace

ImageReadOutcome read_image_entry(const App& app, std::int64_t id, ImageTextReader& reader,
                                  SecretScanner& secrets, std::stop_token stop) {
  AppState& state = *app.state;
  const auto image =
      state.with_db([&](db::Connection& conn) { return db::get_entry_image(conn, id); });
  if (!image.ok()) {
    log_tasks()->warn("读取图片记录失败: {}", image.error());
    return ImageReadOutcome::kFailed;
  }
  if (!*image) {
    return ImageReadOutcome::kGone;
  }
  if (!set_status(app, id, db::kOcrReading)) {
    return ImageReadOutcome::kGone;
  }
  const auto text = reader.read(image_file(state.images_dir(), (*image)->hash), stop);
  if (!text.ok() && stop.stop_requested()) {
    // Cut short by a quit: read again at the next start.
    set_status(app, id, db::kOcrWaiting);
    return ImageReadOutcome::kFailed;
  }
  if (!text.ok()) {
    log_tasks()->warn("图片文字识别失败（条目 {}）: {}", id, text.error());
    set_status(app, id, db::kOcrFailed);
    return ImageReadOutcome::kFailed;
  }
  if (const auto detector = secrets.scan(*text, state.settings_copy())) {
    return remove_secret(app, id, *detector);
  }
  const std::string_view status = text->empty() ? db::kOcrNone : db::kOcrRead;
  const auto stored = state.with_db(
      [&](db::Connection& conn) { return db::store_recognised_text(conn, id, *text, status); });
  if (!stored.ok()) {
    log_tasks()->warn("识别的文字入库失败（条目 {}）: {}", id, stored.error());
    set_status(app, id, db::kOcrFailed);
    return ImageReadOutcome::kFailed;
  }
  if (!*stored) {
    return ImageReadOutcome::kGone;
  }
  emit_status(app, id, status);
  return text->empty() ? ImageReadOutcome::kNoText : ImageReadOutcome::kRead;
}

namespace {

// The first images waiting, oldest first.
Result<std::vector<std::int64_t>> next_waiting(const App& app) {
  return app.state->with_db([](db::Connection& conn) { return db::images_to_read(conn, 64); });
}

}  // namespace

std::unique_ptr<ImageTextReader> make_text_reader(const App& app) {
  if (app.services->text_reader) {
    return app.services->text_reader();
  }
  return make_process_reader(companion_cli());
}

std::int64_t read_waiting_images(const App& app, ImageTextReader& reader, std::stop_token stop) {
  SecretScanner secrets;
  std::int64_t read = 0;
  std::int64_t after = 0;
  while (!stop.stop_requested()) {
    const auto waiting = next_waiting(app);
    if (!waiting.ok()) {
      log_tasks()->warn("读取待识别图片失败: {}", waiting.error());
      break;
    }
    // Past the last one taken: an image whose status could not be written
    // is not taken again in the same round.
    std::int64_t next = 0;
    for (const std::int64_t id : *waiting) {
      if (id > after) {
        next = id;
        break;
      }
    }
    if (next == 0) {
      break;
    }
    after = next;
    read_image_entry(app, next, reader, secrets, stop);
    ++read;
  }
  return read;
}

void image_reading_loop(const App& app, std::stop_token stop) {
  // Reading an image takes the CPU for a second or more; nobody waits for
  // it, so it gets the CPU only when the person's work leaves some (a child
  // process that reads inherits this).
  (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 19);
  AppState& state = *app.state;
  // Also the time after which a notice lost to a race is made good.
  constexpr auto kRecheck = std::chrono::minutes(5);
  while (!stop.stop_requested()) {
    const auto waiting = next_waiting(app);
    if (waiting.ok() && !waiting->empty()) {
      // Made for this round and dropped after it: the engine's memory (or
      // its process) is gone while no image waits.
      const std::unique_ptr<ImageTextReader> reader = make_text_reader(app);
      read_waiting_images(app, *reader, stop);
    }
    state.images_waiting.wait_for(kRecheck, stop);
  }
  state.image_reader_running = false;
}

}  // namespace shiye
