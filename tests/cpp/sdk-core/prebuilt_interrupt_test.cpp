// A run_prebuilt waiting on a model server that never answers ends when its poll says stop, and
// leaves nothing behind (the sanitizer build checks the frames, transfers and connections).
#include <gtest/gtest.h>

#include <string>

#include "brenvik/core/prebuilt_run.hpp"
#include "platform/http_test_server.hpp"

namespace brenvik::core {
namespace {

TEST(RunPrebuiltInterrupt, StopWhileTheModelServerIsSilentDropsTheRun) {
  testing::Watchdog watchdog;
  testing::EnvScope env;
  testing::clear_proxy_env(env);
  for (const char* var : {"OPENAI_API_KEY", "ANTHROPIC_API_KEY", "MISTRAL_API_KEY", "GEMINI_API_KEY", "GOOGLE_API_KEY",
                          "MINIMAX_API_KEY", "OPENROUTER_API_KEY", "HF_TOKEN", "BRENVIK_USE_LMSTUDIO"}) {
    env.clear(var);
  }
  // The local provider's requests go through a "proxy" that takes them and never answers.
  testing::TestServer silent([](testing::Connection&, const testing::RawRequest&) {});
  env.set("BRENVIK_USE_OLLAMA", "1").set("http_proxy", "http://127.0.0.1:" + std::to_string(silent.port()));

  int calls = 0;
  async::Poll poll = [&] { return ++calls > 50 || !silent.requests().empty(); };
  EXPECT_EQ(run_prebuilt("summarizer", "{\"text\":\"hi\"}", std::nullopt, poll), std::unexpected(std::string(kCallInterrupted)));
  ASSERT_EQ(silent.requests().size(), 1u);
  EXPECT_EQ(silent.requests()[0].target, "http://127.0.0.1:11434/v1/chat/completions");
  EXPECT_LE(calls, 50);

  // The next call is a whole new run.
  env.clear("BRENVIK_USE_OLLAMA");
  auto next = run_prebuilt("summarizer", "[1]", std::nullopt, poll);
  ASSERT_TRUE(next.has_value()) << next.error();
  EXPECT_TRUE(next->ends_with(R"("status":"completed"})")) << *next;
}

}  // namespace
}  // namespace brenvik::core
