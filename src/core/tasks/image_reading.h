#pragma once

#include <cstdint>
#include <stop_token>
#include <string>

#include "app/app.h"
#include "platform/text_reader.h"
#include "privacy/secret_detectors.h"
#include "util/result.h"

namespace shiye {

// Reading the text of image entries: the recognised text becomes the
// entry's content, and everything that reads entries (search, organising,
// reports, the AI) sees that text and never the image. Each change of an
// image's status is sent as "image-status" {"id", "ocrStatus"}.

// What became of one image.
enum class ImageReadOutcome {
  kRead,    // text found and stored
  kNoText,  // nothing readable in it
  kFailed,  // the engine or the file failed; the entry stays, "failed"
  kSecret,  // the text looked like a secret: the entry and its files went
  kGone,    // the entry was deleted meanwhile
};

// Reads entry `id`'s image: "reading", then the recognised text through the
// secret detectors (a screenshot of a token goes as a copied one would,
// with its files, logged the same way and counted), then "read" or "none";
// "failed" when recognition fails. Holds the connection lock only for the
// short writes, never while the engine reads.
ImageReadOutcome read_image_entry(const App& app, std::int64_t id, ImageTextReader& reader,
                                  SecretScanner& secrets, std::stop_token stop = {});

// Reads every image waiting, oldest first, and returns how many it read.
// For the command-line tool, which has no background reader: an image filed
// there is read before the call returns.
std::int64_t read_waiting_images(const App& app, ImageTextReader& reader,
                                 std::stop_token stop = {});

// The reader the services name, or one through shiye-cli beside this
// program.
std::unique_ptr<ImageTextReader> make_text_reader(const App& app);

// The background reader: one image at a time, at the lowest CPU priority,
// woken when an image is filed (AppState::images_waiting) and at start for
// those a previous run left waiting or half read. The reader (and the
// engine with it) is made for the first image and let go when no image is
// left.
void image_reading_loop(const App& app, std::stop_token stop);

}  // namespace shiye
