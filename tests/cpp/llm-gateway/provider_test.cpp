// Provider and tier names, their readers (string and one-key object forms) and writers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "brenvik/gateway/provider.hpp"
#include "brenvik/gateway/provider_json.hpp"

namespace brenvik::gateway {
namespace {

// The full tail of the message for an unknown provider: every wire name, in the same order the
// writer test shows for all_providers.
const std::string kExpectedProviders =
    "expected one of `openai`, `anthropic`, `mistral`, `ollama`, `google`, `minimax`, `openrouter`, `huggingface`, "
    "`lmstudio`, `mock`";

// Each provider and tier name must read back to the same enumerator, and the generic JSON enum
// name must equal the wire name.
TEST(ProviderTest, NamesRoundTripAndAgreeWithTheRecordTable) {
  for (Provider p : all_providers()) {
    EXPECT_EQ(provider_from_name(provider_wire_name(p)), p);
    EXPECT_EQ(json::enum_name(p), provider_wire_name(p));
  }
  for (ModelTier t : all_model_tiers()) {
    EXPECT_EQ(model_tier_from_name(model_tier_wire_name(t)), t);
    EXPECT_EQ(json::enum_name(t), model_tier_wire_name(t));
  }
  EXPECT_EQ(provider_from_name("openai"), Provider::Openai);
  EXPECT_EQ(provider_from_name("lmstudio"), Provider::Lmstudio);
  // Enumerator values are fixed: mock is the tenth provider (9) and fast is the third tier (2).
  EXPECT_EQ(static_cast<int>(*provider_from_name("mock")), 9);
  EXPECT_EQ(static_cast<int>(*model_tier_from_name("fast")), 2);
  // The debug name is the capitalized enumerator spelling, not the lowercase wire name.
  EXPECT_EQ(provider_debug_name(Provider::Lmstudio), "Lmstudio");
}

TEST(ProviderTest, UnknownNames) {
  // Matching is exact: a different letter case, a leading or trailing space, or the empty string
  // is rejected, and the message lists every name.
  for (const char* name : {"OpenAI", " openai", "openai ", ""}) {
    auto r = provider_from_name(name);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "unknown variant `" + std::string(name) + "`, " + kExpectedProviders);
  }
  auto t = model_tier_from_name("FAST");
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().display(),
            "unknown variant `FAST`, expected one of `frontier`, `balanced`, `fast`, `creative`");
  // The JSON value reader for tiers gives the same message as the name reader.
  auto v = model_tier_from_json_value(json::Value("Fast"));
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error().display(),
            "unknown variant `Fast`, expected one of `frontier`, `balanced`, `fast`, `creative`");
}

// A provider reads from a bare string or from an object with one key whose value is null; errors
// are checked by prefix, because the table gives some messages only in part.
TEST(ProviderTest, ReadProviderForms) {
  struct Case {
    const char* text;
    std::optional<Provider> ok;
    const char* error;
  };
  const Case cases[] = {
      {R"("google")", Provider::Google, ""},
      {R"( {"mistral": null} )", Provider::Mistral, ""},
      {R"({"mistral": 1})", {}, "invalid type: integer `1`, expected unit at line 1 column 13"},
      {R"({"mistral": null, "google": null})", {}, "expected value"},
      {R"({"nope": null})", {}, "unknown variant `nope`"},
      {"5", {}, "expected value at line 1 column 1"},
      {R"("mock" x)", {}, "trailing characters at line 1 column 8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = read_provider(c.text);
    if (c.ok) {
      EXPECT_EQ(r, *c.ok);
    } else {
      ASSERT_FALSE(r);
      // rfind with start position 0 can only match at position 0, so this is a starts-with check.
      EXPECT_EQ(r.error().display().rfind(c.error, 0), 0u) << r.error().display();
    }
  }
  // The same one-key form, built as a value instead of parsed from text.
  json::Object one;
  one.emplace("anthropic", json::Value());
  EXPECT_EQ(provider_from_json_value(json::Value(one)), Provider::Anthropic);
}

TEST(ProviderTest, ReadProviderList) {
  using P = Provider;
  // Surrounding white space is allowed, duplicates are kept in order, and the two item forms can
  // be mixed in one list.
  EXPECT_EQ(read_provider_list(" [] "), std::vector<P>{});
  EXPECT_EQ(read_provider_list(R"(["mock","mock"])"), (std::vector<P>{P::Mock, P::Mock}));
  EXPECT_EQ(read_provider_list(R"(["lmstudio",{"openai":null}])"), (std::vector<P>{P::Lmstudio, P::Openai}));
  struct Case {
    const char* text;
    std::string error;
  };
  // Each error carries an exact position; a map where a list is wanted reports column 0.
  const Case cases[] = {
      {R"({"openai":null})", "invalid type: map, expected a sequence at line 1 column 0"},
      {R"(["openai","nope"])", "unknown variant `nope`, " + kExpectedProviders + " at line 1 column 16"},
      {R"(["openai"] [])", "trailing characters at line 1 column 12"},
      {R"(["openai",])", "trailing comma at line 1 column 11"},
      {R"(["openai")", "EOF while parsing a list at line 1 column 9"},
  };
  for (const Case& c : cases) {
    auto r = read_provider_list(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().display(), c.error);
  }
}

// The writers append to `out`, so it is cleared between checks.
TEST(ProviderTest, Writers) {
  std::string out;
  write_provider_list(out, all_providers());
  EXPECT_EQ(out,
            R"(["openai","anthropic","mistral","ollama","google","minimax","openrouter","huggingface","lmstudio","mock"])");
  out.clear();
  write_provider_list(out, {});
  EXPECT_EQ(out, "[]");

  out.clear();
  // Model-choice fields come out in a fixed order (provider, model, recommended), and the model
  // string is escaped.
  write_model_choice(out, {Provider::Mock, "mock-model", false});
  EXPECT_EQ(out, R"({"provider":"mock","model":"mock-model","recommended":false})");
  out.clear();
  write_model_choice(out, {Provider::Openai, "a\"b", true});
  EXPECT_EQ(out, R"({"provider":"openai","model":"a\"b","recommended":true})");

  out = "{";
  // The bool says whether this is the first field: true writes no comma, false puts one before the
  // key; the braces are left to the caller.
  write_model_tier_field(out, true, "tier", ModelTier::Creative);
  write_model_tier_field(out, false, "other", ModelTier::Frontier);
  EXPECT_EQ(out, R"({"tier":"creative","other":"frontier")");
  EXPECT_EQ(provider_to_json_value(Provider::Huggingface), json::Value("huggingface"));
}

}  // namespace
}  // namespace brenvik::gateway
