// Channel reducers and the redaction of event copies.
#include "fixture.hpp"

namespace rtest {
namespace {

using graph::Reducer;

// Each row writes one value into a channel that starts as before, or is absent for "missing", next
// to an untouched other. Append wraps a non-array old value into an array, splices an array write
// in (so [["x"]] adds the one element ["x"]) and adds anything else as one element; Merge is
// shallow, drops a non-object old value and lets a non-object write replace; undeclared channels
// and __suspend replace.
TEST(ReducersTest, Table) {
  const auto def = graph_of({}, {}, "a",
                            {{"app", channel(Reducer::Append)}, {"mrg", channel(Reducer::Merge)},
                             {"rep", channel(Reducer::Replace)}});
  const struct {
    const char* channel;
    const char* before;  // the channel's value, or "missing"
    const char* write;
    const char* after;
  } cases[] = {
      {"app", "null", "[1,2]", "[1,2]"},
      {"app", "null", "3", "[3]"},
      {"app", "missing", "3", "[3]"},
      {"app", R"("a")", R"("b")", R"(["a","b"])"},
      {"app", R"("a")", R"([["x"]])", R"(["a",["x"]])"},
      {"app", "[1]", "null", "[1,null]"},
      {"app", R"({"k":1})", "[2]", R"([{"k":1},2])"},
      {"mrg", R"({"a":1,"b":1})", R"({"b":2})", R"({"a":1,"b":2})"},
      {"mrg", R"({"a":{"x":1}})", R"({"a":{"y":2}})", R"({"a":{"y":2}})"},
      {"mrg", "[1,2]", R"({"a":1})", R"({"a":1})"},
      {"mrg", "null", R"({"a":1})", R"({"a":1})"},
      {"mrg", "missing", R"({"a":1})", R"({"a":1})"},
      {"mrg", R"({"a":1})", "5", "5"},
      {"mrg", R"({"a":1})", "null", "null"},
      {"mrg", R"({"a":1})", "[1]", "[1]"},
      {"rep", "[1]", "[2]", "[2]"},
      {"undeclared", "[1]", "[2]", "[2]"},
      {"__suspend", R"({"a":1})", R"({"b":2})", R"({"b":2})"},
  };
  for (const auto& c : cases) {
    rt::Channels channels = chans(R"({"other":7})");
    if (std::string(c.before) != "missing") channels.insert_or_assign(c.channel, js(c.before));
    rt::Channels w;
    w.emplace(c.channel, js(c.write));
    rt::apply_channel_writes(channels, std::move(w), def);
    EXPECT_EQ(json::write(channels.at(c.channel)), c.after) << c.channel << " " << c.before << " <- " << c.write;
    // other must survive every write.
    EXPECT_EQ(json::write(channels.at("other")), "7");
  }
}

// The append must not grow the array shared with the snapshot, or the snapshot would read [1,2]
// too.
TEST(ReducersTest, AppendLeavesSharedCopiesUntouched) {
  const auto def = graph_of({}, {}, "a", {{"app", channel(Reducer::Append)}});
  rt::Channels channels = chans(R"({"app":[1]})");
  const rt::Channels snapshot = channels;  // a checkpoint's copy shares the payload
  rt::apply_channel_writes(channels, chans(R"({"app":2})"), def);
  EXPECT_EQ(text(channels), R"({"app":[1,2]})");
  EXPECT_EQ(text(snapshot), R"({"app":[1]})");
}

// Only secret, declared noLog, is masked; plain and undeclared keys pass through unchanged.
TEST(RedactionTest, OnlyDeclaredNoLogChannels) {
  const auto def = graph_of({}, {}, "a", {{"secret", channel(Reducer::Replace, true)}, {"plain", channel()}});
  EXPECT_EQ(text(rt::redact_node_writes(chans(R"({"plain":1,"secret":"pw","undeclared":2})"), def)),
            R"({"plain":1,"secret":"[REDACTED_NO_LOG]","undeclared":2})");
}

}  // namespace
}  // namespace rtest
