// The messages HTTP transport: one POST per call, the answer read whole into the record or
// folded from its event stream.
#include "brenvik/gateway/anthropic.hpp"
#include "brenvik/gateway/transport.hpp"
#include "brenvik/json/writer.hpp"

namespace brenvik::gateway {

namespace {
constexpr std::string_view kName = "anthropic";
}

AnthropicHttpTransport::AnthropicHttpTransport(std::string api_key, std::string base_url,
                                               http::ClientOptions client_options, std::size_t max_answer_bytes)
    : api_key_(std::move(api_key)), base_url_(std::move(base_url)),
      max_answer_bytes_(max_answer_bytes),
      client_(std::move(client_options)) {}

http::Request AnthropicHttpTransport::build_request(const AnthropicRequest& body, bool stream) const {
  json::Value v = anthropic_body_to_json(body);
  if (stream) v.set("stream", json::Value(true));
  // The base address is used as given (no slash trimming for this provider); the headers go out
  // in the provider's order, content-type last.
  std::vector<http::Header> headers;
  headers.push_back(http::Header{"x-api-key", api_key_});
  headers.push_back(http::Header{"anthropic-version", std::string(kAnthropicVersion)});
  http::Request r;
  r.url = base_url_ + "/v1/messages";
  r.headers = std::move(headers);
  r.headers.push_back(http::Header{"content-type", "application/json"});
  r.body = json::write(v);
  return r;
}

async::Task<std::expected<AnthropicRawResponse, GatewayError>> AnthropicHttpTransport::generate(AnthropicRequest body) {
  http::Request request = build_request(body, false);
  auto text = co_await transport_read_whole(client_, kName, std::move(request), max_answer_bytes_);
  if (!text) co_return std::unexpected(std::move(text.error()));
  auto answer = read_anthropic_raw_response(*text);
  if (!answer) co_return std::unexpected(transport_decode_failed(kName, answer.error().display()));
  co_return std::move(*answer);
}

async::Task<std::expected<AnthropicRawResponse, GatewayError>> AnthropicHttpTransport::stream_generate(
    AnthropicRequest body, const DeltaCallback& on_delta) {
  http::Request request = build_request(body, true);
  AnthropicStreamState state;
  std::function<void(std::string_view)> handler = [&](std::string_view payload) {
    if (state.error) return;  // the provider gave up: nothing after its error event counts
    if (auto delta = anthropic_stream_event(state, payload)) on_delta(*delta);
  };
  auto done = co_await transport_read_events(client_, kName, std::move(request), std::move(handler), max_answer_bytes_);
  if (!done) co_return std::unexpected(std::move(done.error()));
  // An in-band error event is a failed read, not a short answer.
  if (state.error) co_return std::unexpected(GatewayError::provider("anthropic stream read failed: " + *state.error));
  co_return anthropic_stream_finish(std::move(state));
}

}  // namespace brenvik::gateway
