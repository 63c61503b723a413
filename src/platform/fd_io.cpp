/*
 * Wraps POSIX calls for writing files durably and turns each failed call's errno into an error
 * with the system's text. Descriptors travel in UniqueFd, so ownership passes by move, as when
 * write_new_file hands a fresh file to its fill callback. A caller that needs the data to survive
 * a power cut syncs the file first and then its folder.
 */
#include "platform/fd_io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>

namespace vorblant::platform {

Error errno_error(int code) { return err(std::system_category().message(code)); }

Result<void> write_all(int fd, const void* data, std::size_t size, off_t offset) {
  const auto* p = static_cast<const std::uint8_t*>(data);
  while (size > 0) {
    const ssize_t n = offset < 0 ? ::write(fd, p, size) : ::pwrite(fd, p, size, offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno_error(errno);
    }
    // Only a device that takes nothing answers 0 to a non-empty write; don't spin on it.
    if (n == 0) return errno_error(EIO);
    // A short write moves all three along: 4 of 10 bytes taken at offset 100 leaves 6 to write at
    // 104.
    p += n;
    size -= static_cast<std::size_t>(n);
    if (offset >= 0) offset += n;
  }
  return {};
}

void UniqueFd::reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

Result<void> close_file(UniqueFd file) {
  // release() comes first so that the destructor can't close the same number again, which another
  // thread may have reused by then.
  if (::close(file.release()) != 0 && errno != EINTR) return errno_error(errno);
  return {};
}

Result<void> sync_file(int fd) {
  if (::fsync(fd) != 0) return errno_error(errno);
  return {};
}

Result<void> sync_folder_of(const std::filesystem::path& path) {
  const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return errno_error(errno);
  return sync_file(dir.get());
}

Result<void> still_names(const std::filesystem::path& path, int fd) {
  struct stat open_file {};
  struct stat named {};
  // lstat doesn't follow a symbolic link, so a link put at the path shows its own inode and fails
  // the comparison below.
  if (::fstat(fd, &open_file) != 0 || ::lstat(path.c_str(), &named) != 0) return errno_error(errno);
  if (open_file.st_dev != named.st_dev || open_file.st_ino != named.st_ino) return errno_error(EEXIST);
  return {};
}

Result<void> write_new_file(const std::filesystem::path& path,
                            const std::function<Result<void>(UniqueFd file)>& fill) {
  UniqueFd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!file) return errno_error(errno);
  // Created above, so it is ours to remove.
  Result<void> filled = err("");
  try {
    filled = fill(std::move(file));
  } catch (...) {
    (void)::unlink(path.c_str());
    throw;
  }
  if (!filled) (void)::unlink(path.c_str());
  return filled;
}

}  // namespace vorblant::platform
