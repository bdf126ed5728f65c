#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "db/connection.h"
#include "db/rows.h"
#include "util/time.h"

namespace shiye::db {

// Entries of source "image": the entry row holds the recognised text as its
// raw content (empty until read), so search, the lookups, organising and
// reports treat it as any text; entry_images holds the image's file hash,
// size and recognition status. The PNG files themselves live beside the
// journal (images/image_files.h); the journal refers to them by hash.

inline constexpr std::string_view kOcrWaiting = "waiting";
inline constexpr std::string_view kOcrReading = "reading";
inline constexpr std::string_view kOcrRead = "read";
inline constexpr std::string_view kOcrNone = "none";
inline constexpr std::string_view kOcrFailed = "failed";

// Creates entry_images (its rows go with their entries) and the entries'
// pin flag; part of opening the journal.
Status ensure_entry_images(Connection& conn);

struct NewImage {
  std::string hash;  // SHA-256 of the PNG bytes
  int width = 0;
  int height = 0;
  std::int64_t bytes = 0;            // of the PNG
  std::int64_t thumbnail_bytes = 0;  // of its thumbnail
};

// Inserts an image entry, waiting to be read, unless one with the same image
// exists in the de-duplication scope (per day: the same image copied again
// today). Returns the new id, or none for a duplicate. Its files must be
// written before.
Result<std::optional<std::int64_t>> insert_image_entry(Connection& conn, const Clock& clock,
                                                       const NewImage& image, bool per_day);

// The image of entry `id`; none for an entry without one.
Result<std::optional<EntryImage>> get_entry_image(Connection& conn, std::int64_t id);

// Sets the recognition status of the image of entry `id`. False when the
// entry (or its image) is gone.
Result<bool> set_ocr_status(Connection& conn, std::int64_t id, std::string_view status);

// The recognised text becomes the entry's content (full-text row and
// lookups rewritten with it), with the final status "read" or "none". False
// when the entry is gone meanwhile.
Result<bool> store_recognised_text(Connection& conn, std::int64_t id, std::string_view text,
                                   std::string_view status);

// Entries whose image waits to be read (or was being read when the program
// ended), oldest first.
Result<std::vector<std::int64_t>> images_to_read(Connection& conn, std::int64_t limit);

// The hashes of every image whose file the journal still refers to.
Result<std::vector<std::string>> kept_image_hashes(Connection& conn);

// Whether an image not marked removed still refers to this file.
Result<bool> image_file_in_use(Connection& conn, std::string_view hash);

// Marks the images of these files removed (their files are gone); their
// entries keep the recognised text, and one not read yet never will be: it
// is "failed". Returns how many image rows changed.
Result<std::int64_t> mark_images_removed(Connection& conn, std::span<const std::string> hashes);

// The image hashes of these entries (those that have an image).
Result<std::vector<std::string>> image_hashes_of(Connection& conn,
                                                 std::span<const std::int64_t> ids);

// After the rows that referred to them are gone: unlinks the files of these
// hashes that no image row still refers to. Returns how many files went.
// Unlinking is all a file system offers: the blocks are free space then,
// as a deleted file's always are.
Result<std::int64_t> remove_unused_image_files(Connection& conn,
                                               std::span<const std::string> hashes);

// Sets the pin of entry `id`: kNoRows when there is no such entry.
Status set_pinned(Connection& conn, std::int64_t id, bool pinned);

}  // namespace shiye::db
