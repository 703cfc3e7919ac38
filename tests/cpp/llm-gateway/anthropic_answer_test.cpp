// The Anthropic answer side: the whole-answer record reader, the stream accumulator and the
// mapping to ChatResponse.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "brenvik/gateway/anthropic.hpp"
#include "brenvik/json/reader.hpp"
#include "brenvik/json/writer.hpp"
#include "llm-gateway/fixtures.hpp"

namespace brenvik::gateway {
namespace {

// Checks the Anthropic answer path. read_anthropic_raw_response turns a body into a raw record or
// an error, and anthropic_response_to_chat maps that record to a ChatResponse. The streaming side
// feeds events one at a time into an AnthropicStreamState through anthropic_stream_event, and
// anthropic_stream_finish then produces a raw record that goes through the same mapping. The
// reader cases pin down which shapes are accepted and which are refused, and what the nesting
// limit counts. The stream cases pin down which deltas are handed on, and how malformed events,
// indexes and counts are skipped or clipped.
TEST(AnthropicRecords, AcceptedAnswers) {
  // Space, newline, carriage return and tab after the object are accepted as trailing whitespace.
  auto a = read_anthropic_raw_response(
      R"({"content":[{"type":"text","text":"hi"}],"stop_reason":"end_turn","usage":{"input_tokens":10,"output_tokens":2}})"
      " \n\r\t");
  ASSERT_TRUE(a.has_value());
  ASSERT_EQ(a->content.size(), 1u);
  EXPECT_EQ(a->content[0].type, "text");
  EXPECT_EQ(a->content[0].text, "hi");
  EXPECT_EQ(a->stop_reason, "end_turn");
  EXPECT_EQ(a->usage.input_tokens, 10u);
  // A cache count missing from usage stays empty here; the mapping below is what turns it into 0.
  EXPECT_FALSE(a->usage.cache_read_input_tokens.has_value());

  // Unknown top-level members such as id are allowed, a thinking block's non-string payload is not
  // read into text, and null reads the same as an absent stop_reason, input or cache count.
  auto b = read_anthropic_raw_response(
      R"({"id":"msg","content":[{"type":"thinking","thinking":{"deep":[1]}},)"
      R"({"type":"tool_use","id":"t","name":"n","input":{}},{"type":"tool_use","input":null}],)"
      R"("stop_reason":null,"usage":{"input_tokens":4294967295,"output_tokens":0,"cache_read_input_tokens":null,)"
      R"("cache_creation_input_tokens":7}})");
  ASSERT_TRUE(b.has_value());
  ASSERT_EQ(b->content.size(), 3u);
  EXPECT_EQ(b->content[0].type, "thinking");
  EXPECT_FALSE(b->content[0].text.has_value());
  // An empty input object is kept as an object, while a null input reads as no input at all.
  EXPECT_EQ(b->content[1].input, json::Value::object());
  EXPECT_FALSE(b->content[2].input.has_value());
  EXPECT_FALSE(b->stop_reason.has_value());
  // 4294967295 is the largest 32-bit unsigned value and still reads; 4294967296 is among the
  // refused bodies below.
  EXPECT_EQ(b->usage.input_tokens, 4294967295u);
  EXPECT_FALSE(b->usage.cache_read_input_tokens.has_value());
  EXPECT_EQ(b->usage.cache_creation_input_tokens, 7u);

  // Positional form: content, stop_reason, then usage as [input, output]. Here [["text","hi"]] is
  // one text block and [1,2] gives output_tokens 2.
  auto arr = read_anthropic_raw_response(R"([[["text","hi"]],null,[1,2]])");
  ASSERT_TRUE(arr.has_value());
  EXPECT_EQ(arr->content[0].text, "hi");
  EXPECT_EQ(arr->usage.output_tokens, 2u);

  // An empty content list still counts as present content, which the refused list shows to be
  // required.
  auto empty = read_anthropic_raw_response(R"({"content":[],"usage":{"input_tokens":0,"output_tokens":0}})");
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->content.empty());
}

// Every body must fail. The causes are a missing or null content or usage, a missing count, a
// block without type, a count written as a float, string, negative, exponent or above 32 bits, a
// repeated member, data after the record, empty or non-JSON text, a positional array with a fourth
// element, and 200 nested arrays.
TEST(AnthropicRecords, RefusedAnswers) {
  const char* usage = R"("usage":{"input_tokens":1,"output_tokens":2})";
  const std::string refused[] = {
      std::string(R"({"content":[]})"),
      std::string(R"({)") + usage + "}",
      R"({"content":[],"usage":null})",
      R"({"content":null,)" + std::string(usage) + "}",
      R"({"content":[],"usage":{"output_tokens":2}})",
      R"({"content":[],"usage":{"input_tokens":1}})",
      R"({"content":[{"text":"no type"}],)" + std::string(usage) + "}",
      R"({"content":[],"usage":{"input_tokens":1,"output_tokens":2,"cache_read_input_tokens":3.0}})",
      R"({"content":[],"usage":{"input_tokens":4294967296,"output_tokens":2}})",
      R"({"content":[],"usage":{"input_tokens":-1,"output_tokens":2}})",
      R"({"content":[],"usage":{"input_tokens":"1","output_tokens":2}})",
      R"({"content":[],"usage":{"input_tokens":1e2,"output_tokens":2}})",
      R"({"content":[],)" + std::string(usage) + "," + usage + "}",
      R"({"content":[],)" + std::string(usage) + "} {}",
      R"({"content":[{"type":"text","type":"text"}],)" + std::string(usage) + "}",
      "",
      "not json",
      R"([[["text","hi"]],null,[1,2],null])",
      std::string(200, '[') + std::string(200, ']'),
  };
  for (const std::string& body : refused) {
    // The body is streamed into the failure message so the failing case can be told apart.
    EXPECT_FALSE(read_anthropic_raw_response(body).has_value()) << body;
  }
}

// The reader's nesting limit holds for the whole body: members that no record names count too.
TEST(AnthropicRecords, NestingLimitCoversUnknownMembers) {
  // Puts `extra` under an unknown member x of an otherwise valid answer, so only its nesting
  // decides the result.
  auto body = [](const std::string& extra) {
    return R"({"content":[],"usage":{"input_tokens":1,"output_tokens":2},"x":)" + extra + "}";
  };
  struct Case {
    std::string body;
    bool reads;
  };
  // The answer object is one level, so 126 arrays make 127 levels and read, while 127 make 128 and
  // fail. An object wrapper adds a level, so 126 arrays inside it also fail. Inside a block's
  // input, the answer, the content array and the block object are three levels, so 125 arrays
  // there reach 128. The escaped quote and backslash must not end the string early, or its 300
  // brackets would count.
  const Case cases[] = {
      {body(nested_arrays(126)), true},  // 127 levels with the answer object
      {body(nested_arrays(127)), false},
      {body(nested_arrays(10'000'000)), false},
      {body(R"({"a":)" + nested_arrays(126) + "}"), false},
      {body(R"("\"\\)" + std::string(300, '[') + R"(")"), true},  // brackets inside a string
      {R"({"content":[{"type":"t","input":)" + nested_arrays(125) + R"(}],"usage":{"input_tokens":1,"output_tokens":2}})",
       false},
  };
  for (const Case& c : cases) {
    auto r = read_anthropic_raw_response(c.body);
    EXPECT_EQ(r.has_value(), c.reads) << c.body.substr(0, 80);
    // Only refusals have their message checked; a case that reads unexpectedly has already failed
    // the line above.
    if (!c.reads && !r) {
      EXPECT_EQ(r.error().message, "recursion limit exceeded");
    }
  }
  auto deep = read_anthropic_raw_response("{\"content\":[],\n\"x\":" + nested_arrays(127) + "}");
  ASSERT_FALSE(deep.has_value());
  EXPECT_EQ(deep.error().display(), "recursion limit exceeded at line 2 column 131");
}

// Text blocks are concatenated in order; a text block without text adds nothing, and a thinking
// block's text is not included. Every tool_use block becomes a ToolCall, with a missing id or name
// as an empty string and a missing input as an empty object.
TEST(AnthropicMapping, TextJoinedCallsInOrderCacheCountsAlwaysSet) {
  auto raw = read_anthropic_raw_response(
      R"({"content":[{"type":"text","text":"a"},{"type":"tool_use","id":"t1","name":"look","input":{"q":1}},)"
      R"({"type":"text"},{"type":"tool_use"},{"type":"thinking","text":"hidden"},{"type":"text","text":"b"}],)"
      R"("usage":{"input_tokens":3,"output_tokens":4}})");
  ASSERT_TRUE(raw.has_value());
  ChatResponse r = anthropic_response_to_chat(Provider::Anthropic, "claude-x", *raw);
  EXPECT_EQ(r.content, "ab");
  EXPECT_EQ(r.model, "claude-x");
  ASSERT_TRUE(r.tool_calls.has_value());
  ASSERT_EQ(r.tool_calls->size(), 2u);
  EXPECT_EQ((*r.tool_calls)[0], (ToolCall{"t1", "look", parse(R"({"q":1})")}));
  EXPECT_EQ((*r.tool_calls)[1], (ToolCall{"", "", json::Value::object()}));
  EXPECT_FALSE(r.finish_reason.has_value());
  // Absent cache counts map to 0 rather than staying empty, which is what the test name means by
  // always set.
  EXPECT_EQ(r.usage, (Usage{3, 4, 0u, 0u}));
  EXPECT_FALSE(r.media.has_value());

  // After the first erase the list is [a, text-less, tool_use, thinking, b], so erasing index 2
  // removes the second tool_use and no tool_use blocks remain.
  raw->content.erase(raw->content.begin() + 1);
  raw->content.erase(raw->content.begin() + 2);
  raw->stop_reason = "max_tokens";
  raw->usage.cache_read_input_tokens = 5;
  raw->usage.cache_creation_input_tokens = 6;
  r = anthropic_response_to_chat(Provider::Anthropic, "m", *raw);
  // With no tool_use blocks, tool_calls is left empty instead of holding an empty list.
  EXPECT_FALSE(r.tool_calls.has_value());
  EXPECT_EQ(r.finish_reason, "max_tokens");
  EXPECT_EQ(r.usage, (Usage{3, 4, 5u, 6u}));
}

// Feeds events, collecting the pieces that would go to on_delta.
struct StreamRun {
  AnthropicStreamState state;
  std::vector<std::string> deltas;
  void feed(std::initializer_list<const char*> events) {
    for (const char* e : events) {
      // Events that give no delta are dropped, but an empty-string delta is still recorded.
      if (auto d = anthropic_stream_event(state, e)) deltas.push_back(*d);
    }
  }
  // The accumulated record goes through the same mapping as a whole answer, under a fixed model
  // name.
  ChatResponse finish() { return anthropic_response_to_chat(Provider::Anthropic, "m", anthropic_stream_finish(state)); }
};

TEST(AnthropicStream, TextToolInputsAndUsage) {
  StreamRun run;
  // The start event's own text is not read, ping and non-object events are skipped, and the second
  // message_delta's null stop_reason and negative output count leave the earlier values in place.
  run.feed({
      R"({"type":"message_start","message":{"usage":{"input_tokens":25,"output_tokens":1}}})",
      R"({"type":"content_block_start","index":0,"content_block":{"type":"text","text":"not read"}})",
      R"({"type":"ping"})",
      R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"Hel"}})",
      R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":""}})",
      R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"lo"}})",
      R"({"type":"content_block_delta","index":5,"delta":{"type":"text_delta","text":"orphan"}})",
      R"({"type":"content_block_start","index":1,"content_block":{"type":"tool_use","id":"t1","name":"calc"}})",
      R"({"type":"content_block_delta","index":1,"delta":{"type":"input_json_delta","partial_json":"{\"a\":"}})",
      R"({"type":"content_block_delta","index":1,"delta":{"type":"input_json_delta","partial_json":"[1]}"}})",
      R"({"type":"content_block_start","index":2,"content_block":{"type":"tool_use","id":"t2","name":"none"}})",
      R"({"type":"content_block_start","index":3,"content_block":{"type":"tool_use","id":"t3","name":"bad"}})",
      R"({"type":"content_block_delta","index":3,"delta":{"type":"input_json_delta","partial_json":"{\"a\""}})",
      R"({"type":"content_block_delta","index":-1,"delta":{"type":"text_delta","text":"negative"}})",
      R"({"type":"content_block_delta","index":1.0,"delta":{"type":"text_delta","text":"float"}})",
      "not json",
      R"(["type"])",
      R"({"type":"message_delta","delta":{"stop_reason":"tool_use"},"usage":{"output_tokens":40}})",
      R"({"type":"message_delta","delta":{"stop_reason":null},"usage":{"output_tokens":-3,"cache_read_input_tokens":4294967297}})",
      R"({"type":"message_stop"})",
  });
  // The delta for index 5, never started, is still handed on; the negative index -1 and the
  // fractional index 1.0 give nothing.
  EXPECT_EQ(run.deltas, (std::vector<std::string>{"Hel", "", "lo", "orphan"}));
  ChatResponse r = run.finish();
  // A delta at an index with no started block is handed on but kept out of content, so "orphan" is
  // absent.
  EXPECT_EQ(r.content, "Hello");
  ASSERT_TRUE(r.tool_calls.has_value());
  // The two pieces for index 1 join to {"a":[1]}. t2 received no input and t3's joined piece does
  // not parse, and both come out as an empty object.
  EXPECT_EQ(*r.tool_calls, (std::vector<ToolCall>{{"t1", "calc", parse(R"({"a":[1]})")},
                                                   {"t2", "none", json::Value::object()},
                                                   {"t3", "bad", json::Value::object()}}));
  // The earlier tool_use is kept. 4294967297 is 2^32 + 1, so the cache read count ends as 1, and
  // output stays at 40.
  EXPECT_EQ(r.finish_reason, "tool_use");
  // A streamed count above 32 bits keeps its low 32 bits.
  EXPECT_EQ(r.usage, (Usage{25, 40, 1u, 0u}));
}

