#pragma once
// The HTTP client's redirect policy as one pure function: what an answer means for the request
// that got it. The client's transfer loop only carries the decision out.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brenvik/http/client.hpp"

namespace brenvik::http {

// True for the headers that carry credentials: "authorization", "x-api-key" and
// "x-goog-api-key" (ASCII case-insensitive).
bool is_credential_header(std::string_view name) noexcept;

// Redirects followed for one request at most; the next one fails.
inline constexpr int kMaxRedirects = 10;

// One request of a redirect chain: its address, its headers, and whether it is the POST with the
// request's body (else a GET without a body).
struct Hop {
  std::string url;
  std::vector<Header> headers;
  bool post = true;
  friend bool operator==(const Hop&, const Hop&) = default;
};

// What an answer with `status` and Location `location` (empty when it has none) means for
// `sent`, the request that got it after `redirects` redirects were already followed:
//  - nothing: the answer is final (a status other than 301, 302, 303, 307, 308, or no Location);
//  - the next hop: the location resolved against sent.url (relative references allowed); on a
//    move to another scheme, host or port without the "authorization", "x-api-key" and
//    "x-goog-api-key" headers (credentials are for the origin they were given to); after 301,
//    302 and 303 a GET without body, "content-type" or "content-length"; 307 and 308 keep the
//    method and the body;
//  - a failure: "error following redirect: too many redirects" (beyond kMaxRedirects),
//    "... invalid location", "... unsupported scheme" (neither http nor https) or
//    "... refusing to leave https for http".
// Header names compare ASCII case-insensitively. Pure; safe from any thread.
std::expected<std::optional<Hop>, HttpError> next_hop(const Hop& sent, int status, std::string_view location,
                                                      int redirects);

}  // namespace brenvik::http
