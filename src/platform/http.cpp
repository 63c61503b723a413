/*
 * Runs each GET as one libcurl transfer that advances only while the caller is inside start() or
 * read(). Both go through run_until, which lets curl work, waits on the socket and watches the
 * stall clock; curl answers through on_header and on_body on the same thread. on_header decides
 * when the final response's headers are in, and on_body keeps one piece of the body and pauses the
 * transfer until read() has used it up. A failure after the headers is held back until the bytes
 * before it have been read.
 */
#include "platform/http.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <mutex>
#include <utility>

#include "build_config.hpp"
#include "platform/utf8.hpp"

namespace vorblant::platform {

namespace {

constexpr long kMaxRedirects = 5;
constexpr long kConnectTimeoutSeconds = 30;
// How long one wait for the socket may last before the stall clock is looked at again.
constexpr std::chrono::milliseconds kPollSlice{1000};

// The casts to unsigned char are needed because tolower is undefined for negative char values.
bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::string_view trim_ascii(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
  return s;
}

// Whole seconds when there is at least one, else milliseconds: 60000 ms reads "60 seconds", 500 ms
// reads "500 ms".
std::string stall_text(std::chrono::milliseconds timeout) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(timeout).count();
  return seconds > 0 ? "Transfer stalled: no data received for " + std::to_string(seconds) + " seconds"
                     : "Transfer stalled: no data received for " + std::to_string(timeout.count()) + " ms";
}

// One transfer on a multi handle of its own, driven from the calling thread: get() runs it
// until the final headers are in, read() until the next piece of the body. While the caller
// holds an unread piece the transfer is paused, so memory stays at one piece.
class CurlResponse final : public HttpResponse {
 public:
  explicit CurlResponse(const HttpRequest& request) : request_url_(request.url), stall_timeout_(request.stall_timeout) {}

  // The easy handle must leave the multi handle before either is cleaned up. The header list goes
  // last because curl uses it without copying. Null checks cover a start() that failed halfway.
  ~CurlResponse() override {
    if (multi_ && easy_) curl_multi_remove_handle(multi_, easy_);
    if (easy_) curl_easy_cleanup(easy_);
    if (multi_) curl_multi_cleanup(multi_);
    curl_slist_free_all(request_headers_);
  }

  Result<void> start(const HttpRequest& request) {
    multi_ = curl_multi_init();
    easy_ = curl_easy_init();
    if (!multi_ || !easy_) return err("Failed to initialize the HTTP client");
    error_buffer_[0] = '\0';
    for (const HttpHeader& h : request.headers) {
      const std::string line = h.name + ": " + h.value;
      // A failed append returns null and leaves the old list intact, so the member is replaced
      // only on success and the destructor can still free it.
      curl_slist* grown = curl_slist_append(request_headers_, line.c_str());
      if (!grown) return err("Out of memory");
      request_headers_ = grown;
    }
    const std::string agent = std::string("Vorblant-Desktop/") + build_config::kVersion;
    curl_easy_setopt(easy_, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(easy_, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(easy_, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy_, CURLOPT_MAXREDIRS, kMaxRedirects);
    curl_easy_setopt(easy_, CURLOPT_PROTOCOLS_STR, "http,https");
    // Redirects are held to the same schemes, so a server can't send the client on to a file or
    // another protocol.
    curl_easy_setopt(easy_, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy_, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
    // Keeps curl from using signals for its timeouts, which would disturb a program with several
    // threads.
    curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy_, CURLOPT_USERAGENT, agent.c_str());
    curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, request_headers_);
    curl_easy_setopt(easy_, CURLOPT_ERRORBUFFER, error_buffer_);
    curl_easy_setopt(easy_, CURLOPT_HEADERFUNCTION, &CurlResponse::on_header);
    curl_easy_setopt(easy_, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &CurlResponse::on_body);
    curl_easy_setopt(easy_, CURLOPT_WRITEDATA, this);
    if (curl_multi_add_handle(multi_, easy_) != CURLM_OK) return err("Failed to initialize the HTTP client");

    if (auto ran = run_until([this] { return headers_complete_; }); !ran) return ran;
    // A transfer that breaks after its headers are complete still counts as started; read()
    // reports that error once the received bytes are used up.
    if (!headers_complete_ && result_ != CURLE_OK) return err(transport_error());
    curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &status_);
    const char* effective = nullptr;
    curl_easy_getinfo(easy_, CURLINFO_EFFECTIVE_URL, &effective);
    url_ = effective ? effective : request_url_;
    // Error statuses are turned into failures here and not by curl, so that the text can carry the
    // final address and, after a redirect, the first one.
    if (status_ >= 400) {
      long redirects = 0;
      curl_easy_getinfo(easy_, CURLINFO_REDIRECT_COUNT, &redirects);
      std::string text = url_ + ": status code " + std::to_string(status_);
      if (redirects > 0) text += " (redirected from " + request_url_ + ")";
      return err(std::move(text));
    }
    return {};
  }

