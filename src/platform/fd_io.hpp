#pragma once
// Small POSIX file-descriptor helpers shared by the modules that write files themselves.
#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <utility>

#include "platform/result.hpp"

namespace vorblant::platform {

// The system's message for an errno value, as an error.
Error errno_error(int code);

// Writes all `size` bytes, retrying short writes and interruptions. With `offset` not negative
// it writes there (pwrite) and leaves the file position alone.
Result<void> write_all(int fd, const void* data, std::size_t size, off_t offset = -1);

// Owns a file descriptor and closes it when dropped.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release() { return std::exchange(fd_, -1); }
  void reset();

 private:
  int fd_ = -1;
};

// Closes the file, reporting a failed close (unless it was interrupted) as the system's message.
Result<void> close_file(UniqueFd file);

// The file's contents on the disk (fsync), so that a power cut after a copy is removed can't
// leave this one empty.
Result<void> sync_file(int fd);

// The folder holding `path` on the disk (fsync of the folder), so that the file's name in it
// survives a power cut too.
Result<void> sync_folder_of(const std::filesystem::path& path);

// Nothing when `path` still names the file open at `fd` (that file itself, not a link to it);
// otherwise "No such file or directory" when nothing is there any more, or "File exists"
// when something else stands there now.
Result<void> still_names(const std::filesystem::path& path, int fd);

// Creates `path` as a new file that only this user may read and hands it to `fill`, which
// writes and closes it. A file that can't be filled to the end (also when `fill` throws) is
// removed, so it never stays half-written or empty; an existing file at the path is left alone
// ("File exists").
Result<void> write_new_file(const std::filesystem::path& path,
                            const std::function<Result<void>(UniqueFd file)>& fill);

}  // namespace vorblant::platform
