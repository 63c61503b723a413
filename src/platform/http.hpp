#pragma once
// Blocking HTTP GET with a streamed body, over libcurl. Used by the model download and the
// update check; tests of those callers may put an in-memory HttpClient in its place.
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.hpp"

namespace vorblant::platform {

struct HttpHeader {
  std::string name;
  std::string value;
};

struct HttpRequest {
  std::string url;
  // Sent beside the client's defaults; a header of the same name replaces the default one.
  std::vector<HttpHeader> headers;
  // A body read fails when no byte arrives for this long (the connection itself may take 30 s).
  std::chrono::milliseconds stall_timeout = std::chrono::seconds(60);
};

// One response whose headers are in; the body is read on demand. Not shared between threads.
class HttpResponse {
 public:
  virtual ~HttpResponse() = default;

  virtual long status() const = 0;
  // The address that answered, after redirects.
  virtual const std::string& url() const = 0;
  // A header of the final response by name, case-insensitive; the last one when repeated.
  virtual std::optional<std::string> header(std::string_view name) const = 0;
  // The next bytes of the body: the buffer is filled unless the body ends first; 0 once it is
  // complete. Fails for a transport error, a body shorter than announced and a stall.
  virtual Result<std::size_t> read(std::span<char> buffer) = 0;

  // The rest of the body as text. Fails when it is longer than limit bytes or not valid UTF-8.
  Result<std::string> read_text(std::size_t limit);
};

class HttpClient {
 public:
  virtual ~HttpClient() = default;
  // Sends a GET and waits for the final response's headers. Redirects are followed (at most
  // five), the connection times out after 30 s. Fails with the transport error's text, or for
  // a status of 400 or above with "<final address>: status code <n>", followed by
  // " (redirected from <first address>)" when a redirect came before.
  virtual Result<std::unique_ptr<HttpResponse>> get(const HttpRequest& request) = 0;
};

// The libcurl client: TLS with the system's certificates, "User-Agent: Vorblant-Desktop/<version>".
std::shared_ptr<HttpClient> make_http_client();

}  // namespace vorblant::platform
