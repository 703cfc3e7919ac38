// Reading chat-completions answers (records), folding stream chunks, and mapping answers to
// ChatResponse.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "brenvik/gateway/openai_compatible.hpp"
#include "brenvik/gateway/openai_records.hpp"
#include "brenvik/json/reader.hpp"
#include "brenvik/json/writer.hpp"
#include "llm-gateway/fixtures.hpp"

namespace brenvik::gateway {
namespace {

// A short summary of a read record, so a table row states everything it expects at once.
std::string summary(const OpenAiChatResponse& r) {
  // "-" marks an absent optional, and a call prints as id:name:type:'arguments'. Usage shows
  // "none" in the cached slot when prompt_tokens_details is absent.
  std::string s = "choices=" + std::to_string(r.choices.size());
  for (const RawChoice& c : r.choices) {
    s += " [content=" + (c.message.content ? "\"" + *c.message.content + "\"" : std::string("-"));
    s += " finish=" + c.finish_reason.value_or("-");
    if (c.message.tool_calls) {
      s += " calls=";
      for (const RawToolCall& t : *c.message.tool_calls) {
        s += t.id + ":" + t.function.name + ":" + t.type.value_or("-") + ":'" + t.function.arguments + "';";
      }
    }
    s += "]";
  }
  if (r.usage) {
    auto n = [](const std::optional<std::uint32_t>& v) { return v ? std::to_string(*v) : std::string("-"); };
    s += " usage=" + n(r.usage->prompt_tokens) + "/" + n(r.usage->completion_tokens) + "/" +
         (r.usage->prompt_tokens_details ? n(r.usage->prompt_tokens_details->cached_tokens) : std::string("none"));
  }
  return s;
}

// Null reads as absent for usage, content, tool_calls, finish_reason and prompt_tokens_details,
// but not for choices, message, id or arguments. Unknown keys such as id, object, logprobs and
// refusal are skipped. A choice may be an array: [message, finish_reason], with a message as
// [content, tool_calls], a call as [id, type, function] and a function as [name, arguments].
// Counts must be plain integers in 0..4294967295, so 4294967296, -1, 12.0, 1e2, "12" and 12.5 are
// refused.
TEST(OpenAiRecords, AcceptedAndRefusedAnswers) {
  struct Case {
    const char* body;
    const char* expected;  // nullptr: the read fails
  };
  const Case cases[] = {
      {R"({"choices":[{"message":{"content":"hi"},"finish_reason":"stop"}]})", "choices=1 [content=\"hi\" finish=stop]"},
      {R"({"choices":[{"message":{"tool_calls":[{"id":"c1","function":{"name":"lookup"}}]}}]})",
       "choices=1 [content=- finish=- calls=c1:lookup:-:'';]"},
      {R"({"choices":[{"message":{"content":null,"tool_calls":null},"finish_reason":null}]})", "choices=1 [content=- finish=-]"},
      {R"({})", "choices=0"},
      {R"({"usage":null})", "choices=0"},
      {R"({"usage":{}})", "choices=0 usage=-/-/none"},
      {R"({"usage":{"prompt_tokens":4294967295,"completion_tokens":0,"prompt_tokens_details":{"cached_tokens":7}}})",
       "choices=0 usage=4294967295/0/7"},
      {R"({"usage":{"prompt_tokens_details":null}})", "choices=0 usage=-/-/none"},
      {R"({"id":"x","object":{"deep":[1,[2,{"z":null}]]},"choices":[{"index":0,"logprobs":{"a":1},"message":{"role":"assistant","refusal":null,"content":"ok"}}],"model":"m"})",
       "choices=1 [content=\"ok\" finish=-]"},
      {R"({"choices":[[["hi"]]]})", "choices=1 [content=\"hi\" finish=-]"},
      {R"({"choices":[[["hi",[["c1","function",["f","{}"]]]],"stop"]]})",
       "choices=1 [content=\"hi\" finish=stop calls=c1:f:function:'{}';]"},
      {R"({"choices":[[]]})", nullptr},
      {R"({"choices":[[{},null,null]]})", nullptr},
      {R"({"usage":{"prompt_tokens":4294967296}})", nullptr},
      {R"({"usage":{"prompt_tokens":-1}})", nullptr},
      {R"({"usage":{"prompt_tokens":12.0}})", nullptr},
      {R"({"usage":{"prompt_tokens":1e2}})", nullptr},
      {R"({"usage":{"prompt_tokens":"12"}})", nullptr},
      {R"({"usage":{"completion_tokens":12.5}})", nullptr},
      {R"({"usage":{"prompt_tokens_details":{"cached_tokens":true}}})", nullptr},
      {R"({"choices":null})", nullptr},
      {R"({"choices":[{}]})", nullptr},
      {R"({"choices":[{"message":null}]})", nullptr},
      {R"({"choices":[{"message":{"content":5}}]})", nullptr},
      {R"({"choices":[{"message":{"tool_calls":[{"function":{"name":"f"}}]}}]})", nullptr},
      {R"({"choices":[{"message":{"tool_calls":[{"id":"c1"}]}}]})", nullptr},
      {R"({"choices":[{"message":{"tool_calls":[{"id":"c1","function":{}}]}}]})", nullptr},
      {R"({"choices":[{"message":{"tool_calls":[{"id":"c1","function":{"name":"f","arguments":null}}]}}]})", nullptr},
      {R"({"choices":[{"message":{"tool_calls":[{"id":null,"function":{"name":"f"}}]}}]})", nullptr},
      {R"("just text")", nullptr},
      {R"([[], null, 3])", nullptr},
  };
  // Each body is read twice, once from a parsed value and once from the raw bytes, and both reads
  // must give the same outcome.
  for (const Case& c : cases) {
    auto from_value = read_openai_chat_response(parse(c.body));
    auto from_bytes = read_openai_chat_response(std::string_view(c.body));
    if (c.expected) {
      ASSERT_TRUE(from_value.has_value()) << c.body << ": " << from_value.error().display();
      ASSERT_TRUE(from_bytes.has_value()) << c.body << ": " << from_bytes.error().display();
      EXPECT_EQ(summary(*from_value), c.expected) << c.body;
      EXPECT_EQ(summary(*from_bytes), c.expected) << c.body;
    } else {
      EXPECT_FALSE(from_value.has_value()) << c.body;
      EXPECT_FALSE(from_bytes.has_value()) << c.body;
    }
  }
}

// The two readers differ on duplicate keys: the value form keeps the last finish_reason, while the
// byte form refuses the body.
TEST(OpenAiRecords, RepeatedKeyLastWinsInValueButFailsFromBytes) {
  const char* body = R"({"choices":[{"message":{"content":"a"},"finish_reason":"stop","finish_reason":"length"}]})";
  auto from_value = read_openai_chat_response(parse(body));
  ASSERT_TRUE(from_value.has_value());
  EXPECT_EQ(from_value->choices.at(0).finish_reason, "length");
  EXPECT_FALSE(read_openai_chat_response(std::string_view(body)).has_value());

  // The byte form refuses empty or blank input, trailing text, an unclosed container and a
  // truncated literal, but accepts whitespace around the value.
  for (const char* bad : {"", "  ", "{} x", "{\"choices\":[]", "nul"}) {
    EXPECT_FALSE(read_openai_chat_response(std::string_view(bad)).has_value()) << bad;
  }
  EXPECT_TRUE(read_openai_chat_response(std::string_view(" \r\n\t{} \n")).has_value());
}

// Only the first choice is mapped, and the model is the one passed in, not the answer's "ignored".
// Arguments are parsed, and empty, unparseable or missing arguments all become an empty object.
TEST(OpenAiAnswer, MapsTheFirstChoice) {
  ChatResponse r = openai_response_to_chat(Provider::Mistral, "sent-model", parse(R"({
    "model":"ignored",
    "choices":[
      {"message":{"content":"hello","tool_calls":[
         {"id":"c1","type":"function","function":{"name":"a","arguments":"{\"x\":[1,2]}"}},
         {"id":"c2","function":{"name":"b","arguments":""}},
         {"id":"c3","function":{"name":"c","arguments":"{not json"}},
         {"id":"c4","function":{"name":"d"}}]},
       "finish_reason":"tool_calls"},
      {"message":{"content":"second"},"finish_reason":"stop"}],
    "usage":{"prompt_tokens":10,"completion_tokens":5,"prompt_tokens_details":{"cached_tokens":7}}})"));
  EXPECT_EQ(r.content, "hello");
  EXPECT_EQ(r.model, "sent-model");
  EXPECT_EQ(r.provider, Provider::Mistral);
  EXPECT_EQ(r.finish_reason, "tool_calls");
  EXPECT_FALSE(r.media.has_value());
  ASSERT_TRUE(r.tool_calls.has_value());
  ASSERT_EQ(r.tool_calls->size(), 4u);
  EXPECT_EQ((*r.tool_calls)[0], (ToolCall{"c1", "a", parse(R"({"x":[1,2]})")}));
  for (std::size_t i = 1; i < 4; ++i) EXPECT_EQ((*r.tool_calls)[i].arguments, json::Value::object()) << i;
  // cached_tokens 7 fills the third usage field; the fourth stays empty.
  EXPECT_EQ(r.usage, (Usage{10, 5, 7u, std::nullopt}));
}

// A readable answer without content keeps its usage and counts a missing value as 0, as in {0, 3}.
// An unreadable one yields default usage and drops even the content it carried. Unreadable rows
// here have a fractional count, a choice without a message, null choices, or a non-object.
TEST(OpenAiAnswer, EmptyAndUnreadableAnswersGiveAnEmptyResponse) {
  struct Case {
    const char* body;
    Usage usage;
  };
  const Case cases[] = {
      {R"({"choices":[],"usage":{"prompt_tokens":10,"completion_tokens":5}})", {10, 5, {}, {}}},
      {R"({"choices":[{"message":{"content":null}}],"usage":{"completion_tokens":3}})", {0, 3, {}, {}}},
      {R"({"choices":[{"message":{"content":"dropped","tool_calls":[]}}],"usage":{"prompt_tokens":12.5}})", {}},
      {R"({"choices":[{"message":{"content":"dropped"}},{}]})", {}},
      {R"({"choices":null})", {}},
      {R"([1,2,3])", {}},
      {R"(null)", {}},
  };
  for (const Case& c : cases) {
    ChatResponse r = openai_response_to_chat(Provider::Openai, "m", parse(c.body));
    EXPECT_EQ(r.content, "") << c.body;
    EXPECT_FALSE(r.tool_calls.has_value()) << c.body;
    EXPECT_FALSE(r.finish_reason.has_value()) << c.body;
    EXPECT_EQ(r.usage, c.usage) << c.body;
  }
}

// Feeds payloads through the accumulator; returns the deltas and the mapped answer.
struct Folded {
  std::vector<std::string> deltas;
  // This is the non-streaming answer rebuilt by openai_stream_finish, and the response below is
  // mapped from it.
  json::Value rebuilt;
  ChatResponse response;
};
Folded fold(const std::vector<std::string>& payloads) {
  OpenAiStreamAccumulator acc;
  Folded f;
  for (const std::string& p : payloads) {
    // A delta is added only when openai_stream_chunk returns text; an empty content piece produces
    // none.
    if (auto piece = openai_stream_chunk(acc, p)) f.deltas.push_back(*piece);
  }
  // The accumulator is moved into the finish call, so it is not touched afterwards.
  f.rebuilt = openai_stream_finish(std::move(acc));
  f.response = openai_response_to_chat(Provider::Openai, "m", f.rebuilt);
  return f;
}

// The non-JSON payload is skipped, and only the first choice is folded, so "ignored" is dropped. A
// later null finish_reason, a null usage and either form of [DONE] leave earlier values intact.
// The rebuilt answer has a single choice, and its keys are written in sorted order.
TEST(OpenAiStreamAccumulator, ContentPiecesFinishReasonAndUsage) {
  Folded f = fold({
      R"({"choices":[{"delta":{"role":"assistant","content":""}}]})",
      R"({"choices":[{"delta":{"content":"Hel"}}]})",
      "not json at all",
      R"({"choices":[{"delta":{"content":"lo"}},{"delta":{"content":"ignored"}}]})",
      R"({"choices":[{"delta":{"content":", world"},"finish_reason":"stop"}],"usage":null})",
      R"({"choices":[],"usage":{"prompt_tokens":9,"completion_tokens":3,"prompt_tokens_details":{"cached_tokens":2}}})",
      R"({"choices":[{"delta":{},"finish_reason":null}],"usage":null})",
      " [DONE] \n",
      "[DONE]",
  });
  EXPECT_EQ(f.deltas, (std::vector<std::string>{"Hel", "lo", ", world"}));
  EXPECT_EQ(f.response.content, "Hello, world");
  EXPECT_EQ(f.response.finish_reason, "stop");
  EXPECT_EQ(f.response.usage, (Usage{9, 3, 2u, std::nullopt}));
  EXPECT_EQ(json::write(f.rebuilt),
            R"({"choices":[{"finish_reason":"stop","message":{"content":"Hello, world"}}],)"
            R"("usage":{"completion_tokens":3,"prompt_tokens":9,"prompt_tokens_details":{"cached_tokens":2}}})");
}

// Fragments for index 0 append to its arguments: "" + {"q" + :"x + y" + } gives {"q":"xy"}. A
// later empty id and name leave "call_a" and "lookup" in place. Index 1 is never sent, so the
// result holds two calls ordered by index and no text deltas.
TEST(OpenAiStreamAccumulator, ToolCallsAssembledByIndex) {
  Folded f = fold({
      R"({"choices":[{"delta":{"tool_calls":[{"index":0,"id":"call_a","type":"function","function":{"name":"lookup","arguments":""}}]}}]})",
      R"({"choices":[{"delta":{"tool_calls":[{"index":0,"function":{"arguments":"{\"q\""}}]}}]})",
      R"({"choices":[{"delta":{"tool_calls":[{"index":2,"id":"call_c","function":{"name":"other","arguments":"{}"}}]}}]})",
      R"({"choices":[{"delta":{"tool_calls":[{"index":0,"id":"","function":{"name":"","arguments":":\"x"}}]}}]})",
      R"({"choices":[{"delta":{"tool_calls":[{"index":0,"function":{"arguments":"y\""}}]}}]})",
      R"({"choices":[{"delta":{"tool_calls":[{"index":0,"function":{"arguments":"}"}}]}}],"usage":null})",
      R"({"choices":[{"delta":{},"finish_reason":"tool_calls"}]})",
  });
  EXPECT_TRUE(f.deltas.empty());
  EXPECT_EQ(f.response.content, "");
  EXPECT_EQ(f.response.finish_reason, "tool_calls");
  ASSERT_TRUE(f.response.tool_calls.has_value());
  EXPECT_EQ(*f.response.tool_calls, (std::vector<ToolCall>{{"call_a", "lookup", parse(R"({"q":"xy"})")},
                                                            {"call_c", "other", json::Value::object()}}));
}

