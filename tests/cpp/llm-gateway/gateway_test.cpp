// LlmGateway dispatch, adapter replacement, the media pass and its cap, GatewayError texts.
#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <string>
#include <vector>

#include "brenvik/async/scheduler.hpp"
#include "brenvik/gateway/gateway.hpp"

namespace brenvik::gateway {
namespace {

// Answers with its tag as content and counts calls; reports destruction.
class TagAdapter final : public ProviderAdapter {
 public:
  // Tests LlmGateway, which routes each complete or stream call to the adapter registered for the
  // request's provider. When the gateway is built with a MediaResolver, it first passes every
  // media block of every message through that resolver. TagAdapter answers with its tag and
  // records the request it got, so a test can see which adapter ran and with what.
  // ScriptedResolver returns a fixed sequence of results and logs its inputs. The media tests
  // cover resolution order, in-place replacement, the inline size cap on resolved data, and
  // resolution failing before any adapter lookup; other tests pin GatewayError texts and the usage
  // writer.
  TagAdapter(Provider p, std::string tag, int* destroyed = nullptr) : p_(p), tag_(std::move(tag)), destroyed_(destroyed) {}
  // Counts through the caller's int when one is given, so a test can see when the gateway drops a
  // replaced adapter.
  ~TagAdapter() override {
    if (destroyed_) ++*destroyed_;
  }
  Provider provider() const override { return p_; }
  async::Task<ChatResult> complete(ChatRequest request) override {
    ++calls;
    last = std::move(request);
    ChatResponse r;
    r.content = tag_;
    r.provider = p_;
    co_return r;
  }
  // Hands the tag to on_delta once before answering, so a test can tell the callback reached the
  // adapter.
  async::Task<ChatResult> stream(ChatRequest request, const DeltaCallback& on_delta) override {
    ++calls;
    last = std::move(request);
    on_delta(tag_);
    ChatResponse r;
    r.content = tag_;
    co_return r;
  }
  // Count of complete and stream calls, and the request from the latest one, read by tests after
  // the call.
  int calls = 0;
  ChatRequest last;

 private:
  Provider p_;
  std::string tag_;
  int* destroyed_;
};

// Turns each source into the next scripted result, recording what it was given.
class ScriptedResolver final : public MediaResolver {
 public:
  explicit ScriptedResolver(std::vector<std::expected<MediaSource, GatewayError>> script) : script_(std::move(script)) {}
  // The nth call returns the nth scripted result; at() throws if the gateway asks for more results
  // than were scripted.
  async::Task<std::expected<MediaSource, GatewayError>> resolve(const MediaSource& source) override {
    seen.push_back(source);
    co_return script_.at(seen.size() - 1);
  }
  std::vector<MediaSource> seen;

