// promptBuilder, answerBuilder and chatMessageBuilder: texts for a model or a user, assembled
// from templates and channel values. They share one "{{ name }}" placeholder renderer.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brenvik/components/builders.hpp"
#include "brenvik/components/helpers.hpp"
#include "brenvik/components/params.hpp"
#include "brenvik/digest/sha256.hpp"
#include "brenvik/text/unicode.hpp"
#include "family.hpp"

namespace brenvik::components {

// Copies the template, replacing each {{ name }} with the text of the lookup entry of that trimmed
// name. A name not in lookup renders as nothing, and non-string values go through value_as_text.
// Substituted text is not rescanned, so a value containing {{ stays literal. Example: "Hi {{ user
// }}!" with user = "Ann" gives "Hi Ann!".
std::string render_template(std::string_view tmpl, const json::Object& lookup) {
  std::string out;
  out.reserve(tmpl.size());
  std::size_t pos = 0;
  while (pos < tmpl.size()) {
    if (tmpl.compare(pos, 2, "{{") == 0) {
      std::size_t close = tmpl.find("}}", pos + 2);
      if (close != std::string_view::npos) {
        // The name runs up to the first closing pair, so "{{a{{b}}" looks up "a{{b".
        std::string_view name = text::trim(tmpl.substr(pos + 2, close - pos - 2));
        if (auto it = lookup.find(name); it != lookup.end()) out += value_as_text(it->second);
        pos = close + 2;
        continue;
      }
      // No closer anywhere after this point: the rest is plain text.
      out.append(tmpl.substr(pos));
      break;
    }
    out.push_back(tmpl[pos]);
    ++pos;
  }
  return out;
}

namespace {

constexpr std::string_view kPromptBuilder = "promptBuilder";
constexpr std::string_view kAnswerBuilder = "answerBuilder";
constexpr std::string_view kChatMessageBuilder = "chatMessageBuilder";

// ---- promptBuilder ---------------------------------------------------------------------

struct CapsuleConfig {
  std::string into;
  std::string chunks_from;
  std::string query_from;
  std::vector<std::string> discarded_from;
};

struct PromptBuilder {
  std::string tmpl;
  std::string into;
  // Set only when params carry a non-null capsule. run then also writes a record describing how
  // the prompt was built.
  std::optional<CapsuleConfig> capsule;

