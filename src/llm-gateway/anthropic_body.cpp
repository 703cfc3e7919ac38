// The Anthropic request body: ChatRequest to AnthropicRequest, and its JSON form.
#include <string>
#include <utility>
#include <variant>

#include "brenvik/gateway/anthropic.hpp"
#include "system_text.hpp"

namespace brenvik::gateway {
namespace {

// Builds a JSON object from key/value pairs. Each value is copied in, because the pairs are read
// through a const reference.
json::Value obj(std::initializer_list<std::pair<const char*, json::Value>> members) {
  json::Object o;
  for (const auto& [k, v] : members) o.emplace(k, v);
  return json::Value(std::move(o));
}

json::Value text_block(const std::string& text) { return obj({{"type", "text"}, {"text", text}}); }

// Only base64 and URL sources have an Anthropic form. Any other source yields nothing, and
// translate_block then drops the block.
std::optional<json::Value> translate_source(const MediaSource& source) {
  if (const auto* b = std::get_if<MediaSource::Base64>(&source.value)) {
    return obj({{"type", "base64"}, {"media_type", b->media_type}, {"data", b->data}});
  }
  if (const auto* u = std::get_if<MediaSource::Url>(&source.value)) {
    return obj({{"type", "url"}, {"url", u->url}});
  }
  return std::nullopt;  // artifacts cannot be sent
}

std::optional<json::Value> translate_block(const ContentBlock& block) {
  if (const auto* t = std::get_if<ContentBlock::Text>(&block.value)) return text_block(t->text);
  const char* type = nullptr;
  if (std::holds_alternative<ContentBlock::Image>(block.value)) type = "image";
  if (std::holds_alternative<ContentBlock::File>(block.value)) type = "document";
  if (type == nullptr) return std::nullopt;  // audio has no Anthropic form
  // `source()` is non-null here, because Image and File both carry a source.
  auto source = translate_source(*block.source());
  if (!source) return std::nullopt;
  return obj({{"type", type}, {"source", std::move(*source)}});
}

// Tool calls take precedence over blocks, and blocks over plain content. With tool calls,
// non-empty content becomes a leading text block. Blocks that cannot be sent are skipped, so the
// array may end up empty.
json::Value message_content(const ChatMessage& m) {
  if (m.tool_calls) {
    json::Array out;
    if (!m.content.empty()) out.push_back(text_block(m.content));
    for (const ToolCall& call : *m.tool_calls) {
      out.push_back(obj({{"type", "tool_use"}, {"id", call.id}, {"name", call.name}, {"input", call.arguments}}));
    }
    return json::Value(std::move(out));
  }
  if (m.blocks) {
    json::Array out;
    for (const ContentBlock& b : *m.blocks) {
      if (auto v = translate_block(b)) out.push_back(std::move(*v));
    }
    return json::Value(std::move(out));
  }
  return json::Value(m.content);
}

AnthropicMessage translate_message(const ChatMessage& m) {
  // A tool result is sent as a user message holding one tool_result block. A missing call id
  // becomes an empty string.
  if (m.role == "tool") {
    json::Array blocks;
    blocks.push_back(obj({{"type", "tool_result"},
                          {"tool_use_id", m.tool_call_id.value_or(std::string())},
                          {"content", m.content}}));
    return {AnthropicRole::User, json::Value(std::move(blocks))};
  }
  // Every role other than "assistant", including unknown ones, is sent as the user role.
  AnthropicRole role = m.role == "assistant" ? AnthropicRole::Assistant : AnthropicRole::User;
  return {role, message_content(m)};
}

json::Value ephemeral() { return obj({{"type", "ephemeral"}}); }

}  // namespace

AnthropicRequest anthropic_request_body(std::string_view default_model, const ChatRequest& request) {
  AnthropicRequest body;

  // System messages are joined into one block marked as a cache breakpoint. The loop below leaves
  // them out of the message list.
  std::string system_text = joined_system_text(request);
  if (!system_text.empty()) {
    body.system = std::vector<AnthropicSystemBlock>{{std::move(system_text), true}};
  }

  for (const ChatMessage& m : request.messages) {
    if (m.role != "system") body.messages.push_back(translate_message(m));
  }

  std::vector<AnthropicTool> tools;
  if (request.tools && !request.tools->empty()) {
    for (const ToolSpec& spec : *request.tools) {
      tools.push_back({spec.name, spec.description, spec.parameters, false});
    }
    // Only the last caller tool is marked. The structured-output tool is marked only when it is
    // the sole tool, so there is always exactly one breakpoint.
    tools.back().cache_breakpoint = true;
  }
  if (request.structured_output) {
    const StructuredOutputSpec& spec = *request.structured_output;
    bool only = tools.empty();
    tools.push_back({spec.name, std::string(kAnthropicStructuredToolDescription), spec.schema, only});
    // Forces the model to call the schema tool, so the structured answer arrives as that tool's
    // input.
    body.tool_choice = obj({{"type", "tool"}, {"name", spec.name}});
  }
  if (!tools.empty()) body.tools = std::move(tools);

  // Only names that start with "claude-" are kept. For example, "gpt-4o" falls back to the default
  // model.
  body.model = request.model.starts_with("claude-") ? request.model : std::string(default_model);
  body.max_tokens = request.max_tokens.value_or(kAnthropicDefaultMaxTokens);
  return body;
}

json::Value anthropic_body_to_json(const AnthropicRequest& body) {
  json::Object out;
  out.emplace("model", body.model);
  out.emplace("max_tokens", body.max_tokens);
  json::Array messages;
  for (const AnthropicMessage& m : body.messages) {
    messages.push_back(obj({{"role", m.role == AnthropicRole::User ? "user" : "assistant"}, {"content", m.content}}));
  }
  out.emplace("messages", json::Value(std::move(messages)));
  if (body.system) {
    json::Array blocks;
    for (const AnthropicSystemBlock& b : *body.system) {
      json::Value block = obj({{"type", "text"}, {"text", b.text}});
      if (b.cache_breakpoint) block.set("cache_control", ephemeral());
      blocks.push_back(std::move(block));
    }
    out.emplace("system", json::Value(std::move(blocks)));
  }
  if (body.tools) {
    json::Array tools;
    for (const AnthropicTool& t : *body.tools) {
      // The schema always says it is an object unless the tool's own schema says otherwise.
      json::Value schema = obj({{"type", "object"}});
      if (t.input_schema.is_object()) {
        // The tool's own members are copied over the default, so its "type" replaces "object". A
        // schema that is not an object is ignored and only {"type":"object"} is sent.
        for (const auto& [k, v] : t.input_schema.as_object()) schema.set(k, v);
      }
      json::Value tool = obj({{"name", t.name}, {"input_schema", std::move(schema)}});
      if (t.description) tool.set("description", *t.description);
      if (t.cache_breakpoint) tool.set("cache_control", ephemeral());
      tools.push_back(std::move(tool));
    }
    out.emplace("tools", json::Value(std::move(tools)));
  }
  if (body.tool_choice) out.emplace("tool_choice", *body.tool_choice);
  return json::Value(std::move(out));
}

}  // namespace brenvik::gateway
