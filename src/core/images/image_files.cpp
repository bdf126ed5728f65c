#include "images/image_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <system_error>

#include "util/atomic_file.h"

namespace shiye {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kImageSuffix = ".png";
constexpr std::string_view kThumbnailSuffix = ".thumb.png";

bool present(const fs::path& file) {
  std::error_code error;
  return fs::is_regular_file(fs::symlink_status(file, error));
}

// Zeros over the file's bytes, on disk, before it is unlinked: a deleted or
// forgotten screenshot then leaves no readable copy in the blocks it held,
// as the journal's freed pages hold none. A link is never followed; a file
// that cannot be opened is only unlinked.
void scrub_file(const fs::path& file) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    return;
  }
  struct stat info {};
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
    static constexpr std::array<char, 64 * 1024> kZeros{};
    off_t done = 0;
    while (done < info.st_size) {
      const auto chunk = static_cast<std::size_t>(
          std::min<off_t>(info.st_size - done, static_cast<off_t>(kZeros.size())));
      const ssize_t written = ::pwrite(fd, kZeros.data(), chunk, done);
      if (written <= 0) {
        break;
      }
      done += written;
    }
    ::fdatasync(fd);
  }
  ::close(fd);
}

}  // namespace

fs::path image_file(const fs::path& folder, std::string_view hash) {
  return folder / (std::string(hash) + std::string(kImageSuffix));
}

fs::path thumbnail_file(const fs::path& folder, std::string_view hash) {
  return folder / (std::string(hash) + std::string(kThumbnailSuffix));
}

bool is_image_hash(std::string_view text) {
  if (text.size() != 64) {
    return false;
  }
  for (const char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      return false;
    }
  }
  return true;
}

Status store_image_files(const fs::path& folder, std::string_view hash, std::string_view png,
                         std::string_view thumbnail) {
  if (!is_image_hash(hash)) {
    return fail("图片文件名无效");
  }
  SHIYE_TRY(create_owner_only_directories(folder));
  // Screenshots are as private as the copied texts, whatever mode an older
  // folder was given.
  if (::chmod(folder.c_str(), 0700) != 0) {
    return fail("无法设置图片文件夹的权限: " + system_error_text(errno));
  }
  constexpr fs::perms kOwnerOnly = fs::perms::owner_read | fs::perms::owner_write;
  // The thumbnail first: an image file without its thumbnail would be taken
  // as complete by a later copy of the same image.
  const fs::path thumb = thumbnail_file(folder, hash);
  if (!present(thumb)) {
    SHIYE_TRY(write_file_atomically(thumb, thumbnail, kOwnerOnly));
  }
  const fs::path image = image_file(folder, hash);
  if (!present(image)) {
    SHIYE_TRY(write_file_atomically(image, png, kOwnerOnly));
  }
  return {};
}

bool remove_image_files(const fs::path& folder, std::string_view hash) {
  if (folder.empty() || !is_image_hash(hash)) {
    return true;
  }
  bool removed = true;
  for (const fs::path& file : {image_file(folder, hash), thumbnail_file(folder, hash)}) {
    scrub_file(file);
    std::error_code error;
    fs::remove(file, error);
    if (error && error != std::errc::no_such_file_or_directory) {
      removed = false;
    }
  }
  return removed;
}

StoredImages list_stored_images(const fs::path& folder) {
  StoredImages stored;
  std::error_code error;
  fs::directory_iterator it(folder, error);
  if (error) {
    return stored;
  }
  for (const fs::directory_entry& entry : it) {
    const std::string name = entry.path().filename().string();
    if (name.ends_with(kThumbnailSuffix)) {
      const std::string_view hash =
          std::string_view(name).substr(0, name.size() - kThumbnailSuffix.size());
      if (is_image_hash(hash) && present(image_file(folder, hash))) {
        continue;  // goes with its image
      }
    } else if (name.ends_with(kImageSuffix)) {
      const std::string_view hash =
          std::string_view(name).substr(0, name.size() - kImageSuffix.size());
      if (is_image_hash(hash)) {
        stored.hashes.emplace_back(hash);
        continue;
      }
    }
    stored.strays.push_back(entry.path());
  }
  return stored;
}

}  // namespace shiye
