// The Gemini answer side: the stream accumulator and the mapping to ChatResponse.
#include <string>
#include <utility>

#include "brenvik/gateway/gemini.hpp"
#include "brenvik/json/reader.hpp"
#include "brenvik/json/writer.hpp"

namespace brenvik::gateway {

namespace {

// "{status}: {message}" of an error object, either part left out (with its colon) when it is
// missing or not a string.
std::string error_text(const json::Value& error) {
  // Joins the two parts with ": ", e.g. {"status":"UNAVAILABLE","message":"overloaded"} gives
  // "UNAVAILABLE: overloaded", one with only a message gives "overloaded", and one with neither
  // string gives "error", so the result is never empty.
  std::string out;
  for (std::string_view key : {"status", "message"}) {
    const json::Value* v = error.find(key);
    if (v == nullptr || !v->is_string()) continue;
    if (!out.empty()) out += ": ";
    out += v->as_string();
  }
  return out.empty() ? std::string("error") : out;
}

}  // namespace

// Folds one event payload into `state` and returns the text to pass on. Bad input never fails
// here: a payload that is not JSON or not an object is skipped, and only an "error" object marks
// the stream as failed.
std::optional<std::string> gemini_stream_chunk(GeminiStreamState& state, std::string_view payload) {
  // Once an error is recorded, every later payload is ignored, so the first error text is the one
  // kept.
  if (state.error) return std::nullopt;
  auto parsed = json::parse(payload);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const json::Value& event = *parsed;

  // The provider gave up mid-stream: the call must fail, not pass off the text so far as a whole
  // answer.
  if (const json::Value* error = event.find("error"); error != nullptr && error->is_object()) {
    state.error = error_text(*error);
    return std::nullopt;
  }

  // Usage first, whatever the candidates hold; a usage that does not read keeps the last one.
  if (const json::Value* usage = event.find("usageMetadata")) {
    // The usage is replaced, not added to, so the last readable usageMetadata of the stream is the
    // one reported.
    if (auto u = read_gemini_usage_metadata(*usage)) state.usage = std::move(*u);
  }

  std::string delta;
  const json::Value* candidates = event.find("candidates");
  // Only the first candidate is read; any others in the event are ignored.
  if (candidates != nullptr && candidates->is_array() && candidates->size() > 0) {
    const json::Value& first = candidates->as_array().front();
    if (const json::Value* reason = first.find("finishReason"); reason != nullptr && reason->is_string()) {
      // Overwritten whenever an event carries one, so the last finish reason seen wins.
      state.finish_reason = reason->as_string();
    }
    const json::Value* content = first.find("content");
    const json::Value* parts = content != nullptr ? content->find("parts") : nullptr;
    if (parts != nullptr && parts->is_array()) {
      // Past the bound nothing more is kept; the text kept so far is still handed on.
      for (const json::Value& part : parts->as_array()) {
        if (const json::Value* text = part.find("text"); text != nullptr && text->is_string()) {
          // A piece joins `delta` only after append accepts it, so the text passed on never
          // exceeds what `state.text` holds. Breaking also drops any later text or calls in this
          // same event.
          if (!state.append(state.text, text->as_string())) break;
          delta += text->as_string();
        }
        if (const json::Value* call = part.find("functionCall")) {
          if (auto c = read_gemini_function_call(*call)) {
            // A call counts its name plus the written length of its args against the same bound as
            // the text. A call that does not read is skipped without counting.
            if (!state.grow(c->name.size() + json::write(c->args).size())) break;
            state.function_calls.push_back(std::move(*c));
          }
        }
      }
    }
  }
  // Events that bring only usage, a finish reason or calls return nothing, so no empty delta is
  // handed on.
  if (delta.empty()) return std::nullopt;
  return delta;
}

// Builds one candidate from the kept text as a single part, then one part per call in arrival
// order. The order of text and calls within the stream is not kept, and `state.error` is not read
// here.
GeminiRawResponse gemini_stream_finish(GeminiStreamState state) {
  GeminiCandidate candidate;
  if (!state.text.empty()) candidate.content.parts.push_back(GeminiPart{std::move(state.text), std::nullopt, std::nullopt});
  for (GeminiFunctionCall& call : state.function_calls) {
    candidate.content.parts.push_back(GeminiPart{std::nullopt, std::move(call), std::nullopt});
  }
  candidate.finish_reason = std::move(state.finish_reason);
  GeminiRawResponse raw;
  raw.candidates.push_back(std::move(candidate));
  raw.usage_metadata = std::move(state.usage);
  return raw;
}

// Only the first candidate is mapped; with none, the answer has empty content, no calls and no
// finish reason.
ChatResponse gemini_response_to_chat(Provider provider, std::string model, GeminiRawResponse raw) {
  ChatResponse out;
  std::vector<ToolCall> calls;
  std::vector<ContentBlock> media;
  std::optional<std::string> finish_reason;
  if (!raw.candidates.empty()) {
    GeminiCandidate& candidate = raw.candidates.front();
    finish_reason = std::move(candidate.finish_reason);
    // `index` counts every part, not only calls, so parts [text, call "f"] give the id "call_1_f".
    std::size_t index = 0;
    for (GeminiPart& part : candidate.content.parts) {
      if (part.text) out.content += *part.text;
      if (part.function_call) {
        GeminiFunctionCall& call = *part.function_call;
        std::string id = "call_" + std::to_string(index) + "_" + call.name;
        // A null args becomes an empty object; any other value is passed on as it is.
        json::Value args = call.args.is_null() ? json::Value::object() : std::move(call.args);
        calls.push_back(ToolCall{std::move(id), std::move(call.name), std::move(args)});
      }
      if (part.inline_data) {
        GeminiInlineData& data = *part.inline_data;
        std::string_view mime = data.mime_type;
        // The media type is copied into the source, so `mime` still views live text for the prefix
        // checks.
        MediaSource source{MediaSource::Base64{data.mime_type, std::move(data.data)}};
        // The prefix picks the block kind: "image/png" gives Image, "audio/wav" gives Audio, and
        // anything else, an empty type included, gives File.
        if (mime.starts_with("image/")) {
          media.push_back(ContentBlock{ContentBlock::Image{std::move(source)}});
        } else if (mime.starts_with("audio/")) {
          media.push_back(ContentBlock{ContentBlock::Audio{std::move(source)}});
        } else {
          media.push_back(ContentBlock{ContentBlock::File{std::move(source)}});
        }
      }
      ++index;
    }
  }
  out.model = std::move(model);
  // Any tool call replaces the provider's finish reason with "tool_use".
  if (!calls.empty()) {
    out.tool_calls = std::move(calls);
    out.finish_reason = "tool_use";
  } else {
    out.finish_reason = std::move(finish_reason);
  }
  if (!media.empty()) out.media = std::move(media);
  if (raw.usage_metadata) {
    // Missing counts become 0, while the cache read count stays absent when not reported; the
    // cache write count is never set here.
    out.usage.prompt_tokens = raw.usage_metadata->prompt_token_count.value_or(0);
    out.usage.completion_tokens = raw.usage_metadata->candidates_token_count.value_or(0);
    out.usage.cache_read_tokens = raw.usage_metadata->cached_content_token_count;
  }
  out.provider = provider;
  return out;
}

}  // namespace brenvik::gateway
