// The scripted mock adapter.
#include "brenvik/gateway/mock.hpp"

#include <algorithm>
#include <utility>

namespace brenvik::gateway {

// The chunk lists line up with the responses by index, so chunks_[i] holds the stream pieces for
// responses_[i]; a response without a matching non-empty list streams its whole content instead.
MockAdapter::MockAdapter(std::vector<ChatResponse> responses, std::vector<std::vector<std::string>> chunks,
                         Provider provider)
    : responses_(std::move(responses)), chunks_(std::move(chunks)), provider_(provider) {}

// Each call takes the next response in order and then keeps repeating the last one. With three
// responses, calls yield 0, 1, 2, 2, 2. Because the atomic fetch_add hands every concurrent caller
// its own earlier cursor value, no two calls see the same step.
std::optional<std::size_t> MockAdapter::pick() noexcept {
  if (responses_.empty()) return std::nullopt;  // the cursor stays untouched
  // fetch_add returns the value from before the increment, so the first call gets 0.
  const std::uint64_t previous = cursor_.fetch_add(1, std::memory_order_seq_cst);
  const std::uint64_t last = responses_.size() - 1;
  return static_cast<std::size_t>(std::min(previous, last));
}

async::Task<ChatResult> MockAdapter::complete(ChatRequest) {
  const auto i = pick();
  if (!i) co_return std::unexpected(GatewayError::provider("mock adapter has no responses"));
  co_return responses_[*i];
}

async::Task<ChatResult> MockAdapter::stream(ChatRequest, const DeltaCallback& on_delta) {
  const auto i = pick();
  if (!i) co_return std::unexpected(GatewayError::provider("mock adapter has no responses"));
  const ChatResponse& reply = responses_[*i];
  // Scripted pieces are sent in place of the content, and the reply returned is the same either
  // way. The pieces therefore need not add up to reply.content.
  if (*i < chunks_.size() && !chunks_[*i].empty()) {
    for (const std::string& piece : chunks_[*i])
      if (on_delta) on_delta(piece);
  } else if (!reply.content.empty() && on_delta) {
    on_delta(reply.content);
  }
  co_return reply;
}

}  // namespace brenvik::gateway