  // Renders the template against every channel and writes the text to into. With a capsule, the
  // record holds each chunk's id and provenance, the chunk ids in order, the discarded items, and
  // SHA-256 hex digests of the query text and of the rendered prompt.
  runtime::Channels run(const runtime::Channels& channels) const {
    std::string rendered = render_template(tmpl, channels);
    std::string rendered_hash = capsule ? digest::sha256_hex(rendered) : std::string();
    runtime::Channels writes = channel_update(into, json::Value(std::move(rendered)));
    if (!capsule) return writes;

    json::Array chunks;
    json::Array order;
    for (const json::Value& chunk : channel_list(channels, capsule->chunks_from)) {
      const json::Value* id = chunk.find("id");
      const json::Value* provenance = chunk.find("provenance");
      // A chunk without an id contributes null both to order and to its entry, and missing
      // provenance becomes an empty array.
      json::Value id_value = id ? *id : json::Value();
      order.push_back(id_value);
      json::Object entry;
      entry.emplace("id", std::move(id_value));
      entry.emplace("provenance", provenance ? *provenance : json::Value::array());
      chunks.emplace_back(std::move(entry));
    }
    json::Array discarded;
    for (const std::string& name : capsule->discarded_from) {
      // channel_list hands back a copy, so moving items out leaves the input channels intact.
      // Items are concatenated in discardedFrom order.
      for (json::Value& item : channel_list(channels, name)) discarded.push_back(std::move(item));
    }
    // An absent query channel reads as empty text, so queryHash is then the digest of the empty
    // string.
    std::string query = value_as_text(channel_value(channels, capsule->query_from));

    json::Object record;
    record.emplace("chunks", std::move(chunks));
    record.emplace("discarded", std::move(discarded));
    record.emplace("order", std::move(order));
    record.emplace("queryHash", digest::sha256_hex(query));
    record.emplace("renderedHash", std::move(rendered_hash));
    // A capsule sharing the prompt's channel replaces the prompt.
    writes.insert_or_assign(capsule->into, json::Value(std::move(record)));
    return writes;
  }
};

// An absent or null capsule builds without one. Otherwise into, chunksFrom and queryFrom are
// required, and discardedFrom defaults to an empty list.
BuildResult build_prompt_builder(const json::Value& params) {
  COMPONENT_READ(tmpl, param_required_str(kPromptBuilder, params, "template"));
  COMPONENT_READ(into, param_required_str(kPromptBuilder, params, "into"));

  PromptBuilder settings{std::move(tmpl), std::move(into), std::nullopt};
  const json::Value* capsule = param_lookup(params, "capsule");
  if (capsule && !capsule->is_null()) {
    // A capsule that is not an object has no members, so its "into" reads as missing.
    COMPONENT_READ(cap_into, param_required_str(kPromptBuilder, *capsule, "into"));
    COMPONENT_READ(chunks_from, param_required_str(kPromptBuilder, *capsule, "chunksFrom"));
    COMPONENT_READ(query_from, param_required_str(kPromptBuilder, *capsule, "queryFrom"));
    COMPONENT_READ(discarded_from, param_optional_string_array(kPromptBuilder, *capsule, "discardedFrom"));
    settings.capsule = CapsuleConfig{std::move(cap_into), std::move(chunks_from), std::move(query_from),
                                     discarded_from.value_or(std::vector<std::string>{})};
  }
  return make_component(std::move(settings));
}

// ---- answerBuilder ---------------------------------------------------------------------

struct AnswerBuilder {
  std::string from;
  std::string into;
  std::optional<std::string> context_from;
  std::optional<std::string> tmpl;

  // Numbers each element of the contextFrom array from 1, one per line, as "[n] id: text". The id
  // part appears only for a string id, and text is the content member or else the whole element.
  // Example: [{"id":"d1","content":"foo"},"bar"] gives "[1] d1: foo\n[2] bar". The result is empty
  // when contextFrom is unset or is not an array.
  std::string citations(const runtime::Channels& channels) const {
    std::string out;
    if (!context_from) return out;
    const json::Array* docs = channel_array(channels, *context_from);
    if (docs == nullptr) return out;
    std::size_t n = 0;
    for (const json::Value& doc : *docs) {
      ++n;
      const json::Value* content = doc.find("content");
      std::string text = value_as_text(content ? *content : doc);
      const json::Value* id = doc.find("id");
      if (n > 1) out.push_back('\n');
      out += "[" + std::to_string(n) + "] ";
      if (id && id->is_string()) out += std::string(id->as_string()) + ": ";
      out += text;
    }
    return out;
  }

  // A template sees only {{ answer }} and {{ citations }}, not the other channels. Without a
  // template, a Sources block follows the answer only when there are citations.
  runtime::Channels run(const runtime::Channels& channels) const {
    std::string answer = value_as_text(channel_value(channels, from));
    std::string cites = citations(channels);
    std::string result;
    if (tmpl) {
      json::Object lookup;
      lookup.emplace("answer", std::move(answer));
      lookup.emplace("citations", std::move(cites));
      result = render_template(*tmpl, lookup);
    } else if (cites.empty()) {
      result = std::move(answer);
    } else {
      result = answer + "\n\nSources:\n" + cites;
    }
    return channel_update(into, json::Value(std::move(result)));
  }
};

BuildResult build_answer_builder(const json::Value& params) {
  COMPONENT_READ(from, param_required_str(kAnswerBuilder, params, "from"));
  COMPONENT_READ(into, param_required_str(kAnswerBuilder, params, "into"));
  COMPONENT_READ(context_from, param_optional_str(kAnswerBuilder, params, "contextFrom"));
  COMPONENT_READ(tmpl, param_optional_str(kAnswerBuilder, params, "template"));
  return make_component(
      AnswerBuilder{std::move(from), std::move(into), std::move(context_from), std::move(tmpl)});
}

// ---- chatMessageBuilder ----------------------------------------------------------------

struct MessageTemplate {
  std::string role;
  std::optional<std::string> content;
  std::optional<std::string> content_from;
};

struct ChatMessageBuilder {
  std::string into;
  std::optional<std::string> system_from;
  std::vector<MessageTemplate> messages;

