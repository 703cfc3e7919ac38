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
  return transport_generate(client_, kName, build_request(body, false), max_answer_bytes_,
                            [](std::string_view text) { return read_anthropic_raw_response(text); });
}

async::Task<std::expected<AnthropicRawResponse, GatewayError>> AnthropicHttpTransport::stream_generate(
    AnthropicRequest body, const DeltaCallback& on_delta) {
  return transport_stream<AnthropicStreamState>(client_, kName, build_request(body, true), max_answer_bytes_,
      &anthropic_stream_event, &anthropic_stream_finish, on_delta);
}

}  // namespace brenvik::gateway
