// The Gemini answer side: the record readers, the mapping and the stream accumulator.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "brenvik/gateway/gemini.hpp"
#include "brenvik/json/reader.hpp"
#include "llm-gateway/fixtures.hpp"

namespace brenvik::gateway {
namespace {

// The reader accepts an empty object with surrounding whitespace, giving no candidates and no
// usage.
TEST(GeminiRecords, AcceptedAnswers) {
  auto empty = read_gemini_raw_response(" {} \n");
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->candidates.empty());
  EXPECT_FALSE(empty->usage_metadata.has_value());

  // In this answer, a call with only a name gets null args, and one with only args gets an empty
  // name. A part may carry text, a call and inline data at once, and missing inline data reads as
  // "". Empty or unknown-member parts read as blank, and an empty candidate has no parts.
  auto a = read_gemini_raw_response(
      R"({"candidates":[{"content":{"parts":[{"text":"hi"},{"functionCall":{"name":"lookup"}},)"
      R"({"functionCall":{"args":{"q":1}}},{"text":"t","functionCall":{"name":"n","args":[1]},"inlineData":{"mimeType":"image/png"}},)"
      R"({},{"thought":true,"x":{"deep":[[]]}}],"role":"model"}},{}],"usageMetadata":{"promptTokenCount":4294967295},"modelVersion":"v"})");
  ASSERT_TRUE(a.has_value());
  ASSERT_EQ(a->candidates.size(), 2u);
  const GeminiContent& c = a->candidates[0].content;
  EXPECT_EQ(c.role, "model");
  ASSERT_EQ(c.parts.size(), 6u);
  EXPECT_EQ(c.parts[0].text, "hi");
  EXPECT_EQ(c.parts[1].function_call->name, "lookup");
  EXPECT_TRUE(c.parts[1].function_call->args.is_null());
  EXPECT_EQ(c.parts[2].function_call->name, "");
  EXPECT_EQ(c.parts[2].function_call->args, parse(R"({"q":1})"));
  EXPECT_TRUE(c.parts[3].text && c.parts[3].function_call && c.parts[3].inline_data);
  EXPECT_EQ(c.parts[3].inline_data->data, "");
  EXPECT_FALSE(c.parts[4].text || c.parts[4].function_call || c.parts[4].inline_data);
  EXPECT_TRUE(a->candidates[1].content.parts.empty());
  // 4294967295 is 2^32-1 and is accepted; 4294967296 is refused in RefusedAnswers, so token counts
  // are 32-bit unsigned.
  EXPECT_EQ(a->usage_metadata->prompt_token_count, 4294967295u);

