// The chat-completions HTTP transport: one POST per call, the answer decoded whole or read as
// an event stream folded into the accumulator.
#include <functional>
#include <string>
#include <utility>

#include "brenvik/gateway/openai_compatible.hpp"
#include "brenvik/gateway/transport.hpp"
#include "brenvik/json/reader.hpp"
#include "brenvik/json/writer.hpp"

namespace brenvik::gateway {
namespace {

// The transport's name, handed to every transport_generate and transport_stream call.
constexpr std::string_view kName = "openai-compatible";
using Answer = std::expected<json::Value, GatewayError>;

}  // namespace

OpenAiCompatibleHttpTransport::OpenAiCompatibleHttpTransport(std::string base_url, std::optional<std::string> api_key,
                                                             http::ClientOptions client_options,
                                                             std::size_t max_answer_bytes)
    : endpoint_(without_trailing_slashes(base_url) + "/chat/completions"),
      api_key_(std::move(api_key)),
      max_answer_bytes_(max_answer_bytes),
      client_(std::move(client_options)) {}

// An authorization header is sent only for a key that is present and non-empty; the body is
// written to text afresh on each request.
http::Request OpenAiCompatibleHttpTransport::build_request(const json::Value& body) const {
  std::vector<http::Header> headers;
  if (api_key_ && !api_key_->empty()) headers.push_back(http::Header{"authorization", "Bearer " + *api_key_});
  return transport_json_request(endpoint_, std::move(headers), json::write(body));
}

// transport_generate sends the request with the max_answer_bytes_ bound, then parses the whole
// answer text with json::parse.
async::Task<Answer> OpenAiCompatibleHttpTransport::generate(json::Value body) {
  return transport_generate(client_, kName, build_request(body), max_answer_bytes_,
                            [](std::string_view text) { return json::parse(text); });
}

// Streaming: each chunk goes through openai_stream_chunk into an OpenAiStreamAccumulator,
// openai_stream_finish ends it, and on_delta receives the deltas.
async::Task<Answer> OpenAiCompatibleHttpTransport::stream_generate(json::Value body, const DeltaCallback& on_delta) {
  return transport_stream<OpenAiStreamAccumulator>(client_, kName, build_request(body), max_answer_bytes_,
      &openai_stream_chunk, &openai_stream_finish, on_delta);
}

}  // namespace brenvik::gateway
