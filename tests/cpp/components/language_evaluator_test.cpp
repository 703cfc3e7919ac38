/*
 * Tests cover languageDetector, which picks a language by stop-word hits and can write a
 * confidence, and evaluator, which scores an actual text against an expected one under three
 * metrics and can write a pass flag against a threshold. Both run through the run helper, and the
 * exact output JSON is compared.
 */
#include <gtest/gtest.h>

#include <string>

#include "run_component.hpp"

namespace brenvik::components {
namespace {

using testing::run;

// Confidence is the winner's hits over all hits. "der", "und" and "die" give de 3 against en 1, so
// 3/4 = 0.75; "la casa" scores 1/3, so its one word hits three languages' lists and the tie goes
// to fr. Matching ignores case, and no hits gives "und" with 0.0.
TEST(LanguageDetector, StopWordHitsAndTies) {
  const char* params = R"({"from":"t","into":"lang","confidenceInto":"conf"})";
  struct Case {
    const char* channels;
    const char* want;
  } cases[] = {
      {R"({"t":"The cat is on THE mat"})", R"({"conf":1.0,"lang":"en"})"},
      {R"({"t":"la casa"})", R"({"conf":0.3333333333333333,"lang":"fr"})"},
      {R"({"t":"der Hund und die Katze, the end"})", R"({"conf":0.75,"lang":"de"})"},
      {R"({"t":"zzz qqq"})", R"({"conf":0.0,"lang":"und"})"},
      {R"({})", R"({"conf":0.0,"lang":"und"})"},
  };
  for (const Case& c : cases) EXPECT_EQ(run("languageDetector", params, c.channels), c.want) << c.channels;
  // When both outputs share a channel, the confidence, written last, is what remains.
  EXPECT_EQ(run("languageDetector", R"({"from":"t","into":"x","confidenceInto":"x"})", R"({"t":"the"})"),
            R"({"x":1.0})");
  EXPECT_EQ(run("languageDetector", R"({"from":"t","into":"x"})", R"({"t":"el perro"})"), R"({"x":"es"})");
}

// tokenF1 counts shared tokens with repeats. "the cat sat" against six tokens shares 3, so
// precision 1/2, recall 1 and F1 2/3; "a" against "a a a" gives 1/3 and 1, so 0.5. overlap is
// shared distinct tokens over all distinct ones: 3/5 = 0.6. exact trims whitespace but is
// case-sensitive.
TEST(Evaluator, Metrics) {
  struct Case {
    const char* metric;
    const char* expected;
    const char* actual;
    const char* score;
  } cases[] = {
      {"tokenF1", "the cat sat", "the cat sat on the mat", "0.6666666666666666"},
      {"overlap", "the cat sat", "the cat sat on the mat", "0.6"},
      {"tokenF1", "a a b", "a b b", "0.6666666666666666"},
      {"tokenF1", "a", "a a a", "0.5"},
      {"tokenF1", "x", "y", "0.0"},
      {"exact", "  Paris\\n", "Paris", "1.0"},
      {"exact", "Paris", "paris", "0.0"},
  };
  for (const Case& c : cases) {
    std::string params = R"({"expectedFrom":"e","actualFrom":"a","into":"s","metric":")" + std::string(c.metric) + "\"}";
    std::string channels = R"({"e":")" + std::string(c.expected) + R"(","a":")" + c.actual + R"("})";
    EXPECT_EQ(run("evaluator", params, channels), R"({"s":)" + std::string(c.score) + "}") << c.metric << c.expected;
  }
  // Empty texts: both empty score 1, an empty expected against words scores 0, under every metric.
  for (const char* metric : {"tokenF1", "overlap", "exact"}) {
    std::string params = R"({"expectedFrom":"e","actualFrom":"a","into":"s","metric":")" + std::string(metric) + "\"}";
    EXPECT_EQ(run("evaluator", params), R"({"s":1.0})") << metric;
    EXPECT_EQ(run("evaluator", params, R"({"a":"word"})"), R"({"s":0.0})") << metric;
  }
}

// Without a threshold the pass flag is true here, and a score equal to the threshold passes.
TEST(Evaluator, ThresholdAndErrors) {
  const char* channels = R"({"e":"a b","a":"a"})";  // tokenF1 = 2/3
  struct Case {
    const char* extra;
    const char* want;
  } cases[] = {
      {"", R"({"pass":true,"s":0.6666666666666666})"},
      {R"(,"threshold":0.6666666666666666)", R"({"pass":true,"s":0.6666666666666666})"},
      {R"(,"threshold":1)", R"({"pass":false,"s":0.6666666666666666})"},
      {R"(,"threshold":-3)", R"({"pass":true,"s":0.6666666666666666})"},
      {R"(,"threshold":"0.5")", "component evaluator: param `threshold` is invalid: expected a number"},
      {R"(,"metric":"F1","threshold":"x")", "component evaluator: param `threshold` is invalid: expected a number"},
      {R"(,"metric":"Exact")", R"(component evaluator: param `metric` is invalid: expected "tokenF1", "overlap" or "exact", got "Exact")"},
  };
  for (const Case& c : cases) {
    std::string params = R"({"expectedFrom":"e","actualFrom":"a","into":"s","passInto":"pass")" + std::string(c.extra) + "}";
    EXPECT_EQ(run("evaluator", params, channels), c.want) << c.extra;
  }
  // When pass and score share a channel, the pass flag, written last, remains.
  EXPECT_EQ(run("evaluator", R"({"expectedFrom":"e","actualFrom":"a","into":"x","passInto":"x"})", channels),
            R"({"x":true})");
}

}  // namespace
}  // namespace brenvik::components