  static json::Value message(std::string_view role, std::string content) {
    json::Object m;
    m.emplace("content", std::move(content));
    m.emplace("role", std::string(role));
    return json::Value(std::move(m));
  }

  runtime::Channels run(const runtime::Channels& channels) const {
    json::Array out;
    // The system message always comes first. It is skipped when the channel is absent or its text
    // is empty.
    if (system_from) {
      if (auto it = channels.find(*system_from); it != channels.end()) {
        std::string text = value_as_text(it->second);
        if (!text.empty()) out.push_back(message("system", std::move(text)));
      }
    }
    for (const MessageTemplate& m : messages) {
      // content, rendered against all channels, wins when both are set. Otherwise contentFrom is
      // present, because the builder rejects a message that has neither.
      std::string text = m.content ? render_template(*m.content, channels)
                                   : value_as_text(channel_value(channels, *m.content_from));
      out.push_back(message(m.role, std::move(text)));
    }
    return channel_update(into, json::Value(std::move(out)));
  }
};

// Members that are not strings count as absent.
std::optional<std::string> string_member(const json::Value& v, std::string_view key) {
  const json::Value* m = v.find(key);
  if (m && m->is_string()) return std::string(m->as_string());
  return std::nullopt;
}

// Checks messages in order and fails on the first bad one, counting positions from 0. Roles are
// limited to user, assistant and system.
BuildResult build_chat_message_builder(const json::Value& params) {
  COMPONENT_READ(into, param_required_str(kChatMessageBuilder, params, "into"));
  COMPONENT_READ(system_from, param_optional_str(kChatMessageBuilder, params, "systemFrom"));

  COMPONENT_READ(list,
                 param_array(kChatMessageBuilder, params, "messages", "expected an array of { role, content|contentFrom }"));
  auto invalid = [](std::string message) {
    return std::unexpected(ComponentError::invalid_param(kChatMessageBuilder, "messages", std::move(message)));
  };

  constexpr std::array<std::string_view, 3> kRoles = {"user", "assistant", "system"};
  std::vector<MessageTemplate> messages;
  std::size_t i = 0;
  for (const json::Value& item : *list) {
    std::string pos = std::to_string(i++);
    auto role = string_member(item, "role");
    if (!role) return invalid("message " + pos + " is missing a string `role`");
    bool known = false;
    for (std::string_view r : kRoles) known = known || *role == r;
    if (!known) return invalid("message " + pos + " has unknown role `" + *role + "`");
    auto content = string_member(item, "content");
    auto content_from = string_member(item, "contentFrom");
    if (!content && !content_from) return invalid("message " + pos + " needs `content` or `contentFrom`");
    messages.push_back(MessageTemplate{std::move(*role), std::move(content), std::move(content_from)});
  }
  return make_component(ChatMessageBuilder{std::move(into), std::move(system_from), std::move(messages)});
}

constexpr KindEntry kBuilderKinds[] = {
    {kPromptBuilder, build_prompt_builder},
    {kAnswerBuilder, build_answer_builder},
    {kChatMessageBuilder, build_chat_message_builder},
};

}  // namespace

std::span<const KindEntry> builder_kinds() { return kBuilderKinds; }

}  // namespace brenvik::components
