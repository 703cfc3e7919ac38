#pragma once
// MockAdapter: a ProviderAdapter that answers from a script instead of a network.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "brenvik/gateway/gateway.hpp"

namespace brenvik::gateway {

// Hands out `responses` in turn (the last one repeated once the script is used up) through
// one atomic cursor shared by complete and stream; the request is ignored. `chunks[i]`, when
// present and non-empty, are the pieces stream passes to the callback for reply i; otherwise
// stream passes the whole content once (nothing when it is empty). Replies are returned as
// scripted. With no responses every call fails with "provider error: mock adapter has no
// responses". Safe for overlapping calls.
class MockAdapter final : public ProviderAdapter {
 public:
  MockAdapter(std::vector<ChatResponse> responses, std::vector<std::vector<std::string>> chunks, Provider provider);

  Provider provider() const override { return provider_; }
  async::Task<ChatResult> complete(ChatRequest request) override;
  async::Task<ChatResult> stream(ChatRequest request, const DeltaCallback& on_delta) override;

  // How many calls have picked a reply so far.
  std::uint64_t cursor() const noexcept { return cursor_.load(); }

 private:
  // The index of the next reply, or none when the script is empty.
  std::optional<std::size_t> pick() noexcept;

  std::vector<ChatResponse> responses_;
  std::vector<std::vector<std::string>> chunks_;
  std::atomic<std::uint64_t> cursor_{0};
  Provider provider_;
};

}  // namespace brenvik::gateway
