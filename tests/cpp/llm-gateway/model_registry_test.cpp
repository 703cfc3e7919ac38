// The default registry, the availability check and the three resolution rules.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "brenvik/gateway/model_registry.hpp"

namespace brenvik::gateway {
namespace {

using P = Provider;
using T = ModelTier;

// The default registry's preference order has nine providers and leaves out Mock. Mock has no
// model row for any tier, so it can be reached only as a fallback or an explicit override.
TEST(ModelRegistryTest, Lookups) {
  const ModelRegistry r = model_registry_default();
  EXPECT_EQ(r.preference, (std::vector<P>{P::Anthropic, P::Openai, P::Google, P::Mistral, P::Openrouter, P::Minimax,
                                          P::Huggingface, P::Ollama, P::Lmstudio}));
  for (T t : all_model_tiers()) EXPECT_EQ(model_registry_lookup(r, P::Mock, t), std::nullopt);
  EXPECT_EQ(model_registry_lookup(r, P::Openrouter, T::Balanced), "openai/gpt-4o-mini");
  EXPECT_EQ(model_registry_lookup(r, P::Anthropic, T::Creative), "claude-fable-5");
  EXPECT_EQ(model_registry_lookup(r, P::Google, T::Frontier), "gemini-2.5-pro");
  EXPECT_EQ(model_registry_lookup(r, P::Mistral, T::Fast), "mistral-small-latest");
}

// Each row gives a tier, the available list, an optional provider override, an optional model
// override and the expected choice. Without overrides, the winner is the first provider in
// registry preference order that is also available and is not Mock, and the third ModelChoice
// field is true. With no such provider, the result falls back to Mock with "mock-model" and false.
// Every row with an override expects false.
TEST(ModelRegistryTest, Resolve) {
  struct Case {
    const char* name;
    T tier;
    std::vector<P> available;
    std::optional<P> provider;
    std::optional<std::string> model;
    ModelChoice expected;
  };
  // Worked row: for Frontier with {Lmstudio, Openai}, Openai comes before Lmstudio in preference,
  // so Openai wins with its Frontier row "gpt-4o". A model override, even the empty string,
  // replaces only the model and leaves provider selection to the preference rule.
  const Case cases[] = {
      {"nothing available", T::Fast, {}, {}, {}, {P::Mock, "mock-model", false}},
      {"preference over list order", T::Frontier, {P::Lmstudio, P::Openai}, {}, {}, {P::Openai, "gpt-4o", true}},
      {"anthropic first", T::Fast, {P::Openai, P::Anthropic}, {}, {}, {P::Anthropic, "claude-haiku-4-5", true}},
      {"mock never wins", T::Balanced, {P::Mock, P::Mock}, {}, {}, {P::Mock, "mock-model", false}},
      {"ollama only", T::Creative, {P::Ollama}, {}, {}, {P::Ollama, "mistral", true}},
      {"model override, none available", T::Fast, {}, {}, "my-model", {P::Mock, "my-model", false}},
      {"model override, openai available", T::Fast, {P::Mock, P::Openai}, {}, "", {P::Openai, "", false}},
      {"provider override not available", T::Frontier, {P::Openai}, P::Ollama, {}, {P::Ollama, "mistral", false}},
      {"provider override mock", T::Frontier, {P::Openai}, P::Mock, {}, {P::Mock, "mock-model", false}},
      {"both overrides", T::Balanced, {P::Anthropic}, P::Google, "g-x", {P::Google, "g-x", false}},
  };
  const ModelRegistry r = model_registry_default();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(model_registry_resolve(r, c.tier, c.available, c.provider, c.model), c.expected);
  }
}

TEST(ModelRegistryTest, ProviderWithoutRowForTierIsPassedOver) {
  ModelRegistry r = model_registry_default();
  // Rows are indexed by the provider and tier enum values cast to int. Resetting the optional
  // removes Anthropic's Fast row, so plain resolution skips Anthropic even though it is first in
  // preference.
  r.models[static_cast<int>(P::Anthropic)][static_cast<int>(T::Fast)].reset();
  EXPECT_EQ(model_registry_resolve(r, T::Fast, std::vector<P>{P::Anthropic, P::Google}, {}, {}),
            (ModelChoice{P::Google, "gemini-2.5-flash", true}));
  // A model override needs no row.
  EXPECT_EQ(model_registry_resolve(r, T::Fast, std::vector<P>{P::Anthropic, P::Google}, {}, "m"),
            (ModelChoice{P::Anthropic, "m", false}));
}

// Every flag is set, so only Mock is dropped. The result keeps the input's own order and its
// duplicate Lmstudio instead of reordering by registry preference.
TEST(ModelRegistryTest, FilterKeepsPreferenceOrderAndSkipsMock) {
  AvailabilityFlags flags{};
  flags.fill(true);
  const std::vector<P> pref = {P::Mock, P::Lmstudio, P::Openai, P::Lmstudio};
  EXPECT_EQ(filter_available_providers(pref, flags), (std::vector<P>{P::Lmstudio, P::Openai, P::Lmstudio}));
}

// The environment variables of the availability check, cleared around each case.
class EnvGuard {
 public:
  // Both the constructor and the destructor clear all ten names. Each case therefore starts
  // without values from the outer environment or an earlier case, and leaves none behind.
  static constexpr const char* kNames[] = {"OPENAI_API_KEY",  "ANTHROPIC_API_KEY",  "MISTRAL_API_KEY",
                                           "GEMINI_API_KEY",  "GOOGLE_API_KEY",     "MINIMAX_API_KEY",
                                           "OPENROUTER_API_KEY", "HF_TOKEN",        "BRENVIK_USE_OLLAMA",
                                           "BRENVIK_USE_LMSTUDIO"};
  EnvGuard() { clear(); }
  ~EnvGuard() { clear(); }
  static void clear() {
    for (const char* n : kNames) ::unsetenv(n);
  }
};

// Expected lists follow registry preference, not the order the variables are set. An empty key
// leaves its provider out, while a single space counts. The raw byte values in the HF_TOKEN,
// MISTRAL_API_KEY and GEMINI_API_KEY rows do not count, and Google is found through either key.
// The local switches need exactly "1".
TEST(AvailabilityTest, EnvironmentTable) {
  struct Case {
    std::vector<std::pair<const char*, const char*>> env;
    std::vector<P> expected;
  };
  const Case cases[] = {
      {{}, {}},
      {{{"OPENAI_API_KEY", "k"}, {"ANTHROPIC_API_KEY", "k"}}, {P::Anthropic, P::Openai}},
      {{{"OPENAI_API_KEY", ""}}, {}},
      {{{"OPENAI_API_KEY", " "}}, {P::Openai}},
      {{{"HF_TOKEN", "\xff\xfe"}}, {}},
      {{{"MISTRAL_API_KEY", "\xed\xa0\x80"}}, {}},  // an encoded surrogate is not valid UTF-8
      {{{"GEMINI_API_KEY", ""}, {"GOOGLE_API_KEY", "g"}}, {P::Google}},
      {{{"GEMINI_API_KEY", "\xc0\xaf"}, {"GOOGLE_API_KEY", "g"}}, {P::Google}},
      {{{"GEMINI_API_KEY", "g"}}, {P::Google}},
      {{{"BRENVIK_USE_OLLAMA", "true"}, {"BRENVIK_USE_LMSTUDIO", " 1"}}, {}},
      {{{"BRENVIK_USE_OLLAMA", "1"}, {"BRENVIK_USE_LMSTUDIO", "1"}, {"MINIMAX_API_KEY", "x"}, {"OPENROUTER_API_KEY", "x"}},
       {P::Openrouter, P::Minimax, P::Ollama, P::Lmstudio}},
  };
  const ModelRegistry r = model_registry_default();
  for (const Case& c : cases) {
    EnvGuard guard;
    // The guard is built first in the loop body, so the variables are cleared before these
    // overwriting setenv calls.
    for (auto [k, v] : c.env) ::setenv(k, v, 1);
    EXPECT_EQ(detect_available_providers(r), c.expected) << (c.env.empty() ? "(empty)" : c.env[0].first);
  }
}

}  // namespace
}  // namespace brenvik::gateway
