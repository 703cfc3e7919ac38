#pragma once
// Builds a component from JSON texts and runs it once, the way the facade does; and checks a
// table of such runs.
#include <gtest/gtest.h>

#include <span>
#include <string>
#include <string_view>

#include "brenvik/async/scheduler.hpp"
#include "brenvik/components/factory.hpp"
#include "brenvik/components/splitters.hpp"
#include "brenvik/json/reader.hpp"
#include "brenvik/json/writer.hpp"
#include "brenvik/text/words.hpp"

namespace brenvik::components::testing {

// The words text::for_each_word finds in `text`, as owned strings.
inline std::vector<std::string> tokenize(std::string_view text) {
  std::vector<std::string> tokens;
  text::for_each_word(text, [&](std::string_view word) { tokens.emplace_back(word); });
  return tokens;
}

// The sentences sentence_views finds in `s`, as owned strings.
inline std::vector<std::string> split_sentences(std::string_view s) {
  std::vector<std::string_view> views = sentence_views(s);
  return {views.begin(), views.end()};
}

inline json::Value json_of(std::string_view text) {
  auto v = json::parse(text);
  if (!v) panic("bad test JSON: " + v.error().display());
  return std::move(*v);
}

// The compact JSON of the writes, or the build error's display text.
inline std::string run(std::string_view kind, std::string_view params, std::string_view channels = "{}") {
  auto handler = build_component(kind, json_of(params));
  if (!handler) return fmt_component_error(handler.error());
  runtime::GraphState state;
  state.channels = json_of(channels).as_object();
  runtime::NodeOutput out = async::block_on((*handler)->call(std::move(state)));
  return json::write(json::Value(std::move(out.writes)));
}

// One run of a table: the kind, its params, the channels, and the writes (or error) expected.
struct RunCase {
  const char* kind;
  const char* params;
  const char* channels;
  const char* expected;
};

inline void expect_runs(std::span<const RunCase> cases) {
  for (const auto& c : cases) EXPECT_EQ(run(c.kind, c.params, c.channels), c.expected) << c.kind << " " << c.params << " " << c.channels;
}

// One run of a table of a single kind.
struct KindRunCase {
  const char* params;
  const char* channels;
  const char* expected;
};

inline void expect_runs(std::string_view kind, std::span<const KindRunCase> cases) {
  for (const auto& c : cases) EXPECT_EQ(run(kind, c.params, c.channels), c.expected) << kind << " " << c.params << " " << c.channels;
}

}  // namespace brenvik::components::testing
