// The Gemini generate-content body, the model rule and the model path segment.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "brenvik/gateway/gemini.hpp"
#include "brenvik/json/reader.hpp"
#include "brenvik/json/writer.hpp"
#include "llm-gateway/fixtures.hpp"

namespace brenvik::gateway {
namespace {

ChatRequest request_with(std::vector<ChatMessage> messages) {
  return chat_request(Provider::Google, "gemini-2.5-pro", std::move(messages));
}

// expected is the exact text from json::write. Object keys come out sorted, as {"z":1,"b":2}
// written as {"b":2,"z":1} shows, so the golden texts list keys alphabetically.
struct BodyCase {
  const char* name;
  ChatRequest request;
  std::string expected;
};

std::vector<BodyCase> body_cases() {
  std::vector<BodyCase> cases;
  const std::string hi = R"({"parts":[{"text":"hi"}],"role":"user"})";

  // Even with no messages, the "contents" key is written as an empty list.
  cases.push_back({"empty request", request_with({}), R"({"contents":[]})"});
  {
    // The request's system text comes first, then the system messages in order, joined by "\n\n".
    // The empty last message still adds a separator, giving "A\n\nB\n\n". System messages are
    // removed from contents.
    ChatRequest r = request_with({msg("system", "B"), msg("user", "hi"), msg("system", "")});
    r.system = "A";
    cases.push_back({"system text and system messages joined, taken out of contents", r,
                     R"({"contents":[)" + hi + R"(],"systemInstruction":{"parts":[{"text":"A\n\nB\n\n"}]}})"});
  }
  {
    ChatRequest r = request_with({msg("system", "B")});
    // An empty system text adds no leading separator, so the instruction is just "B".
    r.system = "";
    cases.push_back({"empty system text is no piece", r, R"({"contents":[],"systemInstruction":{"parts":[{"text":"B"}]}})"});
  }
  {
    // A tool message becomes a user-role functionResponse. Its name is "" when unset, and its
    // content is sent as an unparsed string under "result". tool_call_id is not sent.
    ChatMessage named = msg("tool", "42");
    named.name = "calc";
    named.tool_call_id = "not sent";
    ChatRequest r = request_with({named, msg("tool", "{\"a\":1}")});
    cases.push_back({"tool messages with and without a name", r,
                     R"({"contents":[{"parts":[{"functionResponse":{"name":"calc","response":{"result":"42"}}}],"role":"user"},)"
                     R"({"parts":[{"functionResponse":{"name":"","response":{"result":"{\"a\":1}"}}}],"role":"user"}]})"});
  }
  {
    ChatMessage calls = msg("assistant", "");
    calls.tool_calls = std::vector<ToolCall>{{"id1", "a", parse(R"({"z":1,"b":2})")}, {"id2", "b", json::Value::object()}};
    ChatMessage texted = calls;
    texted.content = "first";
    ChatMessage user_calls = msg("user", "");
    user_calls.tool_calls = std::vector<ToolCall>{};
    // When calls are present and content is empty, no text part is written. Text, when present,
    // comes before the calls. Even an empty call list suppresses the empty text, giving parts []
    // for the user. A plain empty assistant message still gets one "" part, and assistant maps to
    // role "model".
    ChatRequest r = request_with({calls, texted, user_calls, msg("assistant", "")});
    cases.push_back({"assistant calls with role model", r,
                     R"({"contents":[{"parts":[{"functionCall":{"args":{"b":2,"z":1},"name":"a"}},)"
                     R"({"functionCall":{"args":{},"name":"b"}}],"role":"model"},)"
                     R"({"parts":[{"text":"first"},{"functionCall":{"args":{"b":2,"z":1},"name":"a"}},)"
                     R"({"functionCall":{"args":{},"name":"b"}}],"role":"model"},)"
                     R"({"parts":[],"role":"user"},{"parts":[{"text":""}],"role":"model"}]})"});
  }
  {
    // When blocks are present they replace the content, so "not sent" and "x" are dropped. An
    // unknown role such as "someone" is sent as "user".
    ChatMessage m = msg("someone", "not sent");
    m.blocks = std::vector<ContentBlock>{
        ContentBlock{ContentBlock::Text{"look"}},
        ContentBlock{ContentBlock::Image{MediaSource{MediaSource::Url{"https://x/a.png", std::nullopt}}}},
        ContentBlock{ContentBlock::Audio{MediaSource{MediaSource::Url{"gs://b/a.wav", "audio/wav"}}}},
        ContentBlock{ContentBlock::File{MediaSource{MediaSource::Base64{"application/pdf", "UEQ="}}}},
        ContentBlock{ContentBlock::File{MediaSource{MediaSource::Artifact{"art", 1u, "application/pdf"}}}},
    };
    ChatMessage empty = msg("user", "x");
    empty.blocks = std::vector<ContentBlock>{};
    ChatRequest r = request_with({m, empty});
    // A URL becomes fileData, with mimeType only when one is given. Base64 becomes inlineData, and
    // an artifact writes nothing.
    cases.push_back({"image, audio and file parts; artifact dropped", r,
                     R"({"contents":[{"parts":[{"text":"look"},{"fileData":{"fileUri":"https://x/a.png"}},)"
                     R"({"fileData":{"fileUri":"gs://b/a.wav","mimeType":"audio/wav"}},)"
                     R"({"inlineData":{"data":"UEQ=","mimeType":"application/pdf"}}],"role":"user"},)"
                     R"({"parts":[],"role":"user"}]})"});
  }
  {
    ChatRequest r = request_with({});
    // An empty description is written, while an absent one is left out. A null schema is written
    // as null, and all tools go into one functionDeclarations entry.
    r.tools = std::vector<ToolSpec>{{"a", "", parse(R"({"type":"object"})")}, {"b", std::nullopt, json::Value()}};
    cases.push_back({"function declarations, empty description kept", r,
                     R"({"contents":[],"tools":[{"functionDeclarations":[{"description":"","name":"a",)"
                     R"("parameters":{"type":"object"}},{"name":"b","parameters":null}]}]})"});
  }
  {
    ChatRequest r = request_with({});
    r.tools = std::vector<ToolSpec>{};
    cases.push_back({"empty tools list: no tools key", r, R"({"contents":[]})"});
  }
  {
    ChatRequest r = request_with({});
    // Zero is still written; only an absent max_tokens leaves the key out.
    r.max_tokens = 0;
    cases.push_back({"maxOutputTokens alone", r, R"({"contents":[],"generationConfig":{"maxOutputTokens":0}})"});
  }
  {
    ChatRequest r = request_with({});
    // Only the MIME type and the schema are sent; the spec's name and flag are not.
    r.structured_output = StructuredOutputSpec{"name", parse(R"({"type":"object","a":1})"), true};
    cases.push_back({"structured output alone", r,
                     R"({"contents":[],"generationConfig":{"responseMimeType":"application/json",)"
                     R"("responseSchema":{"a":1,"type":"object"}}})"});
  }
  {
    ChatRequest r = request_with({});
    r.temperature = 1.0;
    cases.push_back({"temperature alone as a float", r, R"({"contents":[],"generationConfig":{"temperature":1.0}})"});
  }
  {
    ChatRequest r = request_with({});
    // The infinite temperature is written as null, and run_id never appears in the body.
    r.temperature = std::numeric_limits<double>::infinity();
    r.max_tokens = 5;
    r.run_id = "run";
    cases.push_back({"non-finite temperature written null", r,
                     R"({"contents":[],"generationConfig":{"maxOutputTokens":5,"temperature":null}})"});
  }
  return cases;
}

