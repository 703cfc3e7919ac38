/*
 * Decides what a redirect answer means for the request that got it. resolve_url parses the sent
 * address, or a Location resolved against it, with libcurl's URL API, so both sides of the origin
 * comparison are normalized the same way. next_hop checks in a fixed order: final answer, redirect
 * count, parse failure, scheme, https-to-http downgrade. Only then does it copy the hop and strip
 * headers.
 */
#include "brenvik/http/redirect.hpp"

#include <curl/curl.h>

#include "ascii.hpp"

namespace brenvik::http {

namespace {

using detail::ascii_lower;
using detail::iequals;

// The port is held as text and is always filled, so an explicit default port and an omitted one
// compare equal.
struct UrlParts {
  std::string url, scheme, host, port;
};

// Parses `base`, or `location` resolved against it; scheme and host in lower case, the port
// always given (the scheme's default when the address has none).
std::optional<UrlParts> resolve_url(const std::string& base, const std::string* location) {
  CURLU* u = curl_url();
  if (u == nullptr) return std::nullopt;
  std::optional<UrlParts> out;
  // Setting a second URL on the same handle resolves it relative to the first, which is how
  // relative Location values become absolute.
  if (curl_url_set(u, CURLUPART_URL, base.c_str(), 0) == CURLUE_OK &&
      (location == nullptr || curl_url_set(u, CURLUPART_URL, location->c_str(), 0) == CURLUE_OK)) {
    char *full = nullptr, *scheme = nullptr, *host = nullptr, *port = nullptr;
    if (curl_url_get(u, CURLUPART_URL, &full, 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK) {
      // The result is kept only when all four parts were read, and every part is freed either way.
      out = UrlParts{full, scheme, host, port};
      for (char& c : out->host) c = ascii_lower(c);
      for (char& c : out->scheme) c = ascii_lower(c);
    }
    curl_free(full);
    curl_free(scheme);
    curl_free(host);
    curl_free(port);
  }
  curl_url_cleanup(u);
  return out;
}

bool is_redirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::unexpected<HttpError> refused(std::string_view why) {
  return std::unexpected(HttpError{"error following redirect: " + std::string(why)});
}

}  // namespace

bool is_credential_header(std::string_view name) noexcept {
  return iequals(name, "authorization") || iequals(name, "x-api-key") || iequals(name, "x-goog-api-key");
}

std::expected<std::optional<Hop>, HttpError> next_hop(const Hop& sent, int status, std::string_view location,
                                                      int redirects) {
  if (!is_redirect(status) || location.empty()) return std::optional<Hop>();
  // Counts redirects already followed: the eleventh redirect answer arrives with redirects equal
  // to 10 and fails.
  if (redirects >= kMaxRedirects) return refused("too many redirects");
  const std::string target(location);
  auto from = resolve_url(sent.url, nullptr);
  auto to = resolve_url(sent.url, &target);
  if (!from || !to) return refused("invalid location");
  if (to->scheme != "http" && to->scheme != "https") return refused("unsupported scheme");
  if (from->scheme == "https" && to->scheme == "http") return refused("refusing to leave https for http");

  Hop next{std::move(to->url), sent.headers, sent.post};
  if (from->scheme != to->scheme || from->host != to->host || from->port != to->port) {
    std::erase_if(next.headers, [](const Header& h) { return is_credential_header(h.name); });
  }
  // Statuses 307 and 308 skip this, keeping the POST, its body and its content headers.
  if (status == 301 || status == 302 || status == 303) {
    next.post = false;
    std::erase_if(next.headers, [](const Header& h) {
      return iequals(h.name, "content-type") || iequals(h.name, "content-length");
    });
  }
  return std::optional<Hop>(std::move(next));
}

}  // namespace brenvik::http
