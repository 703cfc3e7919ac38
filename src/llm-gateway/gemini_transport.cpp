// The generate-content HTTP transport: one POST per call, the answer read whole into the record
// or folded from its event stream.
#include "brenvik/gateway/gemini.hpp"
#include "brenvik/gateway/transport.hpp"
#include "brenvik/json/writer.hpp"

namespace brenvik::gateway {

namespace {
constexpr std::string_view kName = "gemini";
}

GeminiHttpTransport::GeminiHttpTransport(std::string api_key, std::string base_url, http::ClientOptions client_options, std::size_t max_answer_bytes)
    : api_key_(std::move(api_key)), base_url_(std::move(base_url)),
      max_answer_bytes_(max_answer_bytes),
      client_(std::move(client_options)) {}

http::Request GeminiHttpTransport::build_request(std::string_view model, const json::Value& body, bool stream) const {
  // Trailing slashes are stripped so "B/" and "B" give the same URL. A streaming call to model "m"
  // gives "B/models/m:streamGenerateContent?alt=sse".
  std::string url = without_trailing_slashes(base_url_);
  url += "/models/";
  url += gemini_model_path_segment(model);
  url += stream ? ":streamGenerateContent?alt=sse" : ":generateContent";
  std::vector<http::Header> headers;
  // The key travels in a header, not in the query string.
  headers.push_back(http::Header{"x-goog-api-key", api_key_});
  http::Request r;
  r.url = std::move(url);
  r.headers = std::move(headers);
  r.headers.push_back(http::Header{"content-type", "application/json"});
  r.body = json::write(body);
  return r;
}

async::Task<std::expected<GeminiRawResponse, GatewayError>> GeminiHttpTransport::generate(std::string model,
                                                                                          json::Value body) {
  // The whole body, limited by `max_answer_bytes_`, is read through read_gemini_raw_response, so
  // it gets the depth check.
  return transport_generate(client_, kName, build_request(model, body, false), max_answer_bytes_,
                            [](std::string_view text) { return read_gemini_raw_response(text); });
}

async::Task<std::expected<GeminiRawResponse, GatewayError>> GeminiHttpTransport::stream_generate(
    std::string model, json::Value body, const DeltaCallback& on_delta) {
  // Each event payload goes to gemini_stream_chunk, which folds it into one GeminiStreamState, and
  // gemini_stream_finish turns the final state into the raw answer.
  return transport_stream<GeminiStreamState>(client_, kName, build_request(model, body, true), max_answer_bytes_,
      &gemini_stream_chunk, &gemini_stream_finish, on_delta);
}

}  // namespace brenvik::gateway
