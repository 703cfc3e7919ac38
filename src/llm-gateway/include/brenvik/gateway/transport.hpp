#pragma once
// What the three HTTP transports share: the base-address rule, sending one POST, the status
// check, reading the answer whole or as server-sent events, and the five failure texts, each a
// GatewayError::Provider with the transport's fixed name {f}:
//   "{f} request failed: {}", "{f} stream request failed: {}", "{f} returned {}: {}",
//   "{f} stream read failed: {}", "{f} response decode failed: {}".
// The transports themselves (OpenAiCompatibleHttpTransport, AnthropicHttpTransport,
// GeminiHttpTransport) are declared beside their adapters. All of this runs on the scheduler
// thread of the awaiting call; the client is borrowed for the duration of the task.
//
// Memory follows what is received, within a bound per answer (a transport setting, kMaxAnswerBytes
// unless a test sets another): a whole body above it fails as "{f} response decode failed: error
// reading response body: the body exceeds {bound}", an event of a stream that grows past it
// without ending as "{f} stream read failed: an event exceeds {bound}", each before more of it is
// kept. The body of a non-success answer above the bound counts as unreadable (the empty text).
#include <cstddef>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "brenvik/async/task.hpp"
#include "brenvik/gateway/chat.hpp"
#include "brenvik/http/client.hpp"

namespace brenvik::gateway {

// The most one answer may make a transport hold: a whole body, or one pending stream event.
inline constexpr std::size_t kMaxAnswerBytes = std::size_t{64} << 20;

// `base` with every trailing "/" removed.
std::string without_trailing_slashes(std::string_view base);

// The compact JSON request every transport sends: "content-type: application/json" first, then
// `headers` in order.
http::Request transport_json_request(std::string url, std::vector<http::Header> headers, std::string body);

// POSTs `request`; on a 2xx status yields the whole body (raw bytes, at most `max_bytes`), else
// the transport failure. `name` must outlive the task (the transports pass string literals).
async::Task<std::expected<std::string, GatewayError>> transport_read_whole(http::Client& client, std::string_view name,
                                                                           http::Request request,
                                                                           std::size_t max_bytes = kMaxAnswerBytes);

// The decode failure for a whole answer that is not the expected JSON (`detail` is the reader's
// display text): "{f} response decode failed: error decoding response body: {detail}".
GatewayError transport_decode_failed(std::string_view name, std::string_view detail);

// POSTs `request` and reads the answer as server-sent events: the body is decoded as UTF-8 across
// chunk boundaries (U+FFFD for invalid bytes), split with sse_push, and each payload handed to
// `on_payload` in order as soon as its event is complete; at the end a non-blank leftover is read
// as one last event. An event whose text grows past `max_event_bytes` before its closing line
// feed fails the read. Completes once the body has ended, or with the first failure.
async::Task<std::expected<void, GatewayError>> transport_read_events(
    http::Client& client, std::string_view name, http::Request request,
    std::function<void(std::string_view payload)> on_payload, std::size_t max_event_bytes = kMaxAnswerBytes);

}  // namespace brenvik::gateway
