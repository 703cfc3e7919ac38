/*
 * Tests how content_block_from_value and content_blocks_from_value read content blocks from JSON.
 * A block may be an object with a "type" tag or an array whose first element is the tag. Media
 * sources are objects tagged by "kind" or positional arrays, with kind given by name or by index:
 * 0 is artifact, 1 is url, 2 is base64. The helpers build expected blocks so that each case
 * compares a whole parsed block for equality.
 */
#include <gtest/gtest.h>

#include "brenvik/agents/content.hpp"
#include "support.hpp"

namespace brenvik::agents {
namespace {

using gateway::ContentBlock;
using gateway::MediaSource;
using testing::J;

// Shorthands for expected values. artifact takes an optional version, and url's media type
// defaults to absent.
ContentBlock image(MediaSource s) { return ContentBlock{ContentBlock::Image{std::move(s)}}; }
MediaSource artifact(std::string id, std::optional<std::uint32_t> v, std::string mt) {
  return MediaSource{MediaSource::Artifact{std::move(id), v, std::move(mt)}};
}
MediaSource url(std::string u, std::optional<std::string> mt = std::nullopt) {
  return MediaSource{MediaSource::Url{std::move(u), std::move(mt)}};
}
MediaSource base64(std::string mt, std::string data) { return MediaSource{MediaSource::Base64{std::move(mt), std::move(data)}}; }

// Objects ignore members they do not need, such as a text block's source and x, or an audio
// block's text. Base64 data is stored unchecked. A version may reach the uint32 maximum,
// 4294967295, and null counts as no version.
TEST(ContentBlocks, Accepted) {
  struct Case {
    const char* json;
    ContentBlock block;
  } cases[] = {
      {R"({"text":"hi","type":"text","source":5,"x":null})", ContentBlock{ContentBlock::Text{"hi"}}},
      {R"(["text",""])", ContentBlock{ContentBlock::Text{""}}},
      {R"({"type":"audio","text":7,"source":["url","u"]})", ContentBlock{ContentBlock::Audio{url("u")}}},
      {R"(["file",{"kind":2,"mediaType":"a/b","data":"%%%not base64"}])",
       ContentBlock{ContentBlock::File{base64("a/b", "%%%not base64")}}},
      {R"({"type":"image","source":{"kind":"artifact","artifactId":"a1","mediaType":"image/png"}})",
       image(artifact("a1", std::nullopt, "image/png"))},
      {R"({"type":"image","source":{"kind":0,"artifactId":"a1","version":null,"mediaType":"m"}})",
       image(artifact("a1", std::nullopt, "m"))},
      {R"({"type":"image","source":{"kind":"artifact","artifactId":"a1","version":4294967295,"mediaType":"m"}})",
       image(artifact("a1", 4294967295u, "m"))},
      {R"(["image",["artifact","a1",null,"m"]])", image(artifact("a1", std::nullopt, "m"))},
      {R"(["image",["artifact","a1",3,"m"]])", image(artifact("a1", 3, "m"))},
      {R"(["image",[1,"u",null]])", image(url("u"))},
      {R"(["image",{"kind":"url","url":"u","mediaType":"image/gif","type":"base64"}])", image(url("u", "image/gif"))},
      {R"(["image",["base64","m",""]])", image(base64("m", ""))},
  };
  // SCOPED_TRACE labels any failure with the input JSON.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto r = content_block_from_value(J(c.json));
    // On a failed parse, ASSERT stops this test and prints the parser's message.
    ASSERT_TRUE(r.has_value()) << r.error().display();
    EXPECT_EQ(*r, c.block);
  }
}

// Covers wrong shapes, case-sensitive tags and kinds, and kinds that are outside 0 to 2 or are not
// integers (1.0, true). It also covers versions that are negative, fractional, above the uint32
// maximum or strings, arrays of the wrong length, and missing or null required members.
TEST(ContentBlocks, Refused) {
  const char* cases[] = {
      "null", "\"text\"", "5", "[]",
      R"(["text"])",                         // tag alone
      R"(["text","a","b"])",                 // left-over element
      R"({"type":"Text","text":"a"})",       // tag case matters
      R"({"Type":"text","text":"a"})",       // not the tag member
      R"({"type":1,"text":"a"})",            // blocks are selected by name only
      R"({"type":"text","text":null})",
      R"({"type":"text"})",
      R"({"type":"image","source":"http://x"})",
      R"({"type":"image"})",
      R"({"type":"image","source":{"type":"url","url":"u"}})",  // "type" is not a source's tag
      R"(["image",{"kind":3,"url":"u"}])",
      R"(["image",{"kind":-1,"url":"u"}])",
      R"(["image",{"kind":1.0,"url":"u"}])",
      R"(["image",{"kind":"URL","url":"u"}])",
      R"(["image",{"kind":true,"url":"u"}])",
      R"(["image",[]])",
      R"(["image",{"kind":"artifact","artifactId":"a","version":-1,"mediaType":"m"}])",
      R"(["image",{"kind":"artifact","artifactId":"a","version":2.0,"mediaType":"m"}])",
      R"(["image",{"kind":"artifact","artifactId":"a","version":4294967296,"mediaType":"m"}])",
      R"(["image",{"kind":"artifact","artifactId":"a","version":"1","mediaType":"m"}])",
      R"(["image",{"kind":"artifact","artifactId":"a","mediaType":null}])",
      R"(["image",["artifact","a"]])",
      R"(["image",["artifact","a","m"]])",   // the media type stands where the version belongs
      R"(["image",["url"]])",
      R"(["image",["url","u",null,1]])",
      R"(["image",{"kind":"url","url":"u","mediaType":5}])",
      R"(["image",{"kind":"base64"}])",
      R"(["image",{"kind":"base64","mediaType":"m"}])",
      R"(["image",["url","u"],1])",
  };
  // Every case must fail; a single accepted case fails the test with its JSON in the trace.
  for (const char* c : cases) {
    SCOPED_TRACE(c);
    EXPECT_FALSE(content_block_from_value(J(c)).has_value());
  }
}

// A list must be a JSON array. An empty array gives an empty list, one bad element rejects the
// whole list, and the two block forms may be mixed.
TEST(ContentBlocks, ListsFailWhole) {
  auto empty = content_blocks_from_value(J("[]"));
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());
  EXPECT_FALSE(content_blocks_from_value(J(R"({"type":"text","text":"a"})")).has_value());
  EXPECT_FALSE(content_blocks_from_value(J(R"([["text","a"],["text"]])")).has_value());
  auto two = content_blocks_from_value(J(R"([["text","a"],{"type":"text","text":"b"}])"));
  ASSERT_TRUE(two.has_value());
  EXPECT_EQ(two->size(), 2u);
}

}  // namespace
}  // namespace brenvik::agents
