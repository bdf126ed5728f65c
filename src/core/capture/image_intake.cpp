#include "capture/image_intake.h"

#include "db/images.h"
#include "images/image_files.h"
#include "util/sha256.h"

namespace shiye {

Result<FiledImage> file_png_image(App& app, const PngImage& image) {
  AppState& state = *app.state;
  FiledImage filed;
  filed.hash = sha256(image.png);
  SHIYE_ASSIGN(const std::string thumbnail, make_thumbnail(image.png));
  const std::filesystem::path folder = state.images_dir();
  // The files come first, so a row never names a file that was not written;
  // a file left without a row (the program ended in between) goes with the
  // start-up sweep.
  SHIYE_TRY(store_image_files(folder, filed.hash, image.png, thumbnail));
  db::NewImage row;
  row.hash = filed.hash;
  row.width = image.width;
  row.height = image.height;
  row.bytes = static_cast<std::int64_t>(image.png.size());
  row.thumbnail_bytes = static_cast<std::int64_t>(thumbnail.size());
  const bool per_day = state.settings_copy().dedup_scope != "all";
  SHIYE_ASSIGN(
      filed.id, state.with_db([&](db::Connection& conn) -> Result<std::optional<std::int64_t>> {
        // A deletion of the last entry showing the same image, between the write
        // above and now, took the files away again: written once more, under the
        // lock that deletions hold.
        SHIYE_TRY(store_image_files(folder, filed.hash, image.png, thumbnail));
        SHIYE_ASSIGN(const auto id, db::insert_image_entry(conn, *state.clock, row, per_day));
        if (!id) {
          // The entry there may have lost its file to the budget: then nothing
          // refers to the files just written.
          const std::string hashes[] = {filed.hash};
          SHIYE_TRY(db::remove_unused_image_files(conn, hashes));
        }
        return id;
      }));
  if (filed.id) {
    state.images_waiting.notify();
  }
  return filed;
}

Result<FiledImage> file_image(App& app, std::string_view encoded) {
  SHIYE_ASSIGN(const PngImage image, to_png(encoded));
  return file_png_image(app, image);
}

}  // namespace shiye
