// The chat-completions body: golden texts for a table of requests, and the model rule.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "brenvik/gateway/openai_compatible.hpp"
#include "brenvik/json/reader.hpp"
#include "brenvik/json/writer.hpp"
#include "llm-gateway/fixtures.hpp"

namespace brenvik::gateway {
namespace {

// Every case goes through the same fixture call with one provider and model, so each expected text
// ends with the same model key.
ChatRequest request_with(std::vector<ChatMessage> messages) {
  return chat_request(Provider::Openai, "gpt-4o", std::move(messages));
}

// An image block with a URL source whose second field is left empty; the golden text shows the URL
// sent unchanged under image_url.
ContentBlock image_url(std::string url) { return ContentBlock{ContentBlock::Image{MediaSource{MediaSource::Url{std::move(url), {}}}}}; }
// Wraps a base64 source by `which`: 0 gives an image block, 1 an audio block, and any other value
// a file block.
ContentBlock base64(int which, std::string media_type, std::string data) {
  MediaSource s{MediaSource::Base64{std::move(media_type), std::move(data)}};
  if (which == 0) return ContentBlock{ContentBlock::Image{s}};
  if (which == 1) return ContentBlock{ContentBlock::Audio{s}};
  return ContentBlock{ContentBlock::File{s}};
}
// Artifact sources, here and in the file block built inline below, yield no content part in any
// golden text.
ContentBlock artifact_image() {
  return ContentBlock{ContentBlock::Image{MediaSource{MediaSource::Artifact{"art-1", 2u, "image/png"}}}};
}

// One table row: a label printed on a mismatch, the request, and the exact compact text
// json::write must produce.
struct BodyCase {
  const char* name;
  ChatRequest request;
  const char* expected;
};

// Each case is built in its own scope, so the names `r`, `a`, `t` and `u` can be reused from case
// to case.
std::vector<BodyCase> body_cases() {
  std::vector<BodyCase> cases;

  {
    ChatRequest r = request_with({msg("user", "hi")});
    // The request's system text is sent as a leading system-role message, before the conversation.
    r.system = "be brief";
    cases.push_back({"system then user", r,
                     R"({"messages":[{"content":"be brief","role":"system"},{"content":"hi","role":"user"}],"model":"gpt-4o"})"});
  }
  {
    ChatRequest r = request_with({msg("system", "own"), msg("user", "hi")});
    // An empty string adds no message, while the system message already in the list keeps its
    // place.
    r.system = "";
    cases.push_back({"empty system text is not sent, a system message stays where it stands", r,
                     R"({"messages":[{"content":"own","role":"system"},{"content":"hi","role":"user"}],"model":"gpt-4o"})"});
  }
  {
    ChatRequest r = request_with({msg("system", "own")});
    r.system = "first";
    cases.push_back({"request system text comes before a system message", r,
                     R"({"messages":[{"content":"first","role":"system"},{"content":"own","role":"system"}],"model":"gpt-4o"})"});
  }
  {
    ChatMessage a = msg("assistant", "");
    // Arguments are sent as a string of compact JSON with keys sorted at every depth, so
    // {"z":1,"a":{"y":[1,2.5],"b":"x"}} becomes {"a":{"b":"x","y":[1,2.5]},"z":1}; array order is
    // kept, and an empty object gives "{}".
    a.tool_calls = std::vector<ToolCall>{
        {"call_1", "lookup", parse(R"({"z":1,"a":{"y":[1,2.5],"b":"x"}})")},
        {"call_2", "noop", json::Value::object()},
    };
    // A tool message is sent with role, content and tool_call_id only.
    ChatMessage t = msg("tool", "42");
    t.tool_call_id = "call_1";
    t.name = "lookup";  // never sent
    cases.push_back({"assistant tool calls with key-sorted compact arguments, tool result", request_with({a, t}),
                     R"({"messages":[{"content":"","role":"assistant","tool_calls":[)"
                     R"({"function":{"arguments":"{\"a\":{\"b\":\"x\",\"y\":[1,2.5]},\"z\":1}","name":"lookup"},"id":"call_1","type":"function"},)"
                     R"({"function":{"arguments":"{}","name":"noop"},"id":"call_2","type":"function"}]},)"
                     R"({"content":"42","role":"tool","tool_call_id":"call_1"}],"model":"gpt-4o"})"});
  }
  {
    ChatMessage a = msg("assistant", "thinking");
    // An engaged but empty list still produces a tool_calls key holding [], unlike an empty tools
    // list on the request, which is left out (see a later case).
    a.tool_calls = std::vector<ToolCall>{};
    cases.push_back({"an empty tool-call list is sent as an empty array", request_with({a}),
                     R"({"messages":[{"content":"thinking","role":"assistant","tool_calls":[]}],"model":"gpt-4o"})"});
  }
  {
    ChatMessage u = msg("user", "not sent");
    // Once blocks are set they become the content array and the message's own text is not sent;
    // the blocks keep their order, minus those that yield no part.
    u.blocks = std::vector<ContentBlock>{
        ContentBlock{ContentBlock::Text{"look"}},
        image_url("https://x.test/a.png"),
        artifact_image(),
        base64(0, "image/png", "iVBOR"),
        base64(1, "audio/wav", "UklGR"),
        base64(1, "wav", "UklGR"),
        ContentBlock{ContentBlock::Audio{MediaSource{MediaSource::Url{"https://x.test/a.mp3", "audio/mpeg"}}}},
        ContentBlock{ContentBlock::File{MediaSource{MediaSource::Url{"https://x.test/a.pdf", {}}}}},
        base64(2, "application/pdf", "JVBER"),
        ContentBlock{ContentBlock::File{MediaSource{MediaSource::Artifact{"doc", {}, "application/pdf"}}}},
    };
    // Traced through the expected text: base64 image and file sources become data: URLs built from
    // media type and data; both "audio/wav" and a bare "wav" give format "wav"; a file URL goes
    // into file_data as it is; the audio URL and both artifacts vanish.
    cases.push_back({"content blocks replace the content text; artifacts and audio URLs dropped", request_with({u}),
                     R"({"messages":[{"content":[)"
                     R"({"text":"look","type":"text"},)"
                     R"({"image_url":{"url":"https://x.test/a.png"},"type":"image_url"},)"
                     R"({"image_url":{"url":"data:image/png;base64,iVBOR"},"type":"image_url"},)"
                     R"({"input_audio":{"data":"UklGR","format":"wav"},"type":"input_audio"},)"
                     R"({"input_audio":{"data":"UklGR","format":"wav"},"type":"input_audio"},)"
                     R"({"file":{"file_data":"https://x.test/a.pdf"},"type":"file"},)"
                     R"({"file":{"file_data":"data:application/pdf;base64,JVBER"},"type":"file"}],)"
                     R"("role":"user"}],"model":"gpt-4o"})"});
  }
  {
    ChatMessage u = msg("user", "not sent");
    // When every block is dropped the content is [], with no fallback to the message text.
    u.blocks = std::vector<ContentBlock>{artifact_image()};
    cases.push_back({"blocks that yield no part give an empty array", request_with({u}),
                     R"({"messages":[{"content":[],"role":"user"}],"model":"gpt-4o"})"});
  }
  {
    ChatRequest r = request_with({msg("user", "hi")});
    // A tool with no description gets no description key, and its parameters pass through with
    // their keys sorted.
    r.tools = std::vector<ToolSpec>{
        {"search", "Find things", parse(R"({"type":"object","properties":{"q":{"type":"string"}}})")},
        {"plain", std::nullopt, parse(R"({"type":"object"})")},
    };
    // A whole-number temperature is written as 1.0, keeping its decimal point, while max_tokens is
    // written as an integer.
    r.temperature = 1.0;
    r.max_tokens = 256u;
    r.run_id = "run-1";  // never sent
    cases.push_back({"tools with and without description, temperature 1.0, max_tokens", r,
                     R"({"max_tokens":256,"messages":[{"content":"hi","role":"user"}],"model":"gpt-4o","temperature":1.0,"tools":[)"
                     R"({"function":{"description":"Find things","name":"search","parameters":{"properties":{"q":{"type":"string"}},"type":"object"}},"type":"function"},)"
                     R"({"function":{"name":"plain","parameters":{"type":"object"}},"type":"function"}]})"});
  }
  {
    ChatRequest r = request_with({msg("user", "hi")});
    r.tools = std::vector<ToolSpec>{};
    // A NaN temperature still produces the key, with null as its value.
    r.temperature = std::numeric_limits<double>::quiet_NaN();
    cases.push_back({"an empty tool list sends no tools; a non-finite temperature is null", r,
                     R"({"messages":[{"content":"hi","role":"user"}],"model":"gpt-4o","temperature":null})"});
  }
  {
    ChatRequest r = request_with({msg("user", "hi")});
    r.temperature = 0.25;
    // Structured output becomes a response_format of type json_schema that holds the name, the
    // key-sorted schema and the strict flag.
    r.structured_output = StructuredOutputSpec{"answer", parse(R"({"type":"object","required":["a"]})"), true};
    cases.push_back({"structured output", r,
                     R"({"messages":[{"content":"hi","role":"user"}],"model":"gpt-4o","response_format":)"
                     R"({"json_schema":{"name":"answer","schema":{"required":["a"],"type":"object"},"strict":true},"type":"json_schema"},)"
                     R"("temperature":0.25})"});
  }
  return cases;
}

