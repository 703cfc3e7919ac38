/*
 * Tests the ranking helpers directly: char_class_vector, cosine_similarity, plain_number_text and
 * ranking_order. Then it tests retriever, semanticRetriever, reranker, bm25Retriever,
 * keywordRetriever and mergeRanker through run. Most cases compare exact JSON text. run_json
 * parses the output when only some fields are checked, such as scores within a tolerance or time
 * stamps. The BM25 and merge components also write `into` plus "Discarded", holding the items
 * ranked below k.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "../../../src/components/ranking.hpp"
#include "run_component.hpp"

namespace brenvik::components {
namespace {

using testing::expect_runs;
using testing::json_of;
using testing::run;
using testing::RunCase;

TEST(Ranking, SharedPieces) {
  // Each text gives four counts. "ab" puts one in slot 1 and one in slot 2. The three characters
  // of "d é" give three counts in all, so the two-byte é counts once.
  EXPECT_EQ(char_class_vector("ab"), (std::array<double, 4>{0, 1, 1, 0}));
  EXPECT_EQ(char_class_vector("d é"), (std::array<double, 4>{2, 1, 0, 0}));
  // Vectors of different lengths are still compared: {1,0} against {1} gives exactly 1. An empty
  // vector gives 0, not NaN.
  EXPECT_DOUBLE_EQ(cosine_similarity(std::vector<double>{1, 0}, std::vector<double>{1}), 1.0);
  EXPECT_EQ(cosine_similarity(std::vector<double>{}, std::vector<double>{1}), 0.0);
  // Numbers are written without exponent or trailing ".0": 60 stays "60" and 1e21 is spelled out
  // in full.
  EXPECT_EQ(plain_number_text(1.2), "1.2");
  EXPECT_EQ(plain_number_text(60), "60");
  EXPECT_EQ(plain_number_text(-2.5), "-2.5");
  EXPECT_EQ(plain_number_text(1e21), "1000000000000000000000");
  // NaN sorts last without breaking the order of the others.
  EXPECT_EQ(ranking_order({1, NAN, 3, 1}), (std::vector<std::size_t>{2, 0, 3, 1}));
}

TEST(SimilarityRetrievers, Runs) {
  // "ab" and "ba" give the same class counts, so x scores highest. "cd" and the empty content both
  // score 0, the empty one not NaN, and they keep input order.
  const char* docs = R"("docs":[{"id":"x","content":"ba"},{"id":"y","content":"cd"},{"id":"z","content":""}])";
  const std::string ret = std::string(R"({"query":"q","into":"o",)") + docs + "}";
  // k 0 keeps nothing, and k 1 keeps only the top document.
  const std::string ret_k0 = std::string(R"({"query":"q","into":"o","k":0,)") + docs + "}";
  // semanticRetriever: a non-string id and a missing content are written as "". The embedding
  // [1,"s",0] scores 1 against [1,0]. A null embedding is kept with score 0, but the item with no
  // embedding key and the bare 3 are left out. With no query channel, every chunk scores 0 and k 1
  // keeps the first.
  const std::string ret_k1 = std::string(R"({"query":"ab","into":"o","k":1,)") + docs + "}";
  // 0.9999999999999998: the cosine is dot / (sqrt(A) * sqrt(B)), and sqrt(2) * sqrt(2) > 2.
  const RunCase cases[] = {
      {"retriever", ret.c_str(), R"({"q":"ab"})",
       R"({"o":[{"content":"ba","id":"x","score":0.9999999999999998},{"content":"cd","id":"y","score":0.0},{"content":"","id":"z","score":0.0}]})"},
      // Missing or empty query channel: the parameter's own text ("q" = 113, class 1).
      {"retriever", ret_k1.c_str(), R"({"ab":""})", R"({"o":[{"content":"ba","id":"x","score":0.9999999999999998}]})"},
      {"retriever", ret_k0.c_str(), "{}", R"({"o":[]})"},
      {"retriever", R"({"query":"q","into":"o","docs":[]})", "{}", R"({"o":[]})"},
      {"semanticRetriever", R"({"queryEmbeddingFrom":"q","chunksFrom":"c","into":"o"})",
       R"({"q":[1,0],"c":[{"id":"a","content":"A","embedding":[0,1]},{"id":7,"embedding":[1,"s",0]},{"id":"n","embedding":null},{"id":"none"},3]})",
       R"({"o":[{"content":"","id":"","score":1.0},{"content":"A","id":"a","score":0.0},{"content":"","id":"n","score":0.0}]})"},
      {"semanticRetriever", R"({"queryEmbeddingFrom":"q","chunksFrom":"c","into":"o","k":1})",
       R"({"c":[{"id":"a","embedding":[1]},{"id":"b","embedding":[2]}]})", R"({"o":[{"content":"","id":"a","score":0.0}]})"},
      {"reranker", R"({"from":"f","into":"o"})", R"({"f":[{"score":1},"s",{"score":3},{"id":"c"},{"score":"x"}]})",
       R"({"o":[{"score":3.0},{"score":1.0},"s",{"id":"c","score":0.0},{"score":0.0}]})"},
      // The query parameter only names a channel; a missing channel falls back to own scores.
      {"reranker", R"({"from":"f","into":"o","query":"ab"})", R"({"f":[{"content":"ba","score":1},{"content":"cd","score":2}]})",
       R"({"o":[{"content":"cd","score":2.0},{"content":"ba","score":1.0}]})"},
      {"reranker", R"({"from":"f","into":"o","query":"q"})", R"({"q":"ab","f":[{"content":"cd","score":9},{"content":"ba"},"x"]})",
       R"({"o":[{"content":"ba","score":0.9999999999999998},{"content":"cd","score":0.0},"x"]})"},
      {"reranker", R"({"from":"f","into":"o"})", R"({"f":{"a":1}})", R"({"o":[]})"},
  };
  // reranker: items are ordered by numeric score, and anything else ranks as 0 in input order.
  // Object scores are rewritten as doubles (3 becomes 3.0; "x" and a missing score become 0.0),
  // while plain strings stay unchanged. When the query channel exists, similarity to it replaces
  // the old scores: "cd" had 9 and ends at 0. A non-array input gives [].
  expect_runs(cases);
}

// k 4.0 fails even though it is whole, so k must be written as an integer. A doc missing content
// is reported with its index. When both `into` and `docs` are invalid, `into` is the one reported.
TEST(SimilarityRetrievers, BuildErrors) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"query":"q","into":"o","k":4.0,"docs":[]})", "component retriever: param `k` is invalid: expected a non-negative integer"},
      {R"({"query":"q","into":"o","k":null})", "component retriever: missing required param `docs`"},
      {R"({"query":"q","into":"o","docs":[{"id":"a","content":"x"},{"id":"b"}]})",
       "component retriever: param `docs` is invalid: doc 1 is missing a string `content`"},
      {R"({"query":"q","into":5,"docs":1})", "component retriever: param `into` is invalid: expected a string"},
  };
  for (const auto& [params, message] : cases) EXPECT_EQ(run("retriever", params), message);
  EXPECT_EQ(run("reranker", R"({"from":"f","into":"o","query":1})"),
            "component reranker: param `query` is invalid: expected a string");
}

// a and c contain "cat" and b does not. Token counts are 3, 2 and 4, so avgdl is 3.
constexpr const char* kCatDocs =
    R"([{"id":"a","content":"the cat sat"},{"id":"b","content":"the dog"},{"id":"c","content":"cat cat cat dog"}])";

// Parses what run returns; channels default to an empty object.
json::Value run_json(std::string_view kind, const std::string& params, std::string_view channels = "{}") {
  return json_of(run(kind, params, channels));
}

TEST(Bm25Retriever, ScoresRanksAndDiscards) {
  const json::Value out = run_json("bm25Retriever", std::string(R"({"query":"q","into":"hits","k":2,"docs":)") + kCatDocs + "}",
                                   R"({"q":"CAT"})");
  const json::Array& hits = out.find("hits")->as_array();
  ASSERT_EQ(hits.size(), 2u);
  EXPECT_EQ(hits[0].find("id")->as_string(), "c");
  // n=3 and df(cat)=2 give idf = log(1.5/2.5 + 1) = log 1.6 ≈ 0.4700. For c, tf=3 and dl/avgdl =
  // 4/3, so the denominator is (4/3·0.75 + 0.25)·1.2 + 3 = 4.5. Its score is 6.6·0.4700/4.5 ≈
  // 0.6893. For a, dl equals avgdl, so the score reduces to idf.
  EXPECT_NEAR(hits[0].find("score")->as_double(), 0.6893, 1e-4);
  EXPECT_EQ(hits[1].find("id")->as_string(), "a");
  EXPECT_NEAR(hits[1].find("score")->as_double(), 0.4700, 1e-4);
  // The single provenance entry repeats the hit's score and names the default k1 and b.
  EXPECT_EQ(json::write(*hits[1].find("provenance")),
            R"([{"algorithm":"bm25","algorithmVersion":"k1=1.2,b=0.75","score":)" + json::write(*hits[1].find("score")) +
                R"(,"stage":"bm25"}])");
  const json::Array& dropped = out.find("hitsDiscarded")->as_array();
  ASSERT_EQ(dropped.size(), 1u);
  EXPECT_EQ(dropped[0].find("id")->as_string(), "b");
  // b has no query word, scores exactly 0, and is discarded with a reason and a non-empty time
  // stamp.
  EXPECT_EQ(dropped[0].find("reason")->as_string(), "bm25_rank_below_k");
  EXPECT_EQ(json::write(*dropped[0].find("score")), "0.0");
  EXPECT_FALSE(dropped[0].find("discardedAt")->as_string().empty());
}

TEST(Bm25Retriever, QueryRepeatsAndParameters) {
  auto top_score = [](const std::string& params, const char* channels) {
    return run_json("bm25Retriever", params, channels).find("h")->as_array()[0].find("score")->as_double();
  };
  const std::string two = R"({"query":"q","into":"h","docs":[{"id":"1","content":"cat sat"},{"id":"2","content":"dog ran"}]})";
  // The two documents have equal length and cat is in one of them. So idf = log(1.5/1.5 + 1) = log
  // 2, the length terms cancel, and the score is log 2. A repeated query word doubles it.
  EXPECT_NEAR(top_score(two, R"({"q":"cat"})"), std::log(2.0), 1e-12);
  EXPECT_DOUBLE_EQ(top_score(two, R"({"q":"cat cat"})"), 2 * top_score(two, R"({"q":"cat"})"));

  // No query words: every score 0, docs order kept; k 0 discards all, all with one time stamp.
  const json::Value none = run_json("bm25Retriever", std::string(R"({"query":"!!","into":"h","k":0,"docs":)") + kCatDocs + "}");
  EXPECT_EQ(json::write(*none.find("h")), "[]");
  const json::Array& all = none.find("hDiscarded")->as_array();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(std::string(all[0].find("id")->as_string()) + std::string(all[1].find("id")->as_string()) + std::string(all[2].find("id")->as_string()), "abc");
  EXPECT_EQ(*all[0].find("discardedAt"), *all[2].find("discardedAt"));

  const json::Value v = run_json("bm25Retriever", R"({"query":"x","into":"h","k1":2,"b":0.5,"docs":[{"id":"1","content":"x"}]})");
  // Parameters appear in algorithmVersion in plain number form: "k1=2", not "k1=2.0".
  EXPECT_EQ(v.find("h")->as_array()[0].find("provenance")->as_array()[0].find("algorithmVersion")->as_string(), "k1=2,b=0.5");
  // An empty corpus still writes both channels, each empty.
  EXPECT_EQ(run("bm25Retriever", R"({"query":"q","into":"h","docs":[]})"), R"({"h":[],"hDiscarded":[]})");
  EXPECT_EQ(run("bm25Retriever", R"({"query":"q","into":"h","b":"0.75","docs":[]})"),
            "component bm25Retriever: param `b` is invalid: expected a number");
}

TEST(KeywordRetriever, SharesOfDistinctQueryWords) {
  const char* params = R"({"query":"q","into":"o","docs":[{"id":"1","content":"cat"},{"id":"2","content":"The cat"},{"id":"3","content":""}]})";
  // "the cat the" has two distinct words. "The cat" holds both regardless of case and scores 1.0,
  // and "cat" scores 0.5. In the second case only the text after "final:" in reasoning is used.
  // There CAT and cat are one word, so both documents score 1.0 and keep input order.
  const RunCase cases[] = {
      {"keywordRetriever", params, R"({"q":"the cat the"})",
       R"({"o":[{"content":"The cat","id":"2","score":1.0},{"content":"cat","id":"1","score":0.5},{"content":"","id":"3","score":0.0}]})"},
      {"keywordRetriever", params, R"({"q":{"reasoning":"final: CAT cat"}})",
       R"({"o":[{"content":"cat","id":"1","score":1.0},{"content":"The cat","id":"2","score":1.0},{"content":"","id":"3","score":0.0}]})"},
  };
  expect_runs(cases);
}

TEST(MergeRanker, FusesByReciprocalRank) {
  // An item at 0-based rank r in a list adds 1/(60 + r). b is second in x and first in y, so it
  // gets 1/61 + 1/60; a gets 1/60 and c 1/61. "missing" is absent and "obj" is not an array, so
  // neither contributes. Provenance from both occurrences is joined in channel order, then an rrf
  // entry is appended.
  const json::Value out = run_json("mergeRanker", R"({"into":"m","fromChannels":["x","missing","y","obj"]})",
                                   R"({"x":[{"id":"a","v":1},{"id":"b","v":1,"provenance":[{"stage":"bm25"}]}],
                                       "y":[{"id":"b","v":2,"provenance":[{"stage":"bm25","n":2}]},{"id":"c"}],"obj":{"id":"z"}})");
  const json::Array& m = out.find("m")->as_array();
  ASSERT_EQ(m.size(), 3u);
  EXPECT_EQ(m[0].find("id")->as_string(), "b");
  EXPECT_DOUBLE_EQ(m[0].find("score")->as_double(), 1.0 / 61 + 1.0 / 60);
  EXPECT_EQ(m[0].find("v")->as_uint(), 1u);  // the first occurrence is the one written
  EXPECT_EQ(json::write(*m[0].find("provenance")),
            R"([{"stage":"bm25"},{"n":2,"stage":"bm25"},{"algorithm":"rrf","algorithmVersion":"k=60","score":)" +
                json::write(*m[0].find("score")) + R"(,"stage":"rrf"}])");
  EXPECT_EQ(m[1].find("id")->as_string(), "a");
  EXPECT_EQ(m[2].find("id")->as_string(), "c");
  // Without k nothing is discarded.
  EXPECT_EQ(json::write(*out.find("mDiscarded")), "[]");
}

TEST(MergeRanker, IdsTiesKAndPlainItems) {
  // 7 and "7" are one id; equal scores keep first-seen order; strings stay plain, unmarked.
  const json::Value out = run_json("mergeRanker", R"({"into":"m","k":1,"fromChannels":["x","y"]})",
                                   R"({"x":[{"id":"q"},"s"],"y":[{"id":"p"},{"id":7}],"z":[]})");
  // q and p tie at 1/60, and s and 7 tie at 1/61. With k 1, q is kept by first-seen order, and p,
  // s and 7 follow into mDiscarded. Channel z is not listed, so it is ignored.
  EXPECT_EQ(json::write(*out.find("m")->as_array()[0].find("id")), R"("q")");
  const json::Array& dropped = out.find("mDiscarded")->as_array();
  ASSERT_EQ(dropped.size(), 3u);
  EXPECT_EQ(dropped[0].find("id")->as_string(), "p");
  EXPECT_EQ(dropped[0].find("reason")->as_string(), "rrf_rank_below_k");
  EXPECT_EQ(json::write(dropped[1]), R"("s")");
  EXPECT_EQ(json::write(*dropped[2].find("id")), "7");

  // 7 and "7" are each first in their list, so the merged item scores 1/60 twice.
  const json::Value same = run_json("mergeRanker", R"({"into":"m","fromChannels":["x","y"]})", R"({"x":[{"id":7}],"y":[{"id":"7"}]})");
  ASSERT_EQ(same.find("m")->size(), 1u);
  EXPECT_DOUBLE_EQ(same.find("m")->as_array()[0].find("score")->as_double(), 2.0 / 60);

  // The two "u" items merge. The two {"n":1} items, which lack url, also collapse into one,
  // leaving 2.
  EXPECT_EQ(run_json("mergeRanker", R"({"into":"m","idKey":"url","fromChannels":["x"]})",
                     R"({"x":[{"url":"u"},{"n":1},{"url":"u"},{"n":1}]})").find("m")->size(), 2u);
  EXPECT_EQ(run("mergeRanker", R"({"into":"m","fromChannels":[]})"), R"({"m":[],"mDiscarded":[]})");
  // rrfK must be a number, not numeric text.
  EXPECT_EQ(run("mergeRanker", R"({"into":"m","rrfK":"60","fromChannels":[]})"),
            "component mergeRanker: param `rrfK` is invalid: expected a number");
  EXPECT_EQ(run("mergeRanker", R"({"into":"m","fromChannels":["a",1]})"),
            "component mergeRanker: param `fromChannels` is invalid: entry 1 is not a string");
}

}  // namespace
}  // namespace brenvik::components
