#pragma once
// Small POSIX file-descriptor helpers shared by the modules that write files themselves.
#include <sys/types.h>

#include <cstddef>

#include "platform/result.hpp"

namespace vorblant::platform {

// The system's message for an errno value, as an error.
Error errno_error(int code);

// Writes all `size` bytes, retrying short writes and interruptions. With `offset` not negative
// it writes there (pwrite) and leaves the file position alone.
Result<void> write_all(int fd, const void* data, std::size_t size, off_t offset = -1);

}  // namespace vorblant::platform