// Indexes as large as 10^15 and the largest 64-bit unsigned value are ignored for both start and
// delta events; only index 3 yields a piece.
TEST(AnthropicStream, HugeIndexesAllocateNothing) {
  StreamRun run;
  run.feed({
      R"({"type":"content_block_start","index":1000000000000000,"content_block":{"type":"text"}})",
      R"({"type":"content_block_delta","index":1000000000000000,"delta":{"type":"text_delta","text":"x"}})",
      R"({"type":"content_block_delta","index":18446744073709551615,"delta":{"type":"text_delta","text":"y"}})",
      R"({"type":"content_block_delta","index":3,"delta":{"type":"text_delta","text":"z"}})",
  });
  EXPECT_EQ(run.deltas, (std::vector<std::string>{"z"}));
  // A single slot exists afterwards, so none of the huge indexes grew the block list to their
  // size.
  EXPECT_EQ(run.state.blocks.size(), 1u);
  ChatResponse r = run.finish();
  // The "z" piece was handed on but is not in content, and with no message events every count is
  // 0.
  EXPECT_EQ(r.content, "");
  EXPECT_EQ(r.usage, (Usage{0, 0, 0u, 0u}));
}

// An error event is stored in state.error as its type, a colon and its message, and the delta
// before it is still handed on.
TEST(AnthropicStream, ErrorEventIsRecorded) {
  StreamRun run;
  run.feed({
      R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"par"}})",
      R"({"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}})",
  });
  EXPECT_EQ(run.deltas, (std::vector<std::string>{"par"}));
  EXPECT_EQ(run.state.error, "overloaded_error: Overloaded");
}

}  // namespace
}  // namespace brenvik::gateway
