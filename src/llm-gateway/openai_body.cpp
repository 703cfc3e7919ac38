// The chat-completions request body built from a provider-neutral ChatRequest.
#include <cmath>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "brenvik/gateway/openai_compatible.hpp"
#include "brenvik/json/writer.hpp"

namespace brenvik::gateway {
namespace {

// The 13 reserved bytes are "data:" (5) plus ";base64," (8). For example, "image/png" with data
// "AAA" gives "data:image/png;base64,AAA".
std::string data_url(const MediaSource::Base64& b) {
  std::string url;
  url.reserve(b.media_type.size() + b.data.size() + 13);
  url += "data:";
  url += b.media_type;
  url += ";base64,";
  url += b.data;
  return url;
}

// "audio/wav" -> "wav"; a media type without "/" is taken whole.
std::string audio_format(const std::string& media_type) {
  // rfind takes the last slash, so "audio/x/wav" gives "wav".
  auto slash = media_type.rfind('/');
  return slash == std::string::npos ? media_type : media_type.substr(slash + 1);
}

// {"type": type, type: inner}
json::Value part(std::string_view type, json::Object inner) {
  json::Object o;
  o.emplace("type", json::Value(type));
  // The type names both the "type" value and the key of the inner object: part("file", {...})
  // gives {"type":"file","file":{...}}.
  o.emplace(std::string(type), json::Value(std::move(inner)));
  return json::Value(std::move(o));
}

// An image or file part: {"type": type, type: {key: address}}, the address being the source's
// URL or a data URL of its bytes; nothing for an artifact.
std::optional<json::Value> media_part(const MediaSource& source, std::string_view type, std::string_view key) {
  std::string address;
  if (const auto* u = std::get_if<MediaSource::Url>(&source.value)) {
    address = u->url;
  } else if (const auto* b = std::get_if<MediaSource::Base64>(&source.value)) {
    address = data_url(*b);
  } else {
    return std::nullopt;
  }
  json::Object inner;
  inner.emplace(std::string(key), json::Value(std::move(address)));
  return part(type, std::move(inner));
}

// The arguments are sent as serialized JSON text in a string, which is the reverse of the parse in
// openai_response_to_chat.
json::Value tool_call_value(const ToolCall& call) {
  json::Object function;
  function.emplace("name", json::Value(call.name));
  function.emplace("arguments", json::Value(json::write(call.arguments)));
  json::Object o;
  o.emplace("id", json::Value(call.id));
  o.emplace("type", json::Value("function"));
  o.emplace("function", json::Value(std::move(function)));
  return json::Value(std::move(o));
}

// Blocks take precedence over the plain content text. Blocks with no chat-completions form are
// dropped, so "content" may be an empty array. tool_calls is written whenever it is set, even when
// the list is empty.
json::Value message_value(const ChatMessage& m) {
  json::Object o;
  o.emplace("role", json::Value(m.role));
  if (m.blocks) {
    json::Array parts;
    parts.reserve(m.blocks->size());
    for (const ContentBlock& b : *m.blocks) {
      if (auto p = openai_content_part(b)) parts.push_back(std::move(*p));
    }
    o.emplace("content", json::Value(std::move(parts)));
  } else {
    o.emplace("content", json::Value(m.content));
  }
  if (m.tool_calls) {
    json::Array calls;
    calls.reserve(m.tool_calls->size());
    for (const ToolCall& c : *m.tool_calls) calls.push_back(tool_call_value(c));
    o.emplace("tool_calls", json::Value(std::move(calls)));
  }
  if (m.tool_call_id) o.emplace("tool_call_id", json::Value(*m.tool_call_id));
  return json::Value(std::move(o));
}

}  // namespace

// Empty names and names meant for other back ends fall back to the default. A name with "/" is
// kept even when it names another vendor, so "anthropic/claude-x" passes while "claude-x" becomes
// the default. "mock", "mock-model" and "react-agent" are replaced too; any other name is sent as
// given.
std::string openai_choose_model(std::string_view requested, std::string_view default_model) {
  if (requested.empty()) return std::string(default_model);
  if (requested.find('/') != std::string_view::npos) return std::string(requested);
  if (requested.starts_with("claude-")) return std::string(default_model);
  if (requested == "mock" || requested == "mock-model" || requested == "react-agent") return std::string(default_model);
  return std::string(requested);
}

// Text maps to a text part, images and files to URL or data-URL parts, and audio to input_audio. A
// block with no form yields nothing and is dropped by message_value.
std::optional<json::Value> openai_content_part(const ContentBlock& block) {
  struct Visitor {
    std::optional<json::Value> operator()(const ContentBlock::Text& t) const {
      json::Object o;
      o.emplace("type", json::Value("text"));
      o.emplace("text", json::Value(t.text));
      return json::Value(std::move(o));
    }
    std::optional<json::Value> operator()(const ContentBlock::Image& i) const {
      return media_part(i.source, "image_url", "url");
    }
    std::optional<json::Value> operator()(const ContentBlock::Audio& a) const {
      // Audio input needs the bytes themselves, so only a base64 source produces a part.
      const auto* b = std::get_if<MediaSource::Base64>(&a.source.value);
      if (!b) return std::nullopt;  // neither URLs nor artifacts can be sent as audio input
      json::Object inner;
      inner.emplace("data", json::Value(b->data));
      inner.emplace("format", json::Value(audio_format(b->media_type)));
      return part("input_audio", std::move(inner));
    }
    std::optional<json::Value> operator()(const ContentBlock::File& f) const {
      return media_part(f.source, "file", "file_data");
    }
  };
  return std::visit(Visitor{}, block.value);
}

// The one extra reserved slot is for the system message, which goes first and is added only when
// the system text is non-empty.
json::Value openai_request_body(const ChatRequest& request, std::string_view default_model) {
  json::Object body;
  body.emplace("model", json::Value(openai_choose_model(request.model, default_model)));

  json::Array messages;
  messages.reserve(request.messages.size() + 1);
  if (request.system && !request.system->empty()) {
    json::Object sys;
    sys.emplace("role", json::Value("system"));
    sys.emplace("content", json::Value(*request.system));
    messages.emplace_back(std::move(sys));
  }
  for (const ChatMessage& m : request.messages) messages.push_back(message_value(m));
  body.emplace("messages", json::Value(std::move(messages)));

  // An empty tool list is treated like none: "tools" is omitted rather than sent as [].
  if (request.tools && !request.tools->empty()) {
    json::Array tools;
    tools.reserve(request.tools->size());
    for (const ToolSpec& t : *request.tools) {
      json::Object function;
      function.emplace("name", json::Value(t.name));
      if (t.description) function.emplace("description", json::Value(*t.description));
      // The parameter schema is copied as given, without checks.
      function.emplace("parameters", t.parameters);
      json::Object o;
      o.emplace("type", json::Value("function"));
      o.emplace("function", json::Value(std::move(function)));
      tools.emplace_back(std::move(o));
    }
    body.emplace("tools", json::Value(std::move(tools)));
  }
  if (request.temperature) {
    double t = *request.temperature;
    // JSON has no NaN or infinity, so a non-finite temperature is written as null.
    body.emplace("temperature", std::isfinite(t) ? json::Value(t) : json::Value(nullptr));
  }
  if (request.max_tokens) body.emplace("max_tokens", json::Value(*request.max_tokens));
  // Structured output becomes a response_format of type json_schema that carries the spec's name,
  // schema and strict flag.
  if (request.structured_output) {
    const StructuredOutputSpec& s = *request.structured_output;
    json::Object schema;
    schema.emplace("name", json::Value(s.name));
    schema.emplace("schema", s.schema);
    schema.emplace("strict", json::Value(s.strict));
    json::Object format;
    format.emplace("type", json::Value("json_schema"));
    format.emplace("json_schema", json::Value(std::move(schema)));
    body.emplace("response_format", json::Value(std::move(format)));
  }
  return json::Value(std::move(body));
}

}  // namespace brenvik::gateway