// In every expected text the object keys appear in sorted byte order, so the comparison also pins
// key order; the case name is printed on a mismatch.
TEST(OpenAiRequestBody, GoldenTexts) {
  for (const BodyCase& c : body_cases()) {
    // The default model passed here never appears in the output, because every case requests a
    // model of its own.
    EXPECT_EQ(json::write(openai_request_body(c.request, "gpt-4o-mini")), c.expected) << c.name;
  }
}

// Shows when the default replaces the requested model: an empty name, a name starting with the
// lowercase dash-ended prefix of the third and fourth cases, or exactly "mock", "mock-model" or
// "react-agent". A different letter case, a longer name such as "mocked", or a name with a slash
// in front is sent as it is.
TEST(OpenAiRequestBody, ModelRule) {
  struct Case {
    const char* requested;
    const char* sent;
  };
  const Case cases[] = {
      {"gpt-4o", "gpt-4o"},
      {"", "dflt"},
      {"claude-opus-4-8", "dflt"},
      {"claude-", "dflt"},
      {"mock", "dflt"},
      {"mock-model", "dflt"},
      {"react-agent", "dflt"},
      {"mocked", "mocked"},
      {"Claude-3", "Claude-3"},
      {"anthropic/claude-3", "anthropic/claude-3"},
      {"openai/gpt-4o", "openai/gpt-4o"},
  };
  for (const Case& c : cases) {
    // No messages are needed, since only the model key is checked.
    ChatRequest r = request_with({});
    r.model = c.requested;
    // Both sides go through json::write, so the model is compared as written JSON; find must
    // return a value here, because its result is dereferenced.
    EXPECT_EQ(json::write(*openai_request_body(r, "dflt").find("model")), json::write(json::Value(c.sent))) << c.requested;
  }
}

}  // namespace
}  // namespace brenvik::gateway
