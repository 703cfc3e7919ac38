/*
 * Checks that prebuilt lookup matches names exactly, with case and surrounding spaces significant,
 * and pins the catalogue size.
 */
#include <gtest/gtest.h>

#include "brenvik/core/prebuilt.hpp"

namespace brenvik::core {
namespace {

TEST(FindPrebuilt, MatchesExactNamesOnly) {
  struct Case {
    const char* name;
    bool found;
  } cases[] = {{"summarizer", true}, {"Summarizer", false}, {" summarizer", false},
               {"summarizer ", false}, {"", false}, {"copyEditor", true}};
  for (const auto& c : cases) {
    auto def = find_prebuilt(c.name);
    EXPECT_EQ(def.has_value(), c.found) << c.name;
    // A found definition must carry the queried name byte for byte.
    if (def) {
      EXPECT_EQ(def->name, c.name);
    }
  }
  EXPECT_EQ(prebuilt_catalogue().size(), 16u);
}

}  // namespace
}  // namespace brenvik::core
