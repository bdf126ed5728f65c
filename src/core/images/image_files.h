#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace shiye {

// The images of the journal live in a folder beside it, one PNG per image
// named by the SHA-256 of its bytes, with its thumbnail beside it: the same
// image copied twice is one file.
inline constexpr const char* kImagesFolderName = "images";

std::filesystem::path image_file(const std::filesystem::path& folder, std::string_view hash);
std::filesystem::path thumbnail_file(const std::filesystem::path& folder, std::string_view hash);

// Writes the image and its thumbnail (each atomically, mode 0600) into
// `folder`, created owner-only (0700) when missing. A file already there
// under that name holds the same bytes, and is left as it is.
Status store_image_files(const std::filesystem::path& folder, std::string_view hash,
                         std::string_view png, std::string_view thumbnail);

// Overwrites the image and its thumbnail with zeros and unlinks them; a file
// already gone is no error.
// False when a file was there and could not be removed.
bool remove_image_files(const std::filesystem::path& folder, std::string_view hash);

// The hashes of the images stored in `folder` (files named <hash>.png), and
// every other file there: what a write cut short left (temporaries, a
// thumbnail without its image).
struct StoredImages {
  std::vector<std::string> hashes;
  std::vector<std::filesystem::path> strays;
};
StoredImages list_stored_images(const std::filesystem::path& folder);

// Whether `text` is a lowercase SHA-256 hex digest, the only names kept.
bool is_image_hash(std::string_view text);

}  // namespace shiye
