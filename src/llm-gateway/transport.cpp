/*
 * Sends JSON POST requests to a provider and reads the reply either whole or as a stream of
 * server-sent events, turning every failure into a provider GatewayError whose text starts with
 * the caller's name. The public entry points wrap unnamed-namespace readers and pass any error
 * through transport_redacted with the given secrets. The event reader decodes chunks as UTF-8 and
 * feeds them to an SseBuffer through push_bounded, so no pending event grows past its bound. It
 * hands each payload to the callback until the callback returns false. StreamKeep separately
 * counts the kept answer bytes against a limit.
 */
#include "brenvik/gateway/transport.hpp"

#include <algorithm>

#include "brenvik/gateway/sse.hpp"
#include "brenvik/http/utf8_stream.hpp"

namespace brenvik::gateway {

namespace {

// Joins the parts with no separator of its own, so `what` carries the spacing: name "p", what "
// request failed: " and detail "x" give "p request failed: x".
GatewayError failure(std::string_view name, std::string_view what, std::string_view detail) {
  std::string m(name);
  m += what;
  m += detail;
  return GatewayError::provider(std::move(m));
}

// "{f} returned {status}: {body}"; a body that cannot be read, or is above the bound, counts as
// empty.
async::Task<GatewayError> status_failure(std::string_view name, http::Response response, std::size_t max_bytes) {
  auto body = co_await response.read_all(max_bytes);
  std::string text = body ? http::utf8_lossy(*body) : std::string();
  std::string m(name);
  m += " returned ";
  m += http::status_text(response.status());
  m += ": ";
  m += text;
  co_return GatewayError::provider(std::move(m));
}

// Feeds `text` to the splitter no faster than the pending event may grow: at most what still fits
// under `max` goes in at a time, so an oversized event is caught before more of it is kept.
// False once the pending event is longer than `max`.
bool push_bounded(SseBuffer& buffer, std::string_view text, std::size_t max,
                  const std::function<void(std::string&&)>& each) {
  while (!text.empty()) {
    // Each round starts with at most `max` bytes pending, since a larger buffer already returned
    // false below, so this subtraction does not wrap.
    const std::size_t room = max - buffer.size();
    // One byte past the room is let in so an overflow shows: with max 10, 8 pending and 5 to come,
    // a 3-byte piece goes in and, if no event ends in it, 11 pending bytes fail the check.
    std::string_view piece = room < text.size() ? text.substr(0, room + 1) : text;
    text.remove_prefix(piece.size());
    sse_push_each(buffer, piece, each);
    if (buffer.size() > max) return false;
  }
  return true;
}

}  // namespace

bool StreamKeep::resize(std::size_t old_size, std::size_t new_size) {
  // The first overflow is sticky: once `error` is set, every later call fails.
  if (error) return false;
  // The part of `kept` not being replaced; an `old_size` above `kept` counts as all of it.
  const std::size_t rest = kept - std::min(old_size, kept);
  // Compared by subtraction so `rest + new_size` cannot overflow: with max 100, kept 90, old 30
  // and new 50, rest 60 exceeds the 50 left and the call fails.
  if (new_size > max_bytes || rest > max_bytes - new_size) {
    error = "the answer exceeds " + http::size_text(max_bytes);
    return false;
  }
  kept = rest + new_size;
  return true;
}

bool StreamKeep::append(std::string& into, std::string_view piece) {
  // The piece is appended only when grow accepts its size, so a refusal leaves `into` unchanged.
  if (!grow(piece.size())) return false;
  into += piece;
  return true;
}

// Strips every trailing slash: "a//" gives "a" and "/" gives an empty string.
std::string without_trailing_slashes(std::string_view base) {
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  return std::string(base);
}

http::Request transport_json_request(std::string url, std::vector<http::Header> headers, std::string body) {
  http::Request r;
  r.url = std::move(url);
  r.headers.reserve(headers.size() + 1);
  // The JSON content type always comes first; the caller's headers follow in their order and are
  // not checked for a second content type.
  r.headers.push_back(http::Header{"content-type", "application/json"});
  for (auto& h : headers) r.headers.push_back(std::move(h));
  r.body = std::move(body);
  return r;
}

GatewayError transport_decode_failed(std::string_view name, std::string_view detail) {
  std::string d = "error decoding response body: ";
  d += detail;
  // The message reads the name, then " response decode failed: error decoding response body: ",
  // then `detail`.
  return failure(name, " response decode failed: ", d);
}

namespace {

// The two reads below before their failure texts are redacted.
async::Task<std::expected<std::string, GatewayError>> read_whole(http::Client& client, std::string_view name,
                                                                 http::Request request, std::size_t max_bytes) {
  auto sent = co_await client.post(std::move(request));
  if (!sent) co_return std::unexpected(failure(name, " request failed: ", sent.error().message));
  http::Response response = std::move(*sent);
  // A non-success status ends the call with an error built from the body, which is read under the
  // same bound.
  if (!response.success()) co_return std::unexpected(co_await status_failure(name, std::move(response), max_bytes));
  auto body = co_await response.read_all(max_bytes);
  if (!body) co_return std::unexpected(failure(name, " response decode failed: ", body.error().message));
  co_return std::move(*body);
}

async::Task<std::expected<void, GatewayError>> read_events(http::Client& client, std::string_view name,
                                                            http::Request request,
                                                            std::function<bool(std::string_view payload)>& on_payload,
                                                            std::size_t max_event_bytes) {
  auto sent = co_await client.post(std::move(request));
  if (!sent) co_return std::unexpected(failure(name, " stream request failed: ", sent.error().message));
  http::Response response = std::move(*sent);
  if (!response.success()) co_return std::unexpected(co_await status_failure(name, std::move(response), max_event_bytes));
  SseBuffer buffer;
  http::Utf8StreamDecoder decoder;
  std::string text;
  bool stopped = false;
  // Once the callback has returned false, later payloads from the same push are skipped.
  auto handle = [&](std::string&& payload) {
    if (!stopped) stopped = !on_payload(payload);
  };
  // Built once, so every push_bounded call shares one std::function instead of wrapping the lambda
  // each round.
  const std::function<void(std::string&&)> each = handle;
  for (;;) {
    auto chunk = co_await response.next_chunk();
    if (!chunk) co_return std::unexpected(failure(name, " stream read failed: ", chunk.error().message));
    // Reused across chunks and emptied so that each round pushes only this chunk's decoded text.
    text.clear();
    // An empty chunk value marks the end of the body; finish then flushes whatever the decoder
    // still holds.
    const bool end = !*chunk;
    if (end) {
      decoder.finish(text);
    } else {
      decoder.decode(**chunk, text);
    }
    const bool fits = push_bounded(buffer, text, max_event_bytes, each);
    // Checked before the size test, so a callback that asked to stop ends the call successfully
    // even if the same push also overflowed.
    if (stopped) co_return std::expected<void, GatewayError>();  // dropping the response abandons the rest
    if (!fits)
      co_return std::unexpected(
          failure(name, " stream read failed: ", "an event exceeds " + http::size_text(max_event_bytes)));
    if (end) break;
  }
  // Whatever the splitter still holds after the end is delivered as a last payload; the callback's
  // answer is ignored here.
  if (auto last = sse_take_leftover(buffer)) on_payload(*last);
  co_return std::expected<void, GatewayError>();
}

}  // namespace

// Every failure of a read passes the one redaction here, whichever step it came from.
async::Task<std::expected<std::string, GatewayError>> transport_read_whole(http::Client& client, std::string_view name,
                                                                           http::Request request,
                                                                           const std::vector<std::string>& secrets,
                                                                           std::size_t max_bytes) {
  auto text = co_await read_whole(client, name, std::move(request), max_bytes);
  if (!text) co_return std::unexpected(transport_redacted(std::move(text.error()), secrets));
  co_return std::move(text);
}

async::Task<std::expected<void, GatewayError>> transport_read_events(
    http::Client& client, std::string_view name, http::Request request, const std::vector<std::string>& secrets,
    std::function<bool(std::string_view payload)> on_payload, std::size_t max_event_bytes) {
  // `on_payload` is passed by reference; it lives in this frame, which stays alive while
  // read_events is awaited.
  auto done = co_await read_events(client, name, std::move(request), on_payload, max_event_bytes);
  if (!done) co_return std::unexpected(transport_redacted(std::move(done.error()), secrets));
  co_return std::move(done);
}

}  // namespace brenvik::gateway
