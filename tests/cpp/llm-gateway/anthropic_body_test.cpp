// The Anthropic messages body: golden texts for a table of requests.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "brenvik/gateway/anthropic.hpp"
#include "brenvik/json/reader.hpp"
#include "brenvik/json/writer.hpp"
#include "llm-gateway/fixtures.hpp"

namespace brenvik::gateway {
namespace {

// Builds Anthropic request bodies from ChatRequests and compares the written JSON with exact
// expected texts. body_cases lists named requests: how system text and system messages merge into
// one cached system block, and how tools and a structured-output spec become a tools list with a
// forced tool_choice. It also covers how tool results, assistant calls and content blocks become
// message content, and which request fields are dropped. GoldenTexts runs each case through
// anthropic_request_body and anthropic_body_to_json, and ModelRule checks which requested names
// are kept. The expected texts put members in alphabetical key order.
ChatRequest request_with(std::vector<ChatMessage> messages) {
  return chat_request(Provider::Anthropic, "claude-sonnet-4-6", std::move(messages));
}

// kAnthropicDefaultModel is the fallback for requested names the model rule does not keep.
std::string body_text(const ChatRequest& r) {
  return json::write(anthropic_body_to_json(anthropic_request_body(kAnthropicDefaultModel, r)));
}

// Every case except the last leaves max_tokens as chat_request sets it, and the body then carries
// 16000.
const std::string kHead = R"({"max_tokens":16000,"messages":)";

struct BodyCase {
  const char* name;
  ChatRequest request;
  std::string expected;
};

std::vector<BodyCase> body_cases() {
  std::vector<BodyCase> cases;
  const std::string user_hi = R"([{"content":"hi","role":"user"}])";
  const std::string model = R"(,"model":"claude-sonnet-4-6")";

  {
    // A system text alone becomes the single system block, marked with an ephemeral cache_control.
    ChatRequest r = request_with({msg("user", "hi")});
    r.system = "A";
    cases.push_back({"system text alone", r,
                     kHead + user_hi + model +
                         R"(,"system":[{"cache_control":{"type":"ephemeral"},"text":"A","type":"text"}]})"});
  }
  {
    // System messages are taken out of messages and their contents joined with a blank line, in
    // message order: B, then C.
    ChatRequest r = request_with({msg("system", "B"), msg("user", "hi"), msg("system", "C")});
    cases.push_back({"system messages alone, joined and taken out of the messages", r,
                     kHead + user_hi + model +
                         R"(,"system":[{"cache_control":{"type":"ephemeral"},"text":"B\n\nC","type":"text"}]})"});
  }
  {
    // The request's system text comes before any system message in the join.
    ChatRequest r = request_with({msg("system", "B"), msg("user", "hi")});
    r.system = "A";
    cases.push_back({"system text then system message", r,
                     kHead + user_hi + model +
                         R"(,"system":[{"cache_control":{"type":"ephemeral"},"text":"A\n\nB","type":"text"}]})"});
  }
  {
    // An empty system message still counts as a piece, so "A", the separator and "" give "A\n\n".
    ChatRequest r = request_with({msg("system", ""), msg("user", "hi")});
    r.system = "A";
    cases.push_back({"empty system message still adds its separator", r,
                     kHead + user_hi + model +
                         R"(,"system":[{"cache_control":{"type":"ephemeral"},"text":"A\n\n","type":"text"}]})"});
  }
  {
    ChatRequest r = request_with({msg("system", "B"), msg("user", "hi")});
    // Unlike an empty system message, an empty system text is left out of the join.
    r.system = "";
    cases.push_back({"empty system text is no piece", r,
                     kHead + user_hi + model +
                         R"(,"system":[{"cache_control":{"type":"ephemeral"},"text":"B","type":"text"}]})"});
  }
  {
    ChatRequest r = request_with({msg("user", "hi")});
    r.system = "";
    // With no system piece at all the system member is omitted.
    cases.push_back({"empty system and no system message: no system member", r, kHead + user_hi + model + "}"});
  }
  {
    ChatRequest r = request_with({msg("user", "hi")});
    // A schema without a type gains "type":"object", b keeps its array type, and c's null schema
    // becomes {"type":"object"}. An absent description is dropped but an empty one is sent. The
    // cache breakpoint lands on c, the last listed tool, not on the structured-output tool added
    // after it.
    r.tools = std::vector<ToolSpec>{
        {"a", "first", parse(R"({"properties":{"q":{"type":"string"}}})")},
        {"b", std::nullopt, parse(R"({"type":"array"})")},
        {"c", "", json::Value()},
    };
    // The spec becomes a tool named final with a fixed description, forced through tool_choice;
    // its boolean field does not show in the body, here or in the next case.
    r.structured_output = StructuredOutputSpec{"final", parse(R"({"properties":{"x":{}},"required":["x"]})"), true};
    cases.push_back(
        {"three tools and a structured-output spec", r,
         kHead + user_hi + model +
             R"(,"tool_choice":{"name":"final","type":"tool"},"tools":[)"
             R"({"description":"first","input_schema":{"properties":{"q":{"type":"string"}},"type":"object"},"name":"a"},)"
             R"({"input_schema":{"type":"array"},"name":"b"},)"
             R"({"cache_control":{"type":"ephemeral"},"description":"","input_schema":{"type":"object"},"name":"c"},)"
             R"({"description":"Return the final result by calling this tool with arguments matching its schema.",)"
             R"("input_schema":{"properties":{"x":{}},"required":["x"],"type":"object"},"name":"final"}]})"});
  }
  {
    ChatRequest r = request_with({msg("user", "hi")});
    r.tools = std::vector<ToolSpec>{};
    // The non-object schema [1] is replaced by {"type":"object"}, and the empty tool list adds no
    // tools of its own.
    r.structured_output = StructuredOutputSpec{"final", parse("[1]"), false};
    cases.push_back({"structured-output tool alone carries the cache breakpoint; an empty tool list is none", r,
                     kHead + user_hi + model +
                         R"(,"tool_choice":{"name":"final","type":"tool"},"tools":[{"cache_control":{"type":"ephemeral"},)"
                         R"("description":"Return the final result by calling this tool with arguments matching its schema.",)"
                         R"("input_schema":{"type":"object"},"name":"final"}]})"});
  }
  {
    // A tool message becomes a user message holding one tool_result with the call id; its name and
    // tool_calls are not sent, and a missing id is sent as "".
    ChatMessage with_id = msg("tool", "42");
    with_id.tool_call_id = "toolu_1";
    with_id.name = "calc";
    with_id.tool_calls = std::vector<ToolCall>{{"x", "y", json::Value::object()}};
    ChatRequest r = request_with({with_id, msg("tool", "")});
    cases.push_back({"tool results become user messages, with and without an id", r,
                     kHead +
                         R"([{"content":[{"content":"42","tool_use_id":"toolu_1","type":"tool_result"}],"role":"user"},)"
                         R"({"content":[{"content":"","tool_use_id":"","type":"tool_result"}],"role":"user"}])" +
                         model + "}"});
  }
  {
    ChatMessage calls = msg("assistant", "");
    // t2's null input is sent as null, not replaced by an empty object as the answer mapping does.
    calls.tool_calls = std::vector<ToolCall>{{"t1", "a", parse(R"({"z":1,"b":[true]})")}, {"t2", "b", json::Value()}};
    // Calls with text get a text block before the tool_use blocks, and the message's own blocks
    // are not sent.
    ChatMessage texted = calls;
    texted.content = "let me look";
    texted.blocks = std::vector<ContentBlock>{ContentBlock{ContentBlock::Text{"ignored"}}};
    ChatMessage none = msg("assistant", "");
    // An empty call list gives an empty content array, while no call list keeps the content as a
    // plain string.
    none.tool_calls = std::vector<ToolCall>{};
    ChatRequest r = request_with({calls, texted, none, msg("assistant", "")});
    cases.push_back(
        {"assistant messages with calls, text and none", r,
         kHead +
             R"([{"content":[{"id":"t1","input":{"b":[true],"z":1},"name":"a","type":"tool_use"},)"
             R"({"id":"t2","input":null,"name":"b","type":"tool_use"}],"role":"assistant"},)"
             R"({"content":[{"text":"let me look","type":"text"},{"id":"t1","input":{"b":[true],"z":1},"name":"a","type":"tool_use"},)"
             R"({"id":"t2","input":null,"name":"b","type":"tool_use"}],"role":"assistant"},)"
             R"({"content":[],"role":"assistant"},{"content":"","role":"assistant"}])" +
             model + "}"});
  }
  {
    ChatMessage m = msg("user", "not sent");
    // Once blocks are set the content string is not sent. A url image carries no media type,
    // base64 sources carry theirs, a File becomes a document, and artifact and audio blocks are
    // left out.
    m.blocks = std::vector<ContentBlock>{
        ContentBlock{ContentBlock::Text{"look"}},
        ContentBlock{ContentBlock::Image{MediaSource{MediaSource::Url{"https://x/a.png", "image/png"}}}},
        ContentBlock{ContentBlock::Image{MediaSource{MediaSource::Base64{"image/jpeg", "QUJD"}}}},
        ContentBlock{ContentBlock::File{MediaSource{MediaSource::Base64{"application/pdf", "UEQ="}}}},
        ContentBlock{ContentBlock::Image{MediaSource{MediaSource::Artifact{"art", 1u, "image/png"}}}},
        ContentBlock{ContentBlock::Audio{MediaSource{MediaSource::Base64{"audio/wav", "AA=="}}}},
    };
    // A role the body does not know is sent as user, and an empty block list gives empty content.
    ChatMessage empty_blocks = msg("someone", "x");
    empty_blocks.blocks = std::vector<ContentBlock>{};
    ChatRequest r = request_with({m, empty_blocks});
    cases.push_back(
        {"blocks: url and base64 images, a document; artifact and audio dropped; unknown role is user", r,
         kHead +
             R"([{"content":[{"text":"look","type":"text"},{"source":{"type":"url","url":"https://x/a.png"},"type":"image"},)"
             R"({"source":{"data":"QUJD","media_type":"image/jpeg","type":"base64"},"type":"image"},)"
             R"({"source":{"data":"UEQ=","media_type":"application/pdf","type":"base64"},"type":"document"}],"role":"user"},)"
             R"({"content":[],"role":"user"}])" +
             model + "}"});
  }
  {
    ChatRequest r = request_with({});
    // A max_tokens of 0 is sent as 0 rather than the default, and temperature and run_id never
    // appear.
    r.max_tokens = 0;
    r.temperature = 0.5;
    r.run_id = "run";
    cases.push_back({"no messages, max_tokens 0, temperature not sent", r,
                     R"({"max_tokens":0,"messages":[])" + model + "}"});
  }
  return cases;
}

TEST(AnthropicBody, GoldenTexts) {
  for (const BodyCase& c : body_cases()) {
    EXPECT_EQ(body_text(c.request), c.expected) << c.name;
  }
}

TEST(AnthropicBody, ModelRule) {
  struct Case {
    const char* requested;
    const char* sent;
  };
  // Only claude-sonnet-4-6 is kept. Bare claude, capitalised Claude, another vendor's name and the
  // empty name all fall back to the default, which these cases show to be claude-opus-4-8.
  const Case cases[] = {
      {"claude-sonnet-4-6", "claude-sonnet-4-6"}, {"gpt-4o", "claude-opus-4-8"}, {"claude", "claude-opus-4-8"},
      {"Claude-sonnet-4-6", "claude-opus-4-8"},   {"", "claude-opus-4-8"},
  };
  for (const Case& c : cases) {
    ChatRequest r = request_with({});
    r.model = c.requested;
    EXPECT_EQ(anthropic_request_body(kAnthropicDefaultModel, r).model, c.sent) << c.requested;
  }
}

}  // namespace
}  // namespace brenvik::gateway
