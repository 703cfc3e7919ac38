/*
 * Checks sentence splitting and the documentSplitter and sentenceWindowSplitter components through
 * testing::run, each as a table of inputs with the expected pieces or build error text.
 */
#include <gtest/gtest.h>

#include <vector>

#include "brenvik/components/splitters.hpp"
#include "run_component.hpp"

namespace brenvik::components {
namespace {

using testing::run;
using testing::split_sentences;

// Each '.', '!' or '?' ends a sentence, so "..." yields three sentences and "3.14" splits. Pieces
// are trimmed, whitespace-only pieces are dropped and inner spaces are kept. "…" and "。" are not
// terminators.
TEST(SplitSentences, EveryTerminatorEndsOne) {
  using V = std::vector<std::string>;
  struct Case {
    const char* in;
    V want;
  } cases[] = {
      {"Wait... now", {"Wait.", ".", ".", "now"}},
      {"Pi is 3.14.", {"Pi is 3.", "14."}},
      {"  no terminator  ", {"no terminator"}},
      {" \n\t ", {}},
      {"One.\nTwo  words!  Three? ", {"One.", "Two  words!", "Three?"}},
      {"a\u2026 b; c\u3002", {"a\u2026 b; c\u3002"}},
  };
  for (const Case& c : cases) EXPECT_EQ(split_sentences(c.in), c.want) << c.in;
}

// Windows step by size minus overlap. With size 4 and overlap 1 they start at 0, 3 and 6; the
// window from 6 reaches the end, so no "j" piece follows. Sizes count characters, not bytes. The
// largest 64-bit size, with overlap one less, covers "abc" in one window.
TEST(DocumentSplitter, CharacterAndSentenceWindows) {
  struct Case {
    const char* params;
    const char* text;
    const char* want;
  } cases[] = {
      {R"("by":"chars","size":4)", "abcdefghij", R"(["abcd","efgh","ij"])"},
      {R"("by":"chars","size":4,"overlap":1)", "abcdefghij", R"(["abcd","defg","ghij"])"},
      {R"("by":"chars","size":100)", " ab ", R"([" ab "])"},
      {R"("by":"chars","size":2)", "\u00e4\u00f6\u00fc", "[\"\u00e4\u00f6\",\"\u00fc\"]"},
      {R"("by":"chars","size":18446744073709551615,"overlap":18446744073709551614)", "abc", R"(["abc"])"},
      {R"("by":"chars","size":3)", "", "[]"},
      {R"("by":"sentences","size":2,"overlap":1)", "One. Two! Three? Four", R"(["One. Two!","Two! Three?","Three? Four"])"},
      {R"("by":"sentences","size":9)", "One.\\nTwo.", R"(["One. Two."])"},
      {R"("by":"sentences","size":1,"overlap":null)", "   ", "[]"},
  };
  // Each text is pasted into a JSON string, so "One.\\nTwo." carries a newline escape. Sentence
  // windows join their sentences with one space, which is why it comes back as "One. Two.".
  for (const Case& c : cases) {
    std::string params = R"({"from":"t","into":"o",)" + std::string(c.params) + "}";
    std::string channels = R"({"t":")" + std::string(c.text) + R"("})";
    EXPECT_EQ(run("documentSplitter", params, channels), R"({"o":)" + std::string(c.want) + "}") << params;
  }
  // An absent `from` channel gives an empty array.
  EXPECT_EQ(run("documentSplitter", R"({"from":"t","into":"o","by":"chars","size":2})"), R"({"o":[]})");
}

// The defaults give windows of three sentences with stride one, stopping once a window reaches the
// last sentence. With stride 2 the final window "E." is shorter. A text shorter than the window
// gives one window.
TEST(SentenceWindowSplitter, WindowsAndStride) {
  const char* five = R"({"t":"A. B. C. D. E."})";
  EXPECT_EQ(run("sentenceWindowSplitter", R"({"from":"t","into":"o"})", five),
            R"({"o":["A. B. C.","B. C. D.","C. D. E."]})");
  EXPECT_EQ(run("sentenceWindowSplitter", R"({"from":"t","into":"o","windowSize":2,"stride":2})", five),
            R"({"o":["A. B.","C. D.","E."]})");
  EXPECT_EQ(run("sentenceWindowSplitter", R"({"from":"t","into":"o"})", R"({"t":"A. B."})"), R"({"o":["A. B."]})");
}

// Every param's type is read first, so overlap -1 is reported even though `by` is "x". Value
// checks follow, with `size` before `by`, so size 0 is named even though "words" is no valid `by`.
TEST(Splitters, ValueChecksAfterAllReads) {
  struct Case {
    const char* kind;
    const char* params;
    const char* want;
  } cases[] = {
      {"documentSplitter", R"({"from":"t","into":"o","by":"words","size":0})",
       "component documentSplitter: param `size` is invalid: must be greater than zero"},
      {"documentSplitter", R"({"from":"t","into":"o","by":"chars","size":2,"overlap":2})",
       "component documentSplitter: param `overlap` is invalid: must be smaller than `size`"},
      {"documentSplitter", R"({"from":"t","into":"o","by":"Chars","size":2})",
       R"(component documentSplitter: param `by` is invalid: expected "chars" or "sentences", got "Chars")"},
      {"documentSplitter", R"({"from":"t","into":"o","by":"chars"})",
       "component documentSplitter: missing required param `size`"},
      {"documentSplitter", R"({"from":"t","into":"o","by":"x","size":2,"overlap":-1})",
       "component documentSplitter: param `overlap` is invalid: expected a non-negative integer"},
      {"sentenceWindowSplitter", R"({"from":"t","into":"o","windowSize":0})",
       "component sentenceWindowSplitter: param `windowSize` is invalid: must be greater than zero"},
      {"sentenceWindowSplitter", R"({"from":"t","into":"o","stride":5})",
       "component sentenceWindowSplitter: param `stride` is invalid: must be between 1 and `windowSize`"},
      {"sentenceWindowSplitter", R"({"from":"t","into":"o","stride":0})",
       "component sentenceWindowSplitter: param `stride` is invalid: must be between 1 and `windowSize`"},
  };
  for (const Case& c : cases) EXPECT_EQ(run(c.kind, c.params), c.want) << c.params;
}

}  // namespace
}  // namespace brenvik::components
