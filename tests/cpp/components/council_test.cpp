/*
 * Tests cover councilAnonymize, which turns member channels into candidates with letter labels in
 * a seeded order, and councilAggregate, which orders candidate labels by scores drawn from review
 * channels. Both run through the run helper and compare the exact JSON text, or the error text.
 */
#include <gtest/gtest.h>

#include <string>

#include "run_component.hpp"

namespace brenvik::components {
namespace {

using testing::json_of;
using testing::run;

// Each member's text is its string content, else its string output, else empty: m2's numeric
// content falls back to "y", and m3, which has only reasoning, gets "".
TEST(CouncilAnonymize, SeededOrderAndMemberTexts) {
  const char* channels =
      R"({"m1":{"content":"x","output":"y"},"m2":{"content":5,"output":"y"},"m3":{"reasoning":"final: r"}})";
  // FNV-1a keys: "council:m1" < "council:m3" < "council:m2"; "x:m2" < "x:m3" < "x:m1".
  EXPECT_EQ(run("councilAnonymize", R"({"into":"c","fromChannels":["m1","m2","m3"]})", channels),
            R"({"c":[{"content":"x","label":"A","memberId":"m1"},{"content":"","label":"B","memberId":"m3"},)"
            R"({"content":"y","label":"C","memberId":"m2"}]})");
  // The seed replaces "council" at the front of each sort key, so seed "x" gives a different order
  // over the same members.
  EXPECT_EQ(run("councilAnonymize", R"({"into":"c","seed":"x","fromChannels":["m1","m2","m3"]})", channels),
            R"({"c":[{"content":"y","label":"A","memberId":"m2"},{"content":"","label":"B","memberId":"m3"},)"
            R"({"content":"x","label":"C","memberId":"m1"}]})");
  // Missing channels still give members; repeats stay; strings keep their spaces.
  EXPECT_EQ(run("councilAnonymize", R"({"into":"c","seed":null,"fromChannels":["s","s"]})", R"({"s":"  x "})"),
            R"({"c":[{"content":"  x ","label":"A","memberId":"s"},{"content":"  x ","label":"B","memberId":"s"}]})");
  // An empty list yields an empty candidate array, while a null list is an error.
  EXPECT_EQ(run("councilAnonymize", R"({"into":"c","fromChannels":[]})"), R"({"c":[]})");
  EXPECT_EQ(run("councilAnonymize", R"({"into":"c","fromChannels":null})"),
            "component councilAnonymize: param `fromChannels` is invalid: expected an array of strings");
}

// The first 26 candidates get the letters A to Z; after that the label is "M" followed by the
// candidate's index, as in M26 and M27.
TEST(CouncilAnonymize, LabelsPastZ) {
  std::string from = "[";
  // Builds the names "c0" through "c27" as a JSON array.
  for (int i = 0; i < 28; ++i) from += (i ? ",\"c" : "\"c") + std::to_string(i) + "\"";
  from += "]";
  std::string out = run("councilAnonymize", R"({"into":"c","fromChannels":)" + from + "}");
  json::Value v = json_of(out);
  const json::Array& cands = v.find("c")->as_array();
  ASSERT_EQ(cands.size(), 28u);
  EXPECT_EQ(cands[0].find("label")->as_string(), "A");
  EXPECT_EQ(cands[25].find("label")->as_string(), "Z");
  EXPECT_EQ(cands[26].find("label")->as_string(), "M26");
  EXPECT_EQ(cands[27].find("label")->as_string(), "M27");
}

// Each field list also gets a bare number and an entry with a numeric label appended; neither
// appears in any output, so only entries with a string label are ranked. Case 3 shows that without
// any hits the labels come out alphabetically, duplicates kept.
TEST(CouncilAggregate, PositionalScores) {
  struct Case {
    const char* labels;
    const char* reviews;
    const char* want;
  } cases[] = {
      {R"(["A","B","C"])", R"("r1":"C > A > B","r2":"a, c")", R"(["A","C","B"])"},
      {R"(["A","B"])", R"("r1":"Both answers are good")", R"(["B","A"])"},
      {R"(["C","A","C","B"])", R"("r1":"nothing here: 123")", R"(["A","B","C","C"])"},
      {R"(["A","B","M26"])", R"("r1":{"output":"b2b"},"r2":{"reasoning":"A"})", R"(["B","A","M26"])"},
      {R"(["A","B"])", R"("r1":"\u00e9A \u00dfB")", R"(["A","B"])"},
  };
  for (const Case& c : cases) {
    json::Array field;
    const json::Value labels = json_of(c.labels);
    for (const json::Value& l : labels.as_array()) {
      json::Object o;
      o.emplace("label", l);
      field.emplace_back(std::move(o));
    }
    field.emplace_back(5);
    field.emplace_back(json::Object{{"label", json::Value(1)}});
    std::string channels = R"({"f":)" + json::write(json::Value(std::move(field))) + "," + c.reviews + "}";
    // Review channel "gone" is missing in every case and is simply skipped.
    EXPECT_EQ(run("councilAggregate", R"({"into":"o","fieldFrom":"f","reviewsFrom":["r1","r2","gone"]})", channels),
              R"({"o":)" + std::string(c.want) + "}")
        << c.reviews;
  }
  // A field that is a single object rather than an array yields no labels.
  EXPECT_EQ(run("councilAggregate", R"({"into":"o","fieldFrom":"f","reviewsFrom":[]})", R"({"f":{"label":"A"}})"),
            R"({"o":[]})");
  EXPECT_EQ(run("councilAggregate", R"({"into":"o","reviewsFrom":[]})"),
            "component councilAggregate: missing required param `fieldFrom`");
}

}  // namespace
}  // namespace brenvik::components
