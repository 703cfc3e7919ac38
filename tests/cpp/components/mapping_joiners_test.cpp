/*
 * Table-driven checks for the field-mapping, extraction, deduplication, joining and
 * document-writing components. Each RunCase gives a component kind, its JSON params, the input
 * channels and the exact JSON text expected back, and expect_runs executes the table. The
 * build-error test runs bad params with no channels and compares the text run returns, which is
 * then the error message, with the expected message.
 */
#include <gtest/gtest.h>

#include "run_component.hpp"

namespace brenvik::components {
namespace {

using testing::expect_runs;
using testing::run;
using testing::RunCase;

TEST(FieldMappingAndJoiners, Runs) {
  // Each mapping entry pairs an output key with a dotted input path. In the first case "meta.year"
  // is missing and comes back null, and the empty path reads the value stored under the empty key
  // (5). Output keys come back sorted: all, title, year.
  const char* mapper = R"({"from":"in","into":"o","mapping":{"title":"meta.title","year":"meta.year","all":""}})";
  // With finalOnly and no path, a string is cut to what follows the last lowercase "final:" marker
  // and trimmed. A string holding only "FINAL:" is returned untouched, spaces included. A
  // non-string value, such as an object with reasoning, passes through unchanged.
  const char* final_only = R"({"from":"in","into":"o","finalOnly":true})";
  const char* writer = R"({"from":"new","into":"docs"})";
  // Without dedupeBy a repeated id is appended again. With dedupeBy "id" the document already in
  // `docs` wins and the incoming one is dropped.
  const char* writer_dedupe = R"({"from":"new","into":"docs","dedupeBy":"id"})";
  // "items.0" gives null, so a numeric path segment does not index into an array. The deduplicator
  // treats 1 and "1" as one value and keeps the first. With key "id", the two {"n":3} items and
  // the two {"id":null} items each collapse to one. The plain string "x" does not appear in the
  // output. A non-array input gives [].
  const RunCase cases[] = {
      {"fieldMapper", mapper, R"({"in":{"meta":{"title":"T"},"":5}})", R"({"o":{"all":5,"title":"T","year":null}})"},
      {"fieldMapper", mapper, "{}", R"({"o":{"all":null,"title":null,"year":null}})"},
      {"fieldMapper", R"({"from":"in","into":"o","mapping":{}})", R"({"in":1})", R"({"o":{}})"},
      {"fieldExtractor", R"({"from":"in","into":"o"})", R"({"in":[1,{"a":2}]})", R"({"o":[1,{"a":2}]})"},
      {"fieldExtractor", R"({"from":"in","into":"o","path":"items.0"})", R"({"in":{"items":[1]}})", R"({"o":null})"},
      {"fieldExtractor", R"({"from":"in","into":"o","path":"a.b","finalOnly":true})", R"({"in":{"a":{"b":"final: x final:  y \n"}}})", R"({"o":"y"})"},
      {"fieldExtractor", final_only, R"({"in":"  no marker FINAL: z "})", R"({"o":"  no marker FINAL: z "})"},
      {"fieldExtractor", final_only, R"({"in":{"reasoning":"final: x"}})", R"({"o":{"reasoning":"final: x"}})"},
      {"deduplicator", R"({"from":"l","into":"o"})", R"({"l":["a","b","a",1,"1"]})", R"({"o":["a","b",1]})"},
      {"deduplicator", R"({"from":"l","into":"o","key":"id"})", R"({"l":[{"id":"x","n":1},{"id":"x","n":2},{"n":3},{"n":3},"x",{"id":null},{"id":null}]})",
       R"({"o":[{"id":"x","n":1},{"n":3},{"id":null}]})"},
      {"deduplicator", R"({"from":"l","into":"o"})", R"({"l":"abc"})", R"({"o":[]})"},
      {"documentJoiner", R"({"into":"o","fromChannels":["a","s","a","missing"]})", R"({"a":[1,2],"s":"str"})", R"({"o":[1,2,1,2]})"},
      {"documentJoiner", R"({"into":"o","dedupeBy":"id","fromChannels":["a","b"]})", R"({"a":[{"id":1,"v":"a"}],"b":[{"id":"1","v":"b"},{"id":2}]})",
       R"({"o":[{"id":1,"v":"a"},{"id":2}]})"},
      {"listJoiner", R"({"into":"o","mode":"interleave","fromChannels":["a","none","b"]})", R"({"a":[1,2,3],"b":[4]})", R"({"o":[1,4,2,3]})"},
      {"listJoiner", R"({"into":"o","mode":"union","fromChannels":["a","b"]})", R"({"a":[{"a":1}],"b":[{"a":1},"x"]})", R"({"o":[{"a":1},"x"]})"},
      {"listJoiner", R"({"into":"o","fromChannels":["a","a"]})", R"({"a":[1]})", R"({"o":[1,1]})"},
      {"listJoiner", R"({"into":"o","fromChannels":[]})", "{}", R"({"o":[]})"},
      {"documentWriter", writer, R"({"docs":["d1"],"new":["d2"]})", R"({"docs":["d1","d2"]})"},
      {"documentWriter", writer, R"({"docs":[{"id":1},{"id":2}],"new":[{"id":2}]})", R"({"docs":[{"id":1},{"id":2},{"id":2}]})"},
      {"documentWriter", writer_dedupe, R"({"docs":[{"id":1},{"id":2,"v":"old"}],"new":[{"id":2,"v":"new"}]})",
       R"({"docs":[{"id":1},{"id":2,"v":"old"}]})"},
      {"documentWriter", R"({"from":"new","into":"out","store":"kept"})", R"({"kept":[1],"out":[9],"new":[2]})", R"({"out":[1,2]})"},
  };
  // Both joiners skip channels that are missing or not arrays, and they repeat a channel listed
  // twice. The documentJoiner's dedupeBy treats id 1 and "1" as one id. Interleave takes items in
  // turn until every list runs out, so [1,2,3] and [4] give 1,4,2,3. Union drops deep-equal items.
  // With `store`, the old list is read from that channel and the result replaces whatever `into`
  // held.
  expect_runs(cases);
}

TEST(FieldMappingAndJoiners, BuildErrors) {
  // The mapping {"z":3,"a":"x","b":null} reports `b` although `z` is also invalid. So entries are
  // checked in sorted key order and the first failure is reported. listJoiner's mode match is
  // case-sensitive: "Concat" fails.
  const RunCase errors[] = {
      {"fieldMapper", R"({"from":"a","into":"b"})", "", "component fieldMapper: missing required param `mapping`"},
      {"fieldMapper", R"({"from":"a","into":"b","mapping":null})", "", "component fieldMapper: param `mapping` is invalid: expected an object of { outKey: inKeyPath }"},
      {"fieldMapper", R"({"from":"a","into":"b","mapping":{"z":3,"a":"x","b":null}})", "",
       "component fieldMapper: param `mapping` is invalid: value for `b` must be a string path"},
      {"fieldExtractor", R"({"from":"a","into":"b","path":null,"finalOnly":"yes"})", "", "component fieldExtractor: param `finalOnly` is invalid: expected a boolean"},
      {"listJoiner", R"({"into":"o","mode":"Concat","fromChannels":[]})", "",
       R"(component listJoiner: param `mode` is invalid: expected "concat", "union" or "interleave", got "Concat")"},
      {"listJoiner", R"({"into":"o","fromChannels":null})", "", "component listJoiner: param `fromChannels` is invalid: expected an array of strings"},
      {"documentJoiner", R"({"into":"o"})", "", "component documentJoiner: missing required param `fromChannels`"},
      {"documentJoiner", R"({"into":"o","fromChannels":null})", "", "component documentJoiner: param `fromChannels` is invalid: expected an array of channel names"},
      {"documentJoiner", R"({"into":"o","fromChannels":["a",{}]})", "", "component documentJoiner: param `fromChannels` is invalid: entry 1 is not a string"},
      {"documentWriter", R"({"from":"a","into":"b","store":7})", "", "component documentWriter: param `store` is invalid: expected a string"},
      {"deduplicator", R"({"from":"a","into":"b","key":[]})", "", "component deduplicator: param `key` is invalid: expected a string"},
  };
  for (const auto& c : errors) EXPECT_EQ(run(c.kind, c.params), c.expected) << c.kind << " " << c.params;
}

}  // namespace
}  // namespace brenvik::components
