#include "util/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <random>
#include <system_error>

namespace shiye {
namespace {

namespace fs = std::filesystem;

// Closes a descriptor on every path out of a function.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) {
      ::close(fd_);
    }
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }
  // Closes now, so that a late write error reported by close() is seen.
  int release_and_close() {
    const int rc = ::close(fd_);
    fd_ = -1;
    return rc;
  }

 private:
  int fd_;
};

Error errno_error() {
  return fail(system_error_text(errno));
}

Status write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return errno_error();
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// A temporary name no other writer uses: hidden, next to the target, with a
// random part. O_EXCL makes a clash (or a planted file) a retry, never a
// shared file.
fs::path temporary_name(const fs::path& target, std::uint64_t salt) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string suffix(16, '0');
  for (auto& c : suffix) {
    c = kHex[salt & 0xF];
    salt >>= 4;
  }
  fs::path temp = target;
  temp.replace_filename("." + target.filename().string() + "." + suffix + ".tmp");
  return temp;
}

struct FreshFile {
  int fd;
  fs::path path;
};

Result<FreshFile> create_temporary(const fs::path& target, fs::perms mode, ModeRule rule) {
  const auto bits = static_cast<mode_t>(mode & fs::perms::mask);
  std::random_device entropy;
  constexpr int kAttempts = 16;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    const std::uint64_t salt = (static_cast<std::uint64_t>(entropy()) << 32) ^ entropy();
    fs::path temp = temporary_name(target, salt);
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, bits);
    if (fd < 0) {
      if (errno == EEXIST) {
        continue;
      }
      return errno_error();
    }
    // The umask may have removed bits that private files must have exactly.
    if (rule == ModeRule::kExact && ::fchmod(fd, bits) != 0) {
      const int saved = errno;
      ::close(fd);
      ::unlink(temp.c_str());
      return fail(system_error_text(saved));
    }
    return FreshFile{fd, std::move(temp)};
  }
  return fail(system_error_text(EEXIST));
}

// Removes the temporary unless the rename consumed it.
class TemporaryGuard {
 public:
  explicit TemporaryGuard(fs::path path) : path_(std::move(path)) {}
  ~TemporaryGuard() {
    if (!path_.empty()) {
      ::unlink(path_.c_str());
    }
  }
  TemporaryGuard(const TemporaryGuard&) = delete;
  TemporaryGuard& operator=(const TemporaryGuard&) = delete;
  void release() { path_.clear(); }

 private:
  fs::path path_;
};

}  // namespace

std::string system_error_text(int errno_value) {
  return std::error_code(errno_value, std::generic_category()).message();
}

Status write_file_atomically(const fs::path& target, std::string_view text, fs::perms mode,
                             ModeRule rule) {
  SHIYE_ASSIGN(FreshFile temp, create_temporary(target, mode, rule));
  FileDescriptor fd(temp.fd);
  TemporaryGuard cleanup(temp.path);
  SHIYE_TRY(write_all(fd.get(), text));
  // Without this, a crash shortly after the rename can leave an empty target.
  if (::fsync(fd.get()) != 0) {
    return errno_error();
  }
  // Some file systems only report a failed write when the file is closed.
  if (fd.release_and_close() != 0) {
    return errno_error();
  }
  if (::rename(temp.path.c_str(), target.c_str()) != 0) {
    return errno_error();
  }
  cleanup.release();
  return {};
}

Result<std::string> read_file(const fs::path& file) {
  FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    return errno_error();
  }
  std::string content;
  char buffer[16 * 1024];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return errno_error();
    }
    if (n == 0) {
      return content;
    }
    content.append(buffer, static_cast<std::size_t>(n));
  }
}

Status create_owner_only_directories(const fs::path& dir) {
  if (dir.empty()) {
    return {};
  }
  fs::path prefix;
  for (const auto& part : dir) {
    prefix /= part;
    struct stat existing {};
    // Looking first keeps read-only or foreign parents (such as "/home")
    // from turning into a permission error.
    if (::stat(prefix.c_str(), &existing) == 0) {
      continue;
    }
    if (::mkdir(prefix.c_str(), 0700) != 0) {
      if (errno == EEXIST) {
        continue;
      }
      return errno_error();
    }
    // mkdir applies the umask; an unusual umask must not change the owner's
    // own access.
    if (::chmod(prefix.c_str(), 0700) != 0) {
      return errno_error();
    }
  }
  struct stat info {};
  if (::stat(dir.c_str(), &info) != 0) {
    return errno_error();
  }
  if (!S_ISDIR(info.st_mode)) {
    return fail(system_error_text(ENOTDIR));
  }
  return {};
}

}  // namespace shiye
