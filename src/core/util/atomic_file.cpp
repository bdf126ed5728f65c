#include "util/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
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

// A left-over temporary file (from a crash, or a failed rename) may have any
// mode, or be a link planted by someone else; starting from a fresh file
// guarantees the requested mode and that we write where we think we do.
Result<int> create_fresh(const fs::path& temp, fs::perms mode) {
  if (::unlink(temp.c_str()) != 0 && errno != ENOENT) {
    return errno_error();
  }
  const auto bits = static_cast<mode_t>(mode & fs::perms::mask);
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, bits);
  if (fd < 0) {
    return errno_error();
  }
  // The umask may have removed bits from the requested mode.
  if (::fchmod(fd, bits) != 0) {
    const int saved = errno;
    ::close(fd);
    return fail(system_error_text(saved));
  }
  return fd;
}

}  // namespace

std::string system_error_text(int errno_value) {
  return std::error_code(errno_value, std::generic_category()).message();
}

Status write_file_atomically(const fs::path& target, const fs::path& temp, std::string_view text,
                             fs::perms mode) {
  SHIYE_ASSIGN(const int raw_fd, create_fresh(temp, mode));
  FileDescriptor fd(raw_fd);
  SHIYE_TRY(write_all(fd.get(), text));
  // Without this, a crash shortly after the rename can leave an empty target.
  if (::fsync(fd.get()) != 0) {
    return errno_error();
  }
  if (fd.release_and_close() != 0) {
    return errno_error();
  }
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    return errno_error();
  }
  return {};
}

Status write_file(const fs::path& file, std::string_view text) {
  FileDescriptor fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (fd.get() < 0) {
    return errno_error();
  }
  SHIYE_TRY(write_all(fd.get(), text));
  // Some file systems only report a failed write when the file is closed.
  if (fd.release_and_close() != 0) {
    return errno_error();
  }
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
