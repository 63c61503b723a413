#include "whisper/download.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/fd_io.hpp"
#include "platform/logging.hpp"

namespace vorblant::whisper {

namespace {

constexpr std::size_t kBufferSize = 65536;

bool is_plain_size_name(std::string_view size) {
  if (size.empty()) return false;
  for (char c : size) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                    c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// The announced body length; 0 when it is missing or not a plain decimal number that fits.
std::uint64_t announced_length(const std::optional<std::string>& header) {
  if (!header) return 0;
  std::string_view digits = *header;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return 0;
  std::uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return 0;
    const auto d = static_cast<std::uint64_t>(c - '0');
    if (value > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return 0;
    value = value * 10 + d;
  }
  return value;
}

// Holds the models folder's lock while it lives. Partial files are made and cleaned up under
// it, so a cleanup never sees a partial file in the moment before its download locks it.
class FolderLock {
 public:
  explicit FolderLock(const std::filesystem::path& folder)
      : fd_(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (fd_) (void)::flock(fd_.get(), LOCK_EX);
  }

 private:
  platform::UniqueFd fd_;
};

std::string part_prefix(const std::filesystem::path& target) { return target.filename().string() + ".part-"; }

// A killed download leaves its partial file behind, up to the size of the model. A download
// of the same size removes them when it starts, but not those whose download still runs: a
// running download holds a lock on its partial file (in this process or another one).
void remove_stale_parts(const std::filesystem::path& target) {
  const std::filesystem::path folder = target.parent_path();
  const std::string prefix = part_prefix(target);
  FolderLock held(folder);
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.size() != prefix.size() + 6 || !name.starts_with(prefix)) continue;
    platform::UniqueFd part(::open(entry.path().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (part && ::flock(part.get(), LOCK_EX | LOCK_NB) == 0) (void)::unlink(entry.path().c_str());
  }
}

// The body on its way into the models folder. It lives under a temporary name beside the
// target, because a file under the final name counts as a model by its existence alone;
// it takes that name only when complete, and is removed on every other way out.
class PartialFile {
 public:
  PartialFile(const PartialFile&) = delete;
  PartialFile& operator=(const PartialFile&) = delete;
  ~PartialFile() {
    if (!path_.empty()) ::unlink(path_.c_str());
    if (fd_ >= 0) ::close(fd_);
  }

  static Result<std::unique_ptr<PartialFile>> create(const std::filesystem::path& target) {
    std::string pattern = (target.parent_path() / (part_prefix(target) + "XXXXXX")).string();
    FolderLock held(target.parent_path());
    const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) return platform::errno_error(errno);
    (void)::flock(fd, LOCK_EX);  // held until the file is closed: this download runs
    return std::unique_ptr<PartialFile>(new PartialFile(fd, std::move(pattern)));
  }

  Result<void> write_all(const char* data, std::size_t size) { return platform::write_all(fd_, data, size); }

  // Flushes the file to disk and moves it onto target, replacing an earlier file there.
  // Renamed while still open and locked, so no cleanup takes it for a killed download's; once
  // it is on disk (fsync) it is complete, whatever the close says.
  Result<void> commit(const std::filesystem::path& target) {
    if (::fsync(fd_) != 0) return platform::errno_error(errno);
    if (::rename(path_.c_str(), target.c_str()) != 0) return platform::errno_error(errno);
    path_.clear();
    ::close(std::exchange(fd_, -1));
    return {};
  }

 private:
  PartialFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  int fd_;
  std::string path_;
};

}  // namespace

std::string model_url(const DownloadSettings& settings, std::string_view size) {
  return settings.host + "/" + settings.account + "/whisper.cpp/resolve/main/ggml-" + std::string(size) + ".bin";
}

Result<std::filesystem::path> download_model(EventSink& app, std::string_view size, const DownloadSettings& settings) {
  if (!is_plain_size_name(size)) {
    return err("Ungültiger Modellname: nur Buchstaben, Ziffern, \".\", \"-\" und \"_\" sind erlaubt.");
  }
  const std::filesystem::path target = model_file(std::string(size));
  std::error_code ec;
  std::filesystem::create_directories(target.parent_path(), ec);
  if (ec) return err(ec.message());
  remove_stale_parts(target);

  const std::string url = model_url(settings, size);
  log::whisper().info("Downloading model {} from {}", size, url);

  std::shared_ptr<platform::HttpClient> http = settings.http ? settings.http : platform::make_http_client();
  auto response = http->get(platform::HttpRequest{url, {}});
  if (!response) return err("Download-Fehler: " + response.error());
  const std::uint64_t total = announced_length((*response)->header("content-length"));

  auto output = PartialFile::create(target);
  if (!output) return err(output.error());

  std::vector<char> buffer(kBufferSize, 0);
  std::uint64_t downloaded = 0;
  while (true) {
    auto n = (*response)->read(buffer);
    if (!n) return err(n.error());
    if (*n == 0) break;
    if (auto written = (*output)->write_all(buffer.data(), *n); !written) return err(written.error());
    downloaded += *n;
    if (total > 0) (void)app.emit("model-download-progress", downloaded * 100 / total);
  }
  if (auto done = (*output)->commit(target); !done) return err(done.error());
  log::whisper().info("Model downloaded: {}", target.string());
  return target;
}

void model_download_thread(std::shared_ptr<EventSink> app, std::string size,
                           std::shared_ptr<Guarded<WhisperModelState>> model, DownloadSettings settings,
                           std::function<void()> ending) {
  struct Ending {
    std::function<void()> run;
    void operator()() {
      if (auto once = std::exchange(run, nullptr)) once();
    }
    ~Ending() { (*this)(); }
  } end{std::move(ending)};
  (void)app->emit("model-download-start", size);
  auto downloaded = download_model(*app, size, settings);
  if (!downloaded) {
    end();
    (void)app->emit("model-download-error", downloaded.error());
    return;
  }
  try {
    auto record = model->lock();
    set_loaded_model(*record, std::move(*downloaded));
    end();
    (void)app->emit("model-download-done", nullptr);
  } catch (const Unrecoverable& e) {
    // A poisoned model record ends this thread only, without a last event; the process and
    // the file on disk stay.
    std::fprintf(stderr, "Vorblant Desktop: model download thread ended: %s\n", e.what());
  }
}

}  // namespace vorblant::whisper