  // Records also read from arrays, by position: candidate, then content, then parts, then part.
  // Here the content array has only its parts element, so role stays absent.
  auto arr = read_gemini_raw_response(R"({"candidates":[[[[["hi"]]]]]})");
  ASSERT_TRUE(arr.has_value());
  EXPECT_EQ(arr->candidates[0].content.parts[0].text, "hi");
  EXPECT_FALSE(arr->candidates[0].content.role.has_value());
}

TEST(GeminiRecords, RefusedAnswers) {
  // The refused bodies cover null where a list or object is needed, wrong member types, and counts
  // that are fractional, negative or above 2^32-1. They also cover a repeated key, a second
  // top-level value, a non-object top level and an empty body.
  const char* refused[] = {
      R"({"candidates":null})",
      R"({"candidates":[{"content":null}]})",
      R"({"candidates":[{"content":{"parts":null}}]})",
      R"({"candidates":[{"content":{"parts":[{"functionCall":{"name":null}}]}}]})",
      R"({"candidates":[{"content":{"parts":[{"inlineData":{"data":5}}]}}]})",
      R"({"usageMetadata":{"promptTokenCount":7.5}})",
      R"({"usageMetadata":{"promptTokenCount":-1}})",
      R"({"usageMetadata":{"promptTokenCount":4294967296}})",
      R"({"candidates":[[{"parts":[]},null,null]]})",
      R"({"candidates":[],"candidates":[]})",
      R"({} {})",
      R"("text")",
      "",
  };
  for (const char* body : refused) EXPECT_FALSE(read_gemini_raw_response(body).has_value()) << body;
}

// The reader's nesting limit holds for the whole body: members that no record names count too.
TEST(GeminiRecords, NestingLimitCoversUnknownMembers) {
  // Six levels lead to a part: answer, candidates, candidate, content, parts, part.
  auto body = [](const std::string& extra) {
    // extra sits six levels deep, inside the part's unknown "thought" member.
    return R"({"candidates":[{"content":{"parts":[{"text":"hi","thought":)" + extra + "}]}}]}";
  };
  struct Case {
    std::string body;
    bool reads;
  };
  const Case cases[] = {
      {body(nested_arrays(121)), true},
      {body(nested_arrays(122)), false},
      {"{\"modelVersion\":" + nested_arrays(10'000'000) + "}", false},
      {"{\"modelVersion\":" + nested_arrays(127) + "}", false},
      {"{\"modelVersion\":\"" + std::string(300, '{') + "\"}", true},
  };
  for (const Case& c : cases) {
    auto r = read_gemini_raw_response(c.body);
    EXPECT_EQ(r.has_value(), c.reads) << c.body.substr(0, 80);
    // The message is checked only when the case is meant to fail and actually did, so an
    // unexpected success does not dereference an absent error.
    if (!c.reads && !r) {
      EXPECT_EQ(r.error().message, "recursion limit exceeded");
    }
  }
}

// On a refused body this records a test failure and returns an empty response, so the calling test
// can go on.
GeminiRawResponse read(std::string_view body) {
  auto r = read_gemini_raw_response(body);
  EXPECT_TRUE(r.has_value()) << body;
  return r ? *r : GeminiRawResponse{};
}

TEST(GeminiMapping, PartsCallsMediaFinishAndUsage) {
  // Only the first candidate counts: "ignored" never reaches the content. Null args become an
  // empty object, while a non-object such as "s" is kept as is.
  ChatResponse r = gemini_response_to_chat(
      Provider::Google, "gemini-x",
      read(R"({"candidates":[{"content":{"parts":[{"text":"a"},{"functionCall":{"name":"f","args":null}},{"text":"b"},)"
           R"({"functionCall":{"name":"g","args":"s"}},{"inlineData":{"mimeType":"image/png","data":"AAA"}},)"
           R"({"inlineData":{"mimeType":"audio/wav","data":"BBB"}},{"inlineData":{"mimeType":"application/pdf","data":"C"}},)"
           R"({"inlineData":{"mimeType":"","data":"D"}},{"inlineData":{"mimeType":"IMAGE/png","data":"E"}}]},)"
           R"("finishReason":"STOP"},{"content":{"parts":[{"text":"ignored"}]}}],)"
           R"("usageMetadata":{"promptTokenCount":3,"cachedContentTokenCount":1}})"));
  EXPECT_EQ(r.content, "ab");
  EXPECT_EQ(r.model, "gemini-x");
  EXPECT_EQ(r.provider, Provider::Google);
  ASSERT_TRUE(r.tool_calls.has_value());
  // Ids take the form call_<part index>_<name>: f is part 1 and g is part 3. Text parts count
  // toward the index too.
  EXPECT_EQ(*r.tool_calls, (std::vector<ToolCall>{{"call_1_f", "f", json::Value::object()}, {"call_3_g", "g", "s"}}));
  EXPECT_EQ(r.finish_reason, "tool_use");
  auto b64 = [](const char* type, const char* data) { return MediaSource{MediaSource::Base64{type, data}}; };
  ASSERT_TRUE(r.media.has_value());
  // The block kind follows the MIME prefix: "image/" gives an Image, "audio/" gives Audio, and
  // anything else gives a File. The match is case-sensitive, so "IMAGE/png" becomes a File.
  EXPECT_EQ(*r.media, (std::vector<ContentBlock>{
                          ContentBlock{ContentBlock::Image{b64("image/png", "AAA")}},
                          ContentBlock{ContentBlock::Audio{b64("audio/wav", "BBB")}},
                          ContentBlock{ContentBlock::File{b64("application/pdf", "C")}},
                          ContentBlock{ContentBlock::File{b64("", "D")}},
                          ContentBlock{ContentBlock::File{b64("IMAGE/png", "E")}},
                      }));
  // The missing candidatesTokenCount reads as 0, and cachedContentTokenCount fills the third
  // field.
  EXPECT_EQ(r.usage, (Usage{3, 0, 1u, std::nullopt}));

  ChatResponse alone = gemini_response_to_chat(
      Provider::Google, "m", read(R"({"candidates":[{"content":{"parts":[{"functionCall":{"name":"a"}},{"functionCall":{"name":"b"}}]}}]})"));
  EXPECT_EQ(*alone.tool_calls, (std::vector<ToolCall>{{"call_0_a", "a", json::Value::object()}, {"call_1_b", "b", json::Value::object()}}));

  ChatResponse plain = gemini_response_to_chat(Provider::Google, "m",
                                               read(R"({"candidates":[{"content":{"parts":[{"text":"x"}]},"finishReason":"MAX_TOKENS"}]})"));
  // With no call, the provider's finish reason passes through unchanged, and tool calls and media
  // stay absent rather than empty.
  EXPECT_EQ(plain.finish_reason, "MAX_TOKENS");
  EXPECT_FALSE(plain.tool_calls.has_value());
  EXPECT_FALSE(plain.media.has_value());

  ChatResponse none = gemini_response_to_chat(Provider::Google, "m", read(R"({"candidates":[],"usageMetadata":{"candidatesTokenCount":9}})"));
  EXPECT_EQ(none.content, "");
  EXPECT_FALSE(none.finish_reason.has_value());
  EXPECT_EQ(none.usage, (Usage{0, 9, std::nullopt, std::nullopt}));
}

// Feeds payload texts, already stripped of "data: ", to the accumulator and keeps each delta it
// returns. finish maps the accumulated state through the same mapping used for whole answers.
struct StreamRun {
  GeminiStreamState state;
  std::vector<std::string> deltas;
  void feed(std::initializer_list<const char*> payloads) {
    for (const char* p : payloads) {
      if (auto d = gemini_stream_chunk(state, p)) deltas.push_back(*d);
    }
  }
  ChatResponse finish() { return gemini_response_to_chat(Provider::Google, "m", gemini_stream_finish(state)); }
};

TEST(GeminiStream, DeltasCallsFinishAndUsage) {
  StreamRun run;
  // "[DONE]" and "[1,2]" give no delta and do not fail the stream. In the fifth payload the text
  // is still taken, while its inline data, the malformed calls and the negative count are not
  // used. From the last payload only the first candidate's "!" is taken.
  run.feed({
      R"({"candidates":[{"content":{"parts":[{"text":"Hel"},{"text":"lo"}]}}],"usageMetadata":{"promptTokenCount":2}})",
      R"({"candidates":[{"content":{"parts":[{"functionCall":{"name":"f","args":{"a":1}}}]},"finishReason":"STOP"}]})",
      "[DONE]",
      R"([1,2])",
      R"({"candidates":[{"content":{"parts":[{"text":" world","inlineData":{"mimeType":"image/png","data":"A"}},)"
      R"({"functionCall":{"name":null}},{"functionCall":"bad"}]}}],"usageMetadata":{"promptTokenCount":-1}})",
      R"({"candidates":[{"content":{"parts":[{"text":"!"}]}},{"content":{"parts":[{"text":"other"}]}}],)"
      R"("usageMetadata":{"promptTokenCount":5,"candidatesTokenCount":7}})",
  });
  EXPECT_EQ(run.deltas, (std::vector<std::string>{"Hello", " world", "!"}));
  ChatResponse r = run.finish();
  EXPECT_EQ(r.content, "Hello world!");
  // Calls come after the assembled text part, so the first call's index is 1.
  EXPECT_EQ(*r.tool_calls, (std::vector<ToolCall>{{"call_1_f", "f", parse(R"({"a":1})")}}));
  // The finish reason is "tool_use" because a call was gathered, even though the provider said
  // STOP.
  EXPECT_EQ(r.finish_reason, "tool_use");
  // Inline data seen in a stream yields no media.
  EXPECT_FALSE(r.media.has_value());
  EXPECT_EQ(r.usage, (Usage{5, 7, std::nullopt, std::nullopt}));
}

TEST(GeminiStream, LaterPayloadWithoutFinishReasonKeepsTheEarlier) {
  StreamRun run;
  run.feed({
      R"({"candidates":[{"finishReason":"STOP","content":{"parts":[{"functionCall":{"name":"f"}}]}}]})",
      R"({"candidates":[{"content":{"parts":[]}}],"usageMetadata":{"promptTokenCount":"1"}})",
  });
  EXPECT_TRUE(run.deltas.empty());
  ChatResponse r = run.finish();
  EXPECT_EQ(*r.tool_calls, (std::vector<ToolCall>{{"call_0_f", "f", json::Value::object()}}));

  StreamRun text;
  text.feed({R"({"candidates":[{"finishReason":"STOP","content":{"parts":[{"text":"a"}]}}]})",
             R"({"candidates":[{"content":{"parts":[{"text":"b"}]}}]})"});
  // finish is called twice on the same state and gives the same answer both times. With no
  // usageMetadata in any payload, usage stays zero.
  EXPECT_EQ(text.finish().finish_reason, "STOP");
  EXPECT_EQ(text.finish().usage, (Usage{0, 0, std::nullopt, std::nullopt}));
}

// An error object ends the stream: it is recorded, and nothing after it is taken.
TEST(GeminiStream, ErrorObjectIsRecorded) {
  struct Case {
    const char* error;
    // The error text is "status: message" when both are strings, the message or the status alone
    // when only one is a string, and "error" when neither is.
    const char* want;
  } cases[] = {
      {R"({"code":499,"message":"The operation was cancelled.","status":"CANCELLED"})",
       "CANCELLED: The operation was cancelled."},
      {R"({"code":500,"message":"Internal error"})", "Internal error"},
      {R"({"status":"UNAVAILABLE","message":7})", "UNAVAILABLE"},
      {R"({"code":503})", "error"},
  };
  for (const auto& c : cases) {
    StreamRun run;
    const std::string error_event = std::string(R"({"error":)") + c.error + "}";
    run.feed({R"({"candidates":[{"content":{"parts":[{"text":"a"}]}}]})", error_event.c_str(),
              R"({"candidates":[{"content":{"parts":[{"text":"b"}]}}]})"});
    EXPECT_EQ(run.state.error, c.want) << c.error;
    // The "b" payload after the error gives no delta.
    EXPECT_EQ(run.deltas, (std::vector<std::string>{"a"})) << c.error;
  }
}

}  // namespace
}  // namespace brenvik::gateway