 private:
  std::vector<std::expected<MediaSource, GatewayError>> script_;
};

// Sources for the media tests: a url without media type, base64 data of n 'A' bytes, and an
// artifact with the given id.
MediaSource url(std::string u) { return {MediaSource::Url{std::move(u), std::nullopt}}; }
MediaSource base64(std::size_t n) { return {MediaSource::Base64{"image/png", std::string(n, 'A')}}; }
MediaSource artifact(std::string id) { return {MediaSource::Artifact{std::move(id), 3, "image/png"}}; }

// A single plain user message with no blocks, so nothing is resolved unless a test adds blocks.
ChatRequest request_for(Provider p) {
  ChatRequest r;
  r.provider = p;
  r.messages.push_back({"user", "hi", {}, {}, {}, {}});
  return r;
}

TEST(GatewayErrorTest, DisplayTexts) {
  struct Case {
    GatewayError error;
    const char* text;
  };
  const Case cases[] = {
      {GatewayError::no_adapter(Provider::Mock), "no adapter registered for provider 'Mock'"},
      {GatewayError::no_adapter(Provider::Huggingface), "no adapter registered for provider 'Huggingface'"},
      {GatewayError::provider("mock adapter has no responses"), "provider error: mock adapter has no responses"},
      {GatewayError::pii_policy("m"), "blocked by PII policy: m"},
      {GatewayError::structured_output("m"), "structured output did not match the schema: m"},
      {GatewayError::media_resolution("m"), "media resolution failed: m"},
      {GatewayError::secrets_policy("m"), "blocked by secrets policy: m"},
      {GatewayError::replay_journal("m"), "replay journal has no recorded response for this request: m"},
  };
  // Each text is a fixed prefix followed by the given message; no_adapter names the provider by
  // its debug name.
  for (const Case& c : cases) EXPECT_EQ(c.error.display(), c.text);
}

TEST(UsageTest, CacheCountsOnlyWhenPresent) {
  // promptTokens and completionTokens are always written, while cacheReadTokens and
  // cacheWriteTokens appear only when set, up to 4294967295.
  const std::pair<Usage, const char*> cases[] = {
      {{10, 2, std::nullopt, std::nullopt}, R"({"promptTokens":10,"completionTokens":2})"},
      {{0, 0, 4294967295u, std::nullopt}, R"({"promptTokens":0,"completionTokens":0,"cacheReadTokens":4294967295})"},
      {{1, 2, 3, 4}, R"({"promptTokens":1,"completionTokens":2,"cacheReadTokens":3,"cacheWriteTokens":4})"},
  };
  for (const auto& [usage, text] : cases) {
    std::string out;
    write_usage(out, usage);
    EXPECT_EQ(out, text);
  }
}

TEST(GatewayTest, NoAdapterNamesEveryProviderByDebugName) {
  // names is indexed by the provider's integer value, so its order must follow Provider from 0 to
  // 9.
  const char* names[] = {"Openai",  "Anthropic",  "Mistral",     "Ollama",   "Google",
                         "Minimax", "Openrouter", "Huggingface", "Lmstudio", "Mock"};
  LlmGateway gateway;
  gateway.register_adapter(nullptr);  // ignored
  for (Provider p : all_providers()) {
    auto result = async::block_on(gateway.complete(request_for(p)));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().display(),
              std::string("no adapter registered for provider '") + names[static_cast<int>(p)] + "'");
    // The stream path yields the same error value, compared directly here rather than through its
    // text.
    auto streamed = async::block_on(gateway.stream(request_for(p), [](std::string_view) {}));
    ASSERT_FALSE(streamed);
    EXPECT_EQ(streamed.error(), GatewayError::no_adapter(p));
  }
}

TEST(GatewayTest, DispatchesOnProviderAndLaterRegistrationReplaces) {
  int destroyed = 0;
  LlmGateway gateway;
  gateway.register_adapter(std::make_unique<TagAdapter>(Provider::Openai, "first", &destroyed));
  gateway.register_adapter(std::make_unique<TagAdapter>(Provider::Google, "google"));
  EXPECT_EQ(async::block_on(gateway.complete(request_for(Provider::Openai)))->content, "first");
  // Google stays registered while Openai is replaced, so replacement is per provider.
  gateway.register_adapter(std::make_unique<TagAdapter>(Provider::Openai, "second", &destroyed));
  EXPECT_EQ(destroyed, 1);  // the replaced adapter is gone at once
  EXPECT_EQ(async::block_on(gateway.complete(request_for(Provider::Openai)))->content, "second");
  EXPECT_EQ(async::block_on(gateway.complete(request_for(Provider::Google)))->content, "google");
  // Mistral never had an adapter registered, so the call fails.
  EXPECT_FALSE(async::block_on(gateway.complete(request_for(Provider::Mistral))));
}

TEST(GatewayTest, StreamPassesTheCallbackToTheAdapter) {
  LlmGateway gateway;
  gateway.register_adapter(std::make_unique<TagAdapter>(Provider::Anthropic, "piece"));
  std::vector<std::string> pieces;
  DeltaCallback cb = [&](std::string_view s) { pieces.emplace_back(s); };
  auto result = async::block_on(gateway.stream(request_for(Provider::Anthropic), cb));
  ASSERT_TRUE(result);
  EXPECT_EQ(pieces, std::vector<std::string>{"piece"});
}

// A gateway with a resolver and one recording adapter for openai.
struct MediaFixture {
  std::shared_ptr<ScriptedResolver> resolver;
  TagAdapter* adapter;
  LlmGateway gateway;
  // resolver is declared before gateway, so it is built before being handed to it. adapter is a
  // non-owning pointer taken before the unique_ptr moves into the gateway, and stays valid while
  // the gateway lives.
  explicit MediaFixture(std::vector<std::expected<MediaSource, GatewayError>> script)
      : resolver(std::make_shared<ScriptedResolver>(std::move(script))), gateway(resolver) {
    auto a = std::make_unique<TagAdapter>(Provider::Openai, "ok");
    adapter = a.get();
    gateway.register_adapter(std::move(a));
  }
};

TEST(GatewayMediaTest, TextOnlyMessagesCauseNoResolverCall) {
  MediaFixture f({});
  ChatRequest r = request_for(Provider::Openai);
  // Text blocks need no resolving, and the adapter receives the request exactly as sent.
  r.messages.push_back({"user", "x", {}, {}, {}, std::vector<ContentBlock>{{ContentBlock::Text{"a"}}, {ContentBlock::Text{"b"}}}});
  ASSERT_TRUE(async::block_on(f.gateway.complete(r)));
  EXPECT_TRUE(f.resolver->seen.empty());
  EXPECT_EQ(f.adapter->last, r);
}

TEST(GatewayMediaTest, BlocksResolvedInOrderAndReplaced) {
  MediaFixture f({url("https://x/1"), base64(8), url("https://x/3")});
  ChatRequest r = request_for(Provider::Openai);
  // Three media blocks across two messages, with a text block between them that the resolver never
  // sees.
  r.messages.push_back({"user", "x", {}, {}, {},
                        std::vector<ContentBlock>{{ContentBlock::Image{artifact("a1")}},
                                                  {ContentBlock::Text{"t"}},
                                                  {ContentBlock::File{url("u2")}}}});
  r.messages.push_back({"user", "y", {}, {}, {}, std::vector<ContentBlock>{{ContentBlock::Audio{base64(4)}}}});
  ASSERT_TRUE(async::block_on(f.gateway.complete(r)));
  // Sources are resolved in message order, then block order: a1, then u2, then the base64 block
  // from the next message.
  ASSERT_EQ(f.resolver->seen.size(), 3u);
  EXPECT_EQ(f.resolver->seen[0], artifact("a1"));
  EXPECT_EQ(f.resolver->seen[1], url("u2"));
  EXPECT_EQ(f.resolver->seen[2], base64(4));
  const auto& sent = f.adapter->last.messages;
  // sent[0] is the plain "hi" message; each resolved source replaces its block at the same
  // position, and the text block is untouched.
  EXPECT_EQ(*(*sent[1].blocks)[0].source(), url("https://x/1"));
  EXPECT_EQ((*sent[1].blocks)[1], ContentBlock{ContentBlock::Text{"t"}});
  EXPECT_EQ(*(*sent[1].blocks)[2].source(), base64(8));
  EXPECT_EQ(*(*sent[2].blocks)[0].source(), url("https://x/3"));
}

TEST(GatewayMediaTest, InlineCapAndResolverErrors) {
  const std::string cap_text =
      "media resolution failed: inline media exceeds the 6291456-byte cap; reference it from the artifact store "
      "instead";
  struct Case {
    const char* name;
    std::vector<std::expected<MediaSource, GatewayError>> script;
    std::optional<std::string> error;  // none: the call succeeds
    std::size_t resolver_calls;
  };
  std::vector<Case> cases;
  // Exactly kInlineMediaCap bytes passes, and both blocks resolve.
  cases.push_back({"exactly the cap", {base64(kInlineMediaCap), url("u")}, std::nullopt, 2});
  // One byte over fails after the first resolution, so the second block is never resolved and the
  // adapter is not called.
  cases.push_back({"one byte over", {base64(kInlineMediaCap + 1), url("u")}, cap_text, 1});
  // A resolver error is returned unchanged, not rewrapped as a media resolution error.
  cases.push_back({"resolver error passes through",
                   {std::unexpected(GatewayError::provider("store down")), url("u")},
                   "provider error: store down",
                   1});
  // c is taken by non-const reference so its script can be moved into the fixture.
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    MediaFixture f(std::move(c.script));
    ChatRequest r = request_for(Provider::Openai);
    r.messages.push_back({"user", "x", {}, {}, {},
                          std::vector<ContentBlock>{{ContentBlock::Image{url("a")}}, {ContentBlock::File{url("b")}}}});
    auto result = async::block_on(f.gateway.complete(r));
    EXPECT_EQ(f.resolver->seen.size(), c.resolver_calls);
    if (c.error) {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().display(), *c.error);
      EXPECT_EQ(f.adapter->calls, 0);
    } else {
      ASSERT_TRUE(result);
      EXPECT_EQ(f.adapter->calls, 1);
    }
  }
}