// Of the named calls only "neg" (read as index 0) and "last" (index 1023) survive. Non-string name
// and arguments leave "n" in place. A tool_calls that is not an array, choices that are not an
// array, a non-object choice and a top-level array are all skipped without failing the fold.
TEST(OpenAiStreamAccumulator, HostileIndexesNeitherAllocateNorCrash) {
  // A missing, negative or fractional index counts as 0; indexes at or past the bound are
  // ignored instead of sizing anything by them.
  Folded f = fold({
      R"({"choices":[{"delta":{"tool_calls":[{"index":1000000000000000,"id":"huge","function":{"name":"h"}}]}}]})",
      R"({"choices":[{"delta":{"tool_calls":[{"index":18446744073709551615,"id":"max","function":{"name":"m"}}]}}]})",
      R"({"choices":[{"delta":{"tool_calls":[{"index":1024,"id":"bound","function":{"name":"b"}}]}}]})",
      R"({"choices":[{"delta":{"tool_calls":[{"index":1023,"id":"last","function":{"name":"l"}}]}}]})",
      R"({"choices":[{"delta":{"tool_calls":[{"index":-5,"id":"neg","function":{"name":"n"}}]}}]})",
      R"({"choices":[{"delta":{"tool_calls":[{"index":2.0,"function":{"arguments":"{}"}}]}}]})",
      R"({"choices":[{"delta":{"tool_calls":[{"function":{"name":5,"arguments":7}}, 3, null]}}]})",
      R"({"choices":[{"delta":{"tool_calls":{"index":0}}}]})",
      R"({"choices":"nope"})",
      R"({"choices":[7]})",
      R"([1,2])",
  });
  ASSERT_TRUE(f.response.tool_calls.has_value());
  EXPECT_EQ(*f.response.tool_calls,
            (std::vector<ToolCall>{{"neg", "n", json::Value::object()}, {"last", "l", json::Value::object()}}));
}

// With no chunks, the rebuilt answer still has one choice with empty content and a null
// finish_reason, which maps to an empty response with default usage.
TEST(OpenAiStreamAccumulator, EmptyStreamAndWrongUsageShape) {
  Folded empty = fold({});
  EXPECT_EQ(json::write(empty.rebuilt), R"({"choices":[{"finish_reason":null,"message":{"content":""}}]})");
  EXPECT_EQ(empty.response.content, "");
  EXPECT_FALSE(empty.response.finish_reason.has_value());
  EXPECT_EQ(empty.response.usage, Usage{});

  // A usage of the wrong shape makes the rebuilt answer unreadable: the answer is empty.
  Folded bad = fold({R"({"choices":[{"delta":{"content":"x"}}]})", R"({"usage":{"prompt_tokens":"9"}})"});
  // The delta "x" is still handed out while streaming; only the rebuilt answer fails to read.
  EXPECT_EQ(bad.deltas, (std::vector<std::string>{"x"}));
  EXPECT_EQ(bad.response.content, "");
}

}  // namespace
}  // namespace brenvik::gateway