  long status() const override { return status_; }
  const std::string& url() const override { return url_; }

  std::optional<std::string> header(std::string_view name) const override {
    for (auto it = headers_.rbegin(); it != headers_.rend(); ++it) {
      if (iequals(it->first, name)) return it->second;
    }
    return std::nullopt;
  }

  // Copies from the held piece and drives the transfer whenever that runs dry. With a 16384-byte
  // buffer and pieces of 10000, the first call takes one whole piece and 6384 bytes of the next,
  // leaving 3616 for the following call. An empty buffer also gives 0, which looks like the end of
  // the body.
  Result<std::size_t> read(std::span<char> buffer) override {
    std::size_t filled = 0;
    while (filled < buffer.size()) {
      if (piece_offset_ < piece_.size()) {
        const std::size_t n = std::min(buffer.size() - filled, piece_.size() - piece_offset_);
        std::memcpy(buffer.data() + filled, piece_.data() + piece_offset_, n);
        piece_offset_ += n;
        filled += n;
        continue;
      }
      // A failure stays for good: once set, the transfer is not driven again and later calls
      // return the same text.
      if (!failure_.empty()) break;
      if (done_) {
        if (result_ != CURLE_OK) failure_ = transport_error();
        break;
      }
      piece_.clear();
      piece_offset_ = 0;
      if (paused_) {
        // Cleared before the call because on_body may run inside it and pause the transfer again.
        paused_ = false;
        // May hand over the held-back piece at once, through on_body.
        curl_easy_pause(easy_, CURLPAUSE_CONT);
      }
      if (auto ran = run_until([this] { return piece_offset_ < piece_.size(); }); !ran) failure_ = ran.error();
    }
    // Bytes that arrived before a failure are handed out first; the failure comes next time.
    if (filled > 0) return filled;
    if (!failure_.empty()) return err(failure_);
    return std::size_t{0};
  }

 private:
  // Curl calls this once per complete header line, status lines and the closing blank line
  // included. Returning anything but the full length would abort the transfer.
  static size_t on_header(char* data, size_t size, size_t count, void* self_ptr) {
    auto* self = static_cast<CurlResponse*>(self_ptr);
    const std::size_t n = size * count;
    std::string_view line(data, n);
    self->last_activity_ = std::chrono::steady_clock::now();
    if (line.starts_with("HTTP/")) {
      // A new response begins (after a redirect or an interim 1xx); its headers replace the old.
      self->headers_.clear();
      self->location_seen_ = false;
    } else if (trim_ascii(line).empty()) {
      long code = 0;
      curl_easy_getinfo(self->easy_, CURLINFO_RESPONSE_CODE, &code);
      const bool interim = code < 200;
      // A 3xx is passed over only when it has a Location to follow; a 304 without one is a final
      // response.
      const bool followed = code >= 300 && code < 400 && self->location_seen_;
      if (!interim && !followed) self->headers_complete_ = true;
    } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
      std::string name(trim_ascii(line.substr(0, colon)));
      if (iequals(name, "location")) self->location_seen_ = true;
      self->headers_.emplace_back(std::move(name), std::string(trim_ascii(line.substr(colon + 1))));
    }
    return n;
  }