// Without a resolver no media pass runs, so even over-cap inline data reaches the adapter.
TEST(GatewayMediaTest, WithoutResolverNothingIsMeasured) {
  LlmGateway gateway;
  gateway.register_adapter(std::make_unique<TagAdapter>(Provider::Openai, "ok"));
  ChatRequest r = request_for(Provider::Openai);
  r.messages[0].blocks = std::vector<ContentBlock>{{ContentBlock::Image{base64(kInlineMediaCap + 1)}}};
  EXPECT_TRUE(async::block_on(gateway.complete(r)));
}

// Google has no adapter here, yet the call reports the media failure, so resolution runs before
// adapter lookup.
TEST(GatewayMediaTest, ResolutionFailureWinsOverMissingAdapter) {
  auto resolver = std::make_shared<ScriptedResolver>(
      std::vector<std::expected<MediaSource, GatewayError>>{std::unexpected(GatewayError::media_resolution("nope"))});
  LlmGateway gateway(resolver);
  ChatRequest r = request_for(Provider::Google);
  r.messages[0].blocks = std::vector<ContentBlock>{{ContentBlock::Image{artifact("z")}}};
  auto result = async::block_on(gateway.stream(r, [](std::string_view) {}));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().display(), "media resolution failed: nope");
}

}  // namespace
}  // namespace brenvik::gateway
