// Values and calls shared between threads, the suite the ThreadSanitizer build runs: copies of
// one document read from text (so its payloads share one arena) read, changed and dropped on
// different threads, and component and prebuilt runs called from several threads at once.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "brenvik/core/component_run.hpp"
#include "brenvik/core/prebuilt_run.hpp"
#include "brenvik/json/reader.hpp"
#include "brenvik/json/value.hpp"
#include "brenvik/json/writer.hpp"

namespace brenvik {
namespace {

constexpr int kThreads = 6;

// Runs body(i) on `n` threads that start together.
void on_threads(const std::function<void(int)>& body, int n = kThreads) {
  std::latch start(n);
  std::vector<std::thread> threads;
  for (int i = 0; i < n; ++i) {
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      body(i);
    });
  }
  for (auto& t : threads) t.join();
}

// A document with strings, nested arrays and objects, large enough for several arena chunks;
// keys in byte order, so that it is written back as read.
std::string document_text() {
  std::string text = "{\"items\":[";
  for (int i = 0; i < 400; ++i) {
    if (i != 0) text += ',';
    text += R"({"id":"d)" + std::to_string(i) + R"(","n":)" + std::to_string(i) + R"(,"tags":["a\tb","c"],"x":{"y":[1,2.5,null]}})";
  }
  return text + R"(],"title":"shared\ntext"})";
}

TEST(SharedValues, CopiesOfOneDocumentReadAndDroppedOnDifferentThreads) {
  const std::string text = document_text();
  for (int round = 0; round < 20; ++round) {
    json::Value doc = *json::parse(text);
    const json::Array& items = doc.as_object().at("items").as_array();
    // Each thread gets a copy of the whole and of parts; the original dies here, first.
    std::vector<json::Value> whole(kThreads, doc);
    std::vector<json::Value> part(kThreads, items[round]);
    std::vector<json::Value> title(kThreads, doc.as_object().at("title"));
    const std::string expected_part = json::write(items[round]);
    doc = json::Value();
    std::vector<int> ok(kThreads, 0);
    on_threads([&](int i) {
      ok[i] = json::write(whole[i]) == text && json::write(part[i]) == expected_part &&
              title[i].as_string() == "shared\ntext";
      // Dropped in a different order on each thread, so the last holder differs per round.
      if (i % 2 == 0) {
        whole[i] = json::Value();
        part[i] = json::Value();
      } else {
        part[i] = json::Value();
        whole[i] = json::Value();
      }
      title[i] = json::Value();
    });
    for (int i = 0; i < kThreads; ++i) EXPECT_TRUE(ok[i]) << "thread " << i << " round " << round;
  }
}

TEST(SharedValues, ReadersOfASharedValueWhileOthersDropAndChangeTheirCopies) {
  const std::string text = document_text();
  json::Value original = *json::parse(text);
  std::vector<json::Value> copies(kThreads, original);
  std::vector<int> ok(kThreads, 1);
  on_threads([&](int i) {
    if (i == 0) {
      copies[0] = json::Value();  // one holder leaves while the others read
      return;
    }
    if (i % 2 == 1) {
      // A copy changed on this thread: its payloads are copied, the original stays as read.
      json::Array& items = copies[i].mut_object()["items"].mut_array();
      items[0].mut_object()["n"] = json::Value(std::string("changed"));
      items.push_back(json::Value(static_cast<std::uint64_t>(i)));
      copies[i].mut_object().erase("title");
      ok[i] = copies[i].as_object().at("items").as_array().size() == 401 && !copies[i].as_object().contains("title");
    }
    for (int k = 0; k < 5; ++k) ok[i] = ok[i] && json::write(original) == text;
  });
  for (int i = 0; i < kThreads; ++i) EXPECT_TRUE(ok[i]) << "thread " << i;
  EXPECT_TRUE(json::write(original) == text);
}

