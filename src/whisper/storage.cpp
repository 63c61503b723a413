#include "whisper/storage.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <system_error>

#include "platform/fd_io.hpp"
#include "platform/logging.hpp"
#include "whisper/model.hpp"
#include "whisper/unicode_text.hpp"

namespace vorblant::whisper {

namespace {

std::string local_stamp(std::chrono::system_clock::time_point now) {
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  localtime_r(&t, &local);
  char buffer[64];
  const std::size_t n = std::strftime(buffer, sizeof buffer, "%Y-%m-%d_%H-%M-%S", &local);
  return std::string(buffer, n);
}

// The caller removes the other copy of what this file holds once it is saved: file and folder
// entry reach the disk first, so a power cut right after can't leave neither.
Result<void> sync_and_close(const std::filesystem::path& path, platform::UniqueFd file) {
  if (auto synced = platform::sync_file(file.get()); !synced) return synced;
  if (auto synced = platform::sync_folder_of(path); !synced) return synced;
  return platform::close_file(std::move(file));
}

// A file that fails half-way is removed (write_new_file), so a full disk never leaves an
// empty or cut-off recording or transcript behind; both are readable by the user alone.
Result<void> write_file(const std::filesystem::path& path, std::string_view bytes) {
  return platform::write_new_file(path, [&](platform::UniqueFd file) -> Result<void> {
    if (auto written = platform::write_all(file.get(), bytes.data(), bytes.size()); !written) return written;
    return sync_and_close(path, std::move(file));
  });
}

Result<void> copy_new_file(const std::filesystem::path& source, const std::filesystem::path& target) {
  platform::UniqueFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in) return platform::errno_error(errno);
  return platform::write_new_file(target, [&](platform::UniqueFd file) -> Result<void> {
    char buffer[1 << 14];  // not from the heap: a copy made when memory is short still succeeds
    for (;;) {
      const ssize_t n = ::read(in.get(), buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return platform::errno_error(errno);
      if (n == 0) break;
      if (auto written = platform::write_all(file.get(), buffer, static_cast<std::size_t>(n)); !written) {
        return written;
      }
    }
    return sync_and_close(target, std::move(file));
  });
}

Result<std::filesystem::path> make_folder(const std::filesystem::path& data, const char* name) {
  std::filesystem::path folder = data / name;
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return err(ec.message());
  return folder;
}

}  // namespace

namespace detail {

Result<std::filesystem::path> new_recording_path(const std::filesystem::path& data_dir,
                                                 std::chrono::system_clock::time_point now) {
  auto folder = make_folder(data_dir, "recordings");
  if (!folder) return err(folder.error());
  return *folder / (local_stamp(now) + ".wav");
}

Result<std::filesystem::path> save_recording(const std::filesystem::path& data_dir,
                                             const std::filesystem::path& source,
                                             std::chrono::system_clock::time_point now) {
  auto target = new_recording_path(data_dir, now);
  if (!target) return target;
  // A recording of the same second is another recording: it is kept, this copy fails and
  // the caller goes on with its temporary file.
  if (auto copied = copy_new_file(source, *target); !copied) return err(copied.error());
  log::whisper().info("Recording saved: {}", target->native());
  return target;
}

Result<std::filesystem::path> save_transcript(const std::filesystem::path& data_dir,
                                              const std::filesystem::path& wav_path, std::string_view text,
                                              std::chrono::system_clock::time_point now) {
  auto folder = make_folder(data_dir, "transcripts");
  if (!folder) return err(folder.error());
  const std::string stem = text::utf8_file_stem(wav_path).value_or("recording");
  std::filesystem::path target = *folder / (local_stamp(now) + "_" + stem + ".txt");
  if (auto written = write_file(target, text); !written) return err(written.error());
  log::whisper().info("Transcript saved: {}", target.native());
  return target;
}

}  // namespace detail

Result<std::filesystem::path> save_recording(const std::filesystem::path& source) {
  return detail::save_recording(data_dir(), source, std::chrono::system_clock::now());
}

Result<std::filesystem::path> new_recording_path() {
  return detail::new_recording_path(data_dir(), std::chrono::system_clock::now());
}

Result<std::filesystem::path> save_transcript(const std::filesystem::path& wav_path, std::string_view text) {
  return detail::save_transcript(data_dir(), wav_path, text, std::chrono::system_clock::now());
}

}  // namespace vorblant::whisper
