// The Gemini request body and the model rule.
#include <string>
#include <utility>
#include <variant>

#include "brenvik/gateway/gemini.hpp"
#include "system_text.hpp"

namespace brenvik::gateway {
namespace {

// One-key JSON object, e.g. single("text", "hi") gives {"text":"hi"}.
json::Value single(const char* key, json::Value v) {
  json::Object o;
  o.emplace(key, std::move(v));
  return json::Value(std::move(o));
}

json::Value text_part(const std::string& text) { return single("text", text); }

json::Value content(json::Array parts, const char* role) {
  json::Object o;
  o.emplace("parts", json::Value(std::move(parts)));
  o.emplace("role", role);
  return json::Value(std::move(o));
}

}  // namespace

// A requested name starting with "gemini" is kept as given; anything else, the empty name
// included, gives `default_model`.
std::string gemini_choose_model(std::string_view requested, std::string_view default_model) {
  return std::string(requested.starts_with("gemini") ? requested : default_model);
}

// Percent-encodes every byte outside A-Z, a-z, 0-9 and "-._~", so '/', '?' or ':' in a name cannot
// change the path. For example "a/b" gives "a%2Fb", since 0x2F splits into 2 and F.
std::string gemini_model_path_segment(std::string_view model) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(model.size());
  for (char ch : model) {
    // The unsigned byte keeps the shift in 0..15, so bytes at or above 0x80 also encode as two hex
    // digits.
    auto c = static_cast<unsigned char>(ch);
    bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
                c == '_' || c == '~';
    if (keep) {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

// Text gives {"text":..}, a URL gives fileData with an optional mimeType, and Base64 gives
// inlineData. The block kind (image, audio, file) is not sent; only the source decides the part.
std::optional<json::Value> gemini_part_from_block(const ContentBlock& block) {
  if (const auto* t = std::get_if<ContentBlock::Text>(&block.value)) return text_part(t->text);
  // Every non-text block has a source, so the dereference holds once the text case has returned.
  const MediaSource& source = *block.source();
  if (const auto* u = std::get_if<MediaSource::Url>(&source.value)) {
    json::Object file;
    file.emplace("fileUri", u->url);
    if (u->media_type) file.emplace("mimeType", *u->media_type);
    return single("fileData", json::Value(std::move(file)));
  }
  if (const auto* b = std::get_if<MediaSource::Base64>(&source.value)) {
    json::Object inline_data;
    inline_data.emplace("data", b->data);
    inline_data.emplace("mimeType", b->media_type);
    return single("inlineData", json::Value(std::move(inline_data)));
  }
  return std::nullopt;  // artifacts cannot be sent
}

// System messages are left out here and reach the body only through the joined system text. A tool
// answer becomes a functionResponse in a "user" turn, with its content under "result", a missing
// name sent as "", and `tool_call_id` not sent.
std::optional<json::Value> gemini_content_from_message(const ChatMessage& m) {
  if (m.role == "system") return std::nullopt;
  json::Array parts;
  if (m.role == "tool") {
    json::Object response;
    response.emplace("name", m.name.value_or(std::string()));
    response.emplace("response", single("result", m.content));
    parts.push_back(single("functionResponse", json::Value(std::move(response))));
    return content(std::move(parts), "user");
  }
  // Every role other than "assistant" is sent as "user".
  const char* role = m.role == "assistant" ? "model" : "user";
  // Tool calls take precedence: their message sends its content only when non-empty, and its
  // blocks are not sent.
  if (m.tool_calls) {
    if (!m.content.empty()) parts.push_back(text_part(m.content));
    for (const ToolCall& call : *m.tool_calls) {
      json::Object fc;
      fc.emplace("name", call.name);
      fc.emplace("args", call.arguments);
      parts.push_back(single("functionCall", json::Value(std::move(fc))));
    }
  } else if (m.blocks) {
    // With blocks, the plain `content` is not sent. Blocks with no translation are dropped, which
    // can leave a turn with no parts.
    for (const ContentBlock& b : *m.blocks) {
      if (auto part = gemini_part_from_block(b)) parts.push_back(std::move(*part));
    }
  } else {
    parts.push_back(text_part(m.content));
  }
  return content(std::move(parts), role);
}

json::Array gemini_function_declarations(const std::vector<ToolSpec>& tools) {
  json::Array out;
  out.reserve(tools.size());
  for (const ToolSpec& t : tools) {
    json::Object decl;
    // The description key is left out when absent.
    if (t.description) decl.emplace("description", *t.description);
    decl.emplace("name", t.name);
    decl.emplace("parameters", t.parameters);
    out.push_back(json::Value(std::move(decl)));
  }
  return out;
}

json::Value gemini_request_body(const ChatRequest& request) {
  json::Object body;

  json::Array contents;
  for (const ChatMessage& m : request.messages) {
    if (auto c = gemini_content_from_message(m)) contents.push_back(std::move(*c));
  }
  // "contents" is always present, even as an empty array.
  body.emplace("contents", json::Value(std::move(contents)));

  json::Object config;
  if (request.max_tokens) config.emplace("maxOutputTokens", *request.max_tokens);
  if (request.structured_output) {
    config.emplace("responseMimeType", "application/json");
    config.emplace("responseSchema", request.structured_output->schema);
  }
  // Always a float on the wire (1 as 1.0); the writer turns a non-finite one into null.
  if (request.temperature) config.emplace("temperature", json::Value(*request.temperature));
  // generationConfig is sent only when at least one setting is present.
  if (!config.empty()) body.emplace("generationConfig", json::Value(std::move(config)));

  std::string system_text = joined_system_text(request);
  // An empty joined text adds no systemInstruction.
  if (!system_text.empty()) {
    json::Array parts;
    parts.push_back(text_part(system_text));
    body.emplace("systemInstruction", single("parts", json::Value(std::move(parts))));
  }

  // An empty tools list is treated the same as an absent one: no "tools" key.
  if (request.tools && !request.tools->empty()) {
    json::Array tools;
    tools.push_back(single("functionDeclarations", json::Value(gemini_function_declarations(*request.tools))));
    body.emplace("tools", json::Value(std::move(tools)));
  }
  return json::Value(std::move(body));
}

}  // namespace brenvik::gateway
