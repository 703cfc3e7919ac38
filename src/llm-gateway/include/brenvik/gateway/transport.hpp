#pragma once
// What the three HTTP transports share: the base-address rule, sending one POST, the status
// check, reading the answer whole or as server-sent events, and the five failure texts, each a
// GatewayError::Provider with the transport's fixed name {f}:
//   "{f} request failed: {}", "{f} stream request failed: {}", "{f} returned {}: {}",
//   "{f} stream read failed: {}", "{f} response decode failed: {}".
// Every failure text is redacted (redaction.hpp) with the secrets of the request's credential
// headers before it leaves a transport: a server may echo what it was sent.
// The transports themselves (OpenAiCompatibleHttpTransport, AnthropicHttpTransport,
// GeminiHttpTransport) are declared beside their adapters. All of this runs on the scheduler
// thread of the awaiting call; the client is borrowed for the duration of the task.
//
// Memory follows what is received, within a bound per answer (a transport setting, kMaxAnswerBytes
// unless a test sets another): a whole body above it fails as "{f} response decode failed: error
// reading response body: the body exceeds {bound}", an event of a stream that grows past it
// without ending as "{f} stream read failed: an event exceeds {bound}", and a streamed answer whose
// accumulated parts would pass it as "{f} stream read failed: the answer exceeds {bound}", each
// before more of it is kept. The body of a non-success answer above the bound counts as
// unreadable (the empty text).
#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "brenvik/async/task.hpp"
#include "brenvik/gateway/chat.hpp"
#include "brenvik/gateway/redaction.hpp"
#include "brenvik/http/client.hpp"

namespace brenvik::gateway {

// The most one answer may make a transport hold: a whole body, one pending stream event, or what
// a stream accumulator keeps.
inline constexpr std::size_t kMaxAnswerBytes = std::size_t{64} << 20;

// What every stream accumulator shares: the bound on the bytes it keeps, and the reason its read
// must fail. Once `error` is set the accumulator takes nothing more.
struct StreamKeep {
  std::size_t max_bytes = kMaxAnswerBytes;
  std::size_t kept = 0;
  // Set: the call fails with "{f} stream read failed: {error}".
  std::optional<std::string> error;

  // Counts a kept text growing from `old_size` to `new_size` bytes; false, with `error` set to
  // "the answer exceeds {bound}", when the total would pass the bound (nothing is then counted).
  bool resize(std::size_t old_size, std::size_t new_size);
  bool grow(std::size_t more) { return resize(0, more); }
  // Appends `piece` to `into` when it fits under the bound.
  bool append(std::string& into, std::string_view piece);
};

// `base` with every trailing "/" removed.
std::string without_trailing_slashes(std::string_view base);

// The compact JSON request every transport sends: "content-type: application/json" first, then
// `headers` in order.
http::Request transport_json_request(std::string url, std::vector<http::Header> headers, std::string body);

// POSTs `request`; on a 2xx status yields the whole body (raw bytes, at most `max_bytes`), else
// the transport failure, redacted with `secrets`: transport_secrets(request), made by the caller
// before the request moves in, since the caller needs them for its own failures too. `name` must
// outlive the task (the transports pass string literals); `secrets` is borrowed until it ends.
async::Task<std::expected<std::string, GatewayError>> transport_read_whole(http::Client& client, std::string_view name,
                                                                           http::Request request,
                                                                           const std::vector<std::string>& secrets,
                                                                           std::size_t max_bytes = kMaxAnswerBytes);

// The decode failure for a whole answer that is not the expected JSON (`detail` is the reader's
// display text): "{f} response decode failed: error decoding response body: {detail}".
GatewayError transport_decode_failed(std::string_view name, std::string_view detail);

// POSTs `request` and reads the answer as server-sent events: the body is decoded as UTF-8 across
// chunk boundaries (U+FFFD for invalid bytes), split with sse_push, and each payload handed to
// `on_payload` in order as soon as its event is complete; at the end a non-blank leftover is read
// as one last event. An event whose text grows past `max_event_bytes` before its closing line
// feed fails the read. Completes once the body has ended, once `on_payload` returned false (the
// rest is neither read nor handed on), or with the first failure, redacted with `secrets` as for
// transport_read_whole.
async::Task<std::expected<void, GatewayError>> transport_read_events(
    http::Client& client, std::string_view name, http::Request request, const std::vector<std::string>& secrets,
    std::function<bool(std::string_view payload)> on_payload, std::size_t max_event_bytes = kMaxAnswerBytes);

// A whole answer: POSTs `request`, reads the body within `max_bytes` and gives it to `decode`
// (text -> std::expected<T, E> where E has display()); a decode failure becomes
// transport_decode_failed. `decode` is kept by value in the task.
template <class Decode>
auto transport_generate(http::Client& client, std::string_view name, http::Request request, std::size_t max_bytes,
                        Decode decode)
    -> async::Task<std::expected<typename std::invoke_result_t<Decode&, std::string_view>::value_type, GatewayError>> {
  const std::vector<std::string> secrets = transport_secrets(request);
  auto text = co_await transport_read_whole(client, name, std::move(request), secrets, max_bytes);
  if (!text) co_return std::unexpected(std::move(text.error()));
  auto answer = decode(std::string_view(*text));
  if (!answer) co_return std::unexpected(transport_redacted(transport_decode_failed(name, answer.error().display()), secrets));
  co_return std::move(*answer);
}

// A streamed answer: POSTs `request` and folds each payload into a fresh `State` (a StreamKeep
// whose bound is `max_bytes`, for events and accumulator alike) with `fold(state, payload)`,
// which yields the piece to hand to `on_delta`, if any. The first `state.error` ends the read and
// fails the call; otherwise the answer is `finish(std::move(state))`. `on_delta` is borrowed
// until the task ends.
template <class State, class Fold, class Finish>
auto transport_stream(http::Client& client, std::string_view name, http::Request request, std::size_t max_bytes,
                      Fold fold, Finish finish, const std::function<void(std::string_view)>& on_delta)
    -> async::Task<std::expected<std::invoke_result_t<Finish&, State&&>, GatewayError>> {
  static_assert(std::is_base_of_v<StreamKeep, State>);
  State state;
  state.max_bytes = max_bytes;
  const std::vector<std::string> secrets = transport_secrets(request);
  std::function<bool(std::string_view)> on_payload = [&](std::string_view payload) {
    if (state.error) return false;
    if (auto delta = fold(state, payload)) on_delta(*delta);
    return !state.error;
  };
  auto done = co_await transport_read_events(client, name, std::move(request), secrets, std::move(on_payload), max_bytes);
  if (!done) co_return std::unexpected(std::move(done.error()));  // what was accumulated is dropped
  // An in-band error or an answer past the bound is a failed read, not a short answer.
  if (state.error) {
    std::string m(name);
    m += " stream read failed: ";
    m += *state.error;
    co_return std::unexpected(transport_redacted(GatewayError::provider(std::move(m)), secrets));
  }
  co_return finish(std::move(state));
}

}  // namespace brenvik::gateway
