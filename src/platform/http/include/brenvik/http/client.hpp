#pragma once
// The engine's HTTP client: POST requests with headers and a body, answers read whole or as a
// stream of chunks, on libcurl's multi interface driven by the running async scheduler, so
// several requests on one thread progress together.
//
// Fixed behaviour: HTTP/1.1 only; TLS 1.2 or 1.3 with the server verified against the root set
// built into the library (the system's store and libcurl's default CA file and path are never
// read); one keep-alive connection pool per client; proxies from HTTP_PROXY, HTTPS_PROXY,
// ALL_PROXY and NO_PROXY (either case, lower case first), read on every request, with HTTPS
// tunnelled through CONNECT; no timeout, no decompression, no cookies, no "Expect: 100-continue".
// Redirects (301, 302, 303, 307, 308) are followed at most 10 times; 301-303 turn the POST into a
// GET without body; a hop to another scheme, host or port drops the "authorization", "x-api-key"
// and "x-goog-api-key" headers; a hop from https to http is refused (redirect.hpp decides).
//
// Threads: a client and its responses belong to one thread; their operations must run inside
// `async::block_on` (they use `Scheduler::current()`). A client may serve several block_on calls
// one after another. Error texts never contain header values.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brenvik/async/task.hpp"

namespace brenvik::http {

struct Header {
  std::string name;
  std::string value;
  friend bool operator==(const Header&, const Header&) = default;
};

struct Request {
  std::string url;
  std::vector<Header> headers;
  std::string body;
};

// A failure of the client, `message` being its whole text: "error sending request: ...",
// "error building request: ...", "error following redirect: ...", "error reading response
// body: ...".
struct HttpError {
  std::string message;
};

template <class T>
using Result = std::expected<T, HttpError>;

struct ClientOptions {
  // PEM text of the roots to trust instead of the built-in set. For tests only; nothing outside
  // C++ can reach it.
  std::optional<std::string> root_certificates_pem;
  // For tests only, like the above: asked with each libcurl option number (a CURLoption) before
  // the option is set on a transfer; true makes the option count as refused by the library. A
  // refused option fails the request with "error building request: the HTTP library refused
  // {what the option is}: {libcurl's reason}" before anything is sent.
  std::function<bool(int option)> refuse_option;
};

// "404 Not Found": the number, a space and the standard reason phrase, or
// "<unknown status code>" after the number for a code without one.
std::string status_text(int status);

// A byte count as messages name it: "64 MiB", "12 KiB", "1000 bytes".
std::string size_text(std::size_t bytes);

// No bound on what read_all gathers.
inline constexpr std::size_t kUnbounded = static_cast<std::size_t>(-1);

class Response;
namespace detail {
struct Transfer;
struct ClientCore;
Response make_response(std::shared_ptr<Transfer> t);
}  // namespace detail

// An answer whose status and headers have arrived; the body is read through it. Move-only;
// dropping it before the body's end abandons the transfer (its connection is closed).
class Response {
 public:
  Response(Response&&) noexcept;
  Response& operator=(Response&&) noexcept;
  ~Response();

  int status() const noexcept;
  bool success() const noexcept { return status() >= 200 && status() <= 299; }

  // The next piece of the body as it arrives (bytes, any size > 0), or std::nullopt at its end.
  async::Task<Result<std::optional<std::string>>> next_chunk();
  // The rest of the body, whole, if it holds at most `max_bytes`. A longer body fails with
  // "error reading response body: the body exceeds {size_text(max_bytes)}" as soon as a piece
  // would pass the bound, before that piece is kept; the rest stays unread.
  async::Task<Result<std::string>> read_all(std::size_t max_bytes = kUnbounded);

 private:
  friend Response detail::make_response(std::shared_ptr<detail::Transfer> t);
  explicit Response(std::shared_ptr<detail::Transfer> t) noexcept;
  std::shared_ptr<detail::Transfer> transfer_;
};

class Client {
 public:
  explicit Client(ClientOptions options = {});
  ~Client();
  Client(Client&&) noexcept;
  Client& operator=(Client&&) noexcept;
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Sends `request` as a POST and completes once the final answer's status and headers have
  // arrived (any status: a 404 is a Response, not an error). Header names and values are
  // checked first: a control character other than tab in a value fails before anything is sent.
  async::Task<Result<Response>> post(Request request);

 private:
  std::shared_ptr<detail::ClientCore> core_;
};

// The Mozilla roots embedded at build time (PEM text) and how many certificates it holds.
std::string_view builtin_root_certificates() noexcept;
std::size_t builtin_root_certificate_count() noexcept;

}  // namespace brenvik::http