TEST(SharedValues, ACopyChangedInPlaceOnceTheOtherHolderLetGo) {
  // The changing thread finds itself the only holder and writes into the payloads the other
  // thread has just read: only the reference count may order the two (the flag it waits on
  // is relaxed, and so orders nothing for the sanitizer).
  const std::string text = document_text();
  for (int round = 0; round < 10; ++round) {
    json::Value doc = *json::parse(text);
    json::Value other = doc;
    std::atomic<int> dropped{0};
    int read_ok = 0;
    on_threads(
        [&](int i) {
          if (i == 0) {
            read_ok = json::write(other) == text;
            other = json::Value();
            dropped.store(1, std::memory_order_relaxed);
            return;
          }
          while (dropped.load(std::memory_order_relaxed) == 0) std::this_thread::yield();
          doc.mut_object()["items"].mut_array()[0].mut_object()["n"] = json::Value(std::string("changed"));
          doc.mut_object()["title"] = json::Value(std::uint64_t{7});
        },
        2);
    EXPECT_TRUE(read_ok) << "round " << round;
    EXPECT_TRUE(doc.as_object().at("items").as_array()[0].as_object().at("n").as_string() == "changed");
  }
}

TEST(SharedValues, LargeDocumentsReadAndDroppedOnSeveralThreadsAtOnce) {
  // Arenas of megabytes: their chunks go back to the one process-wide keep and come out of
  // it again on whichever thread reads next; half of each thread's documents die elsewhere.
  std::string text = "[";
  for (int i = 0; i < 8000; ++i) text += std::string(i == 0 ? "" : ",") + R"({"a":[)" + std::to_string(i) + R"(,"x\n"]})";
  text += "]";
  std::vector<json::Value> last(kThreads), next(kThreads);
  std::vector<int> ok(kThreads, 1);
  for (int round = 0; round < 3; ++round) {
    on_threads([&](int i) {
      json::Value doc = *json::parse(text);
      ok[i] = ok[i] && json::write(doc) == text;
      last[(i + 1) % kThreads] = json::Value();  // a neighbour's document of the last round
      if (i % 2 == 0) next[i] = std::move(doc);
    });
    last.swap(next);
  }
  for (int i = 0; i < kThreads; ++i) EXPECT_TRUE(ok[i]) << "thread " << i;
}

void unset_provider_environment() {
  for (const char* var : {"OPENAI_API_KEY", "ANTHROPIC_API_KEY", "MISTRAL_API_KEY", "GEMINI_API_KEY", "GOOGLE_API_KEY",
                          "MINIMAX_API_KEY", "OPENROUTER_API_KEY", "HF_TOKEN", "BRENVIK_USE_OLLAMA",
                          "BRENVIK_USE_LMSTUDIO"}) {
    ::unsetenv(var);
  }
}

TEST(SharedCalls, ComponentAndPrebuiltRunsFromSeveralThreadsAtOnce) {
  unset_provider_environment();
  struct Call {
    std::function<core::OpResult()> run;
    std::string expected;
  };
  const std::string docs = R"({"query":"q","into":"hits","k":3,"docs":[{"id":"a","content":"red cat"},)"
                           R"({"id":"b","content":"blue dog"},{"id":"c","content":"red red fox"}]})";
  std::vector<Call> calls = {
      {[] { return core::run_component("truncator", R"({"from":"t","into":"o","maxChars":5})", R"({"t":"héllo world"})"); }, ""},
      {[&] { return core::run_component("bm25Retriever", docs, R"({"q":"red"})"); }, ""},
      {[] {
         return core::run_component("documentSplitter", R"({"from":"t","into":"o","by":"chars","size":4,"overlap":1})",
                                    R"({"t":"abcdefghij"})");
       },
       ""},
      {[] { return core::run_prebuilt("summarizer", R"({"text":"quarterly figures"})", std::nullopt); }, ""},
      {[] { return core::run_prebuilt("classifier", R"("route me")", std::nullopt); }, ""},
  };
  for (auto& c : calls) {
    auto r = c.run();
    ASSERT_TRUE(r.has_value()) << r.error();
    c.expected = *r;
  }
  std::vector<int> ok(kThreads, 1);
  on_threads([&](int i) {
    for (int k = 0; k < 4; ++k) {
      for (std::size_t j = 0; j < calls.size(); ++j) {
        const Call& c = calls[(j + static_cast<std::size_t>(i)) % calls.size()];
        auto r = c.run();
        if (!(r.has_value() && *r == c.expected)) {
          ADD_FAILURE() << (r.has_value() ? *r : r.error()) << "\n  expected " << c.expected;
          return;
        }
      }
    }
  });
  for (int i = 0; i < kThreads; ++i) EXPECT_TRUE(ok[i]) << "thread " << i;
}

}  // namespace
}  // namespace brenvik