TEST(GeminiBody, GoldenTexts) {
  for (const BodyCase& c : body_cases()) {
    EXPECT_EQ(json::write(gemini_request_body(c.request)), c.expected) << c.name;
  }
}

TEST(GeminiBody, ModelRule) {
  struct Case {
    const char* requested;
    const char* sent;
  };
  // In these cases lowercase names beginning with "gemini", including bare "gemini", are kept.
  // Anything else, including empty, capitalised or "google/"-prefixed names, falls back to the
  // default.
  const Case cases[] = {{"gemini-2.5-pro", "gemini-2.5-pro"},
                        {"gemini", "gemini"},
                        {"claude-opus-4-8", "gemini-2.5-flash"},
                        {"", "gemini-2.5-flash"},
                        {"Gemini-2.5-pro", "gemini-2.5-flash"},
                        {"google/gemini-2.5-pro", "gemini-2.5-flash"}};
  for (const Case& c : cases) EXPECT_EQ(gemini_choose_model(c.requested, kGeminiDefaultModel), c.sent) << c.requested;
}

TEST(GeminiBody, ModelIdIsOnePathSegment) {
  struct Case {
    const char* model;
    const char* segment;
  };
  // Letters, digits and "-._~" are kept. Every other byte, '%' included, becomes % plus two
  // uppercase hex digits, and each byte of a multi-byte character is encoded on its own.
  const Case cases[] = {
      {"gemini-2.5-flash", "gemini-2.5-flash"},
      {"gemini-1.5-pro-002_x~", "gemini-1.5-pro-002_x~"},
      {"gemini/../../x", "gemini%2F..%2F..%2Fx"},
      {"gemini-x:y?alt=z#", "gemini-x%3Ay%3Falt%3Dz%23"},
      {"gemini %\xC3\xA9", "gemini%20%25%C3%A9"},
  };
  for (const Case& c : cases) EXPECT_EQ(gemini_model_path_segment(c.model), c.segment) << c.model;
}

}  // namespace
}  // namespace brenvik::gateway