  static size_t on_body(char* data, size_t size, size_t count, void* self_ptr) {
    auto* self = static_cast<CurlResponse*>(self_ptr);
    const std::size_t n = size * count;
    // Body bytes also prove that the headers are over.
    self->headers_complete_ = true;
    self->last_activity_ = std::chrono::steady_clock::now();
    if (self->piece_offset_ < self->piece_.size()) {
      self->paused_ = true;
      // Curl keeps the refused piece and delivers it again after the transfer is resumed, so
      // nothing is copied or lost here.
      return CURL_WRITEFUNC_PAUSE;
    }
    self->piece_.assign(data, n);
    self->piece_offset_ = 0;
    return n;
  }

  // Drives the transfer until ready() holds or it ends; fails only for a stall.
  template <typename Ready>
  Result<void> run_until(Ready ready) {
    // Restarting the clock on each call keeps the time a caller spends between reads from counting
    // as a stall.
    last_activity_ = std::chrono::steady_clock::now();
    while (!ready() && !done_) {
      int running = 0;
      curl_multi_perform(multi_, &running);
      int queued = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi_, &queued)) {
        if (msg->msg == CURLMSG_DONE) {
          done_ = true;
          result_ = msg->data.result;
        }
      }
      // Checked again because curl_multi_perform may just have delivered what was wanted; polling
      // now would only delay the caller.
      if (ready() || done_) break;
      const auto idle = std::chrono::steady_clock::now() - last_activity_;
      if (idle >= stall_timeout_) return err(stall_text(stall_timeout_));
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(stall_timeout_ - idle);
      // The extra millisecond keeps a remainder below 1 ms, which rounds to 0, from turning into a
      // busy loop.
      curl_multi_poll(multi_, nullptr, 0, static_cast<int>(std::min(left, kPollSlice).count()) + 1, nullptr);
    }
    return {};
  }

  std::string transport_error() const {
    return error_buffer_[0] != '\0' ? std::string(error_buffer_) : std::string(curl_easy_strerror(result_));
  }

  std::string request_url_;
  std::chrono::milliseconds stall_timeout_;
  CURLM* multi_ = nullptr;
  CURL* easy_ = nullptr;
  curl_slist* request_headers_ = nullptr;
  // Curl writes here for as long as the easy handle lives, so the buffer belongs to the object and
  // not to start().
  char error_buffer_[CURL_ERROR_SIZE];

  long status_ = 0;
  std::string url_;
  std::vector<std::pair<std::string, std::string>> headers_;
  bool location_seen_ = false;
  bool headers_complete_ = false;

  std::string piece_;  // the body piece that curl handed over last
  std::size_t piece_offset_ = 0;
  bool paused_ = false;
  bool done_ = false;
  CURLcode result_ = CURLE_OK;
  // Empty means that no failure has occurred.
  std::string failure_;
  std::chrono::steady_clock::time_point last_activity_;
};

class CurlHttpClient final : public HttpClient {
 public:
  CurlHttpClient() {
    static std::once_flag once;
    // Curl's global setup must come before its other calls, and call_once keeps clients made on
    // several threads from running it twice.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  }

  Result<std::unique_ptr<HttpResponse>> get(const HttpRequest& request) override {
    // Curl holds the object's address for its callbacks, so the response is put on the heap before
    // start() and only its pointer moves afterwards.
    auto response = std::make_unique<CurlResponse>(request);
    if (auto started = response->start(request); !started) return err(started.error());
    return std::unique_ptr<HttpResponse>(std::move(response));
  }
};

}  // namespace

Result<std::string> HttpResponse::read_text(std::size_t limit) {
  std::string body;
  char buffer[16384];
  while (true) {
    auto n = read(buffer);
    if (!n) return err(n.error());
    if (*n == 0) break;
    // Checked before appending, so the text never grows past the limit; a body of exactly limit
    // bytes passes.
    if (body.size() + *n > limit) return err("response body is larger than " + std::to_string(limit) + " bytes");
    body.append(buffer, *n);
  }
  // Checked on the whole body because a multi-byte character may be split between two reads.
  if (auto bad = find_utf8_error(body)) {
    return err("response body is not valid UTF-8 (invalid byte at index " + std::to_string(bad->valid_up_to) + ")");
  }
  return body;
}

std::shared_ptr<HttpClient> make_http_client() { return std::make_shared<CurlHttpClient>(); }

}  // namespace vorblant::platform
