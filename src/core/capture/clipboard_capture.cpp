#include "capture/clipboard_capture.h"

#include <algorithm>

#include "capture/capture_control.h"
#include "capture/content_hash.h"
#include "capture/image_intake.h"
#include "db/entries.h"
#include "util/entry_limits.h"
#include "util/heap.h"
#include "util/logging.h"
#include "util/sha256.h"
#include "util/text.h"

namespace shiye {

std::chrono::milliseconds ClipboardCapture::period(const Settings& settings) {
  constexpr std::uint64_t kFloorMs = 200;
  // Clamp huge values so that the duration cannot overflow.
  constexpr std::uint64_t kCeilingMs = 24ULL * 3600 * 1000;
  return std::chrono::milliseconds(std::clamp(settings.poll_interval_ms, kFloorMs, kCeilingMs));
}

void ClipboardCapture::follow_settings_file() {
  const std::filesystem::path& file = app_.state->settings_path;
  std::error_code time_error;
  std::error_code size_error;
  const auto written = std::make_pair(std::filesystem::last_write_time(file, time_error),
                                      std::filesystem::file_size(file, size_error));
  if (time_error || size_error || written == settings_written_) {
    return;
  }
  const bool first_look = !settings_written_;
  settings_written_ = written;
  if (first_look) {
    return;  // as read at start-up
  }
  const auto [stored, unusable] = load_or_default(app_.state->settings_path);
  if (!unusable) {
    follow_stored_pause(app_, stored.capture_paused);
  }
}

const std::string& ClipboardCapture::text_hash(const ClipboardSnapshot::Content& content,
                                               std::string_view text) {
  const bool same =
      !hashed_content_.owner_before(content) && !content.owner_before(hashed_content_);
  if (!same) {
    hashed_text_hash_ = sha256(text);
    hashed_content_ = content;
  }
  return hashed_text_hash_;
}

void ClipboardCapture::pass(const Settings& settings) {
  follow_settings_file();
  AppState& state = *app_.state;
  const CapturePause::Gate gate = state.capture_pause.begin_pass(state.clock->now());
  if (gate.paused) {
    return;
  }
  const auto& snapshot = app_.services->clipboard_snapshot;
  if (gate.ended) {
    // What was copied during the pause stays unrecorded, the text still on
    // the clipboard included: only copies made from now on are taken.
    if (snapshot) {
      take_as_seen(clipboard_content_hash(snapshot->current()));
    }
    emit_capture_status(app_);
    return;
  }
  take_as_seen(gate.resumed_hash);
  if (!snapshot) {
    return;
  }
  const ClipboardSnapshot::Content content = snapshot->current();
  // Content a password manager marked as secret is treated like no text.
  if (!content || content->concealed) {
    return;
  }
  // A text the shell left out for its size arrives as its size and hash.
  const std::string_view text = content->omitted ? std::string_view() : trim(content->text);
  const std::size_t bytes = content->omitted ? content->omitted->bytes : text.size();
  if (bytes == 0) {
    // Text wins when both are offered; an image is taken only without.
    if (content->image) {
      take_image(*content->image);
    }
    return;
  }
  std::string hash = content->omitted ? content->omitted->hash : text_hash(content, text);
  if (hash == last_hash_) {
    return;
  }
  if (bytes > kMaxEntryBytes) {
    // Remembered like a stored text, so the same text left on the clipboard
    // gives this one line and not one per pass. The text itself may be
    // anything a program put there: never logged.
    log_tasks()->warn("剪贴板文本过长，未记录: {} 字节（上限 {} 字节）", bytes, kMaxEntryBytes);
    last_hash_ = std::move(hash);
    return;
  }
  if (const auto detector = secrets_.scan(text, settings)) {
    // Remembered like a stored text, for the same reason as above.
    log_tasks()->info("剪贴板内容疑似密钥（{}），未记录", detector_id(*detector));
    state.skipped_secrets.count(*detector);
    last_hash_ = std::move(hash);
    return;
  }
  const bool per_day = settings.dedup_scope != "all";
  const auto inserted = state.with_db([&](db::Connection& conn) {
    return db::insert_entry(conn, *state.clock, text, "clipboard", per_day);
  });
  if (!inserted.ok()) {
    log_tasks()->warn("剪贴板入库失败: {}", inserted.error());
    return;
  }
  last_hash_ = std::move(hash);
}

void ClipboardCapture::take_as_seen(std::optional<std::string> hash) {
  if (!hash) {
    return;
  }
  if (const auto offer = offer_of_key(*hash)) {
    seen_offer_ = offer;
  } else {
    last_hash_ = std::move(hash);
  }
}

void ClipboardCapture::take_image(const ClipboardText::Image& image) {
  if (seen_offer_ == image.offer) {
    return;
  }
  file_image(image);
  if (seen_offer_ == image.offer) {
    // Done with (not to be tried again): the offer's bytes, the pixels and
    // their PNG are megabytes the resident process has no further use for.
    app_.services->clipboard_snapshot->drop_image_bytes(image.offer);
  }
  give_back_free_heap();
}

void ClipboardCapture::file_image(const ClipboardText::Image& image) {
  // Looked at once, whatever comes of it: an image that cannot be decoded
  // now will not be decodable on the next pass either.
  seen_offer_ = image.offer;
  if (image.bytes.empty()) {
    log_tasks()->warn("剪贴板图片过大，未记录: {} 字节（上限 {} 字节）", image.size,
                      kMaxImageEncodedBytes);
    return;
  }
  auto png = to_png(image.bytes);
  if (!png.ok()) {
    // The text names the size for an image over the pixel limit.
    log_tasks()->warn("剪贴板图片未记录: {}", png.error());
    return;
  }
  std::string hash = sha256(png->png);
  if (hash == last_hash_) {
    return;
  }
  if (app_.state->is_copied_image(hash)) {
    // Put there by copy_image from an entry the journal already has.
    last_hash_ = std::move(hash);
    return;
  }
  const auto filed = file_png_image(app_, *png);
  if (!filed.ok()) {
    log_tasks()->warn("剪贴板图片入库失败: {}", filed.error());
    seen_offer_.reset();  // tried again on the next pass, as a text would be
    return;
  }
  last_hash_ = std::move(hash);
}

void ClipboardCapture::run(std::stop_token stop) {
  while (true) {
    const Settings settings = app_.state->settings_copy();
    if (!app_.services->sleeper->sleep_for(period(settings), stop)) {
      return;
    }
    pass(settings);
  }
}

}  // namespace shiye
