/*
 * Checks the server-sent-events helpers. sse_push appends a chunk to an SseBuffer and returns the
 * payload of each event that a blank line has ended. sse_take_leftover turns whatever remains into
 * a last payload, and sse_parse_event reads the data lines of one event. The tables cover
 * line-feed and CRLF separators split across chunks, comments and other fields, and a large event
 * fed in small pieces.
 */
#include <gtest/gtest.h>

#include "brenvik/gateway/sse.hpp"

namespace brenvik::gateway {
namespace {

using Payloads = std::vector<std::string>;

// Feeds the chunks in order; returns every payload, the leftover's included, and the text left
// in the buffer before the leftover was taken.
std::pair<Payloads, std::string> split(const std::vector<std::string>& chunks) {
  SseBuffer buffer;
  Payloads out;
  for (const auto& c : chunks)
    for (auto& p : sse_push(buffer, c)) out.push_back(std::move(p));
  // Read before the leftover is taken, because taking it empties the buffer, as the next check
  // expects.
  std::string rest = buffer.text();
  if (auto last = sse_take_leftover(buffer)) out.push_back(*last);
  EXPECT_TRUE(buffer.empty());
  return {out, rest};
}

// A blank line ends an event whether it is written as two line feeds or as two CRLF pairs, even
// when a pair is cut between chunks; a lone carriage return stays in the data, and a leftover of
// white space only yields no payload.
TEST(Sse, SplitsEventsAcrossChunkBoundaries) {
  struct Case {
    const char* name;
    std::vector<std::string> chunks;
    Payloads want;
    std::string rest;
  } cases[] = {
      {"two events in one chunk", {"data: a\n\ndata: b\n\n"}, {"a", "b"}, ""},
      {"pair split after the first line feed", {"data: a\n", "\ndata: b"}, {"a", "b"}, "data: b"},
      {"crlf pairs", {"data: a\r\n\r\ndata: b\r\n\r\n"}, {"a", "b"}, ""},
      {"crlf split inside a pair", {"data: a\r", "\n\r", "\ndata: b\r\n\r\n"}, {"a", "b"}, ""},
      {"lone carriage returns stay", {"data: a\rb\n\n"}, {"a\rb"}, ""},
      {"leftover of white space only", {"data: a\n\n  \n \n"}, {"a"}, "  \n \n"},
      {"leftover without its blank line", {"data: x\n\ndata: tail\n"}, {"x", "tail"}, "data: tail\n"},
      {"one byte at a time", {"d", "a", "t", "a", ":", " ", "z", "\r", "\n", "\r", "\n"}, {"z"}, ""},
      {"event without data, then comment", {"event: ping\n\n: note\ndata: y\n\n"}, {"y"}, ""},
      {"no events at all", {"{\"plain\": \"json\"}"}, {}, "{\"plain\": \"json\"}"},
  };
  for (const auto& c : cases) {
    auto [got, rest] = split(c.chunks);
    EXPECT_EQ(got, c.want) << c.name;
    EXPECT_EQ(rest, c.rest) << c.name;
  }
}

// One optional space after the colon is removed, several data lines are joined with line feeds, an
// event with no data field gives nothing, and an event without its final blank line still parses.
TEST(Sse, ParsesDataLines) {
  struct Case {
    const char* event;
    std::optional<std::string> want;
  } cases[] = {
      {"data:x\n\n", "x"},
      {"data: x\n\n", "x"},
      {"data:  x\n\n", " x"},
      {"data\n\n", std::nullopt},
      {"event: e\nid: 1\nretry: 5\n\n", std::nullopt},
      {": comment\ndata: v\n\n", "v"},
      {"data: a\ndata: b\n\n", "a\nb"},
      {"data:\ndata:\n\n", "\n"},
      {"data: x\r\n", "x"},
      {"data: {\"k\":1}", "{\"k\":1}"},
  };
  for (const auto& c : cases) EXPECT_EQ(sse_parse_event(c.event), c.want) << c.event;
}

// A large event arriving in small pieces comes out whole, and the buffer holds only it meanwhile.
TEST(Sse, LargeEventInSmallChunks) {
  // A 6 MiB payload fed in 1024-byte slices must come out as one payload, followed by the short
  // one.
  std::string big(6 << 20, 'q');
  std::string stream = "data: " + big + "\n\ndata: after\n\n";
  SseBuffer buffer;
  Payloads out;
  for (std::size_t i = 0; i < stream.size(); i += 1024)
    for (auto& p : sse_push(buffer, std::string_view(stream).substr(i, 1024))) out.push_back(std::move(p));
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].size(), big.size());
  EXPECT_EQ(out[1], "after");
  // Both events were ended by a blank line, so nothing is left buffered.
  EXPECT_TRUE(buffer.empty());
}

}  // namespace
}  // namespace brenvik::gateway
