// The runtime's services: clock, event bus, checkpointer, inbox and step counts, plus the
// test-only access to them.
#include <ctime>
#include <string>
#include <utility>

#include "brenvik/runtime/testing.hpp"
#include "executor.hpp"

namespace brenvik::runtime {

// Negative seconds or nanoseconds give "0". Otherwise the whole milliseconds of the nanosecond
// part, taken modulo 1000, are written after the seconds and padded to three digits: 1700000000 s
// with 5000000 ns gives millis 5 and "1700000000005". With zero seconds the milliseconds stand
// alone, so 123456789 ns gives "123".
std::string epoch_millis_text(std::int64_t seconds, std::int64_t nanoseconds) {
  if (seconds < 0 || nanoseconds < 0) return "0";
  const auto millis = static_cast<unsigned>((nanoseconds / 1000000) % 1000);
  if (seconds == 0) return std::to_string(millis);
  // seconds * 1000 + millis written as text, which cannot overflow.
  std::string out = std::to_string(seconds);
  const std::string ms = std::to_string(millis);
  out.append(3 - ms.size(), '0').append(ms);
  return out;
}

std::string SystemClock::now() const {
  timespec ts{};
  // A realtime reading before 1970 has a negative tv_sec, which epoch_millis_text turns into "0".
  clock_gettime(CLOCK_REALTIME, &ts);
  return epoch_millis_text(ts.tv_sec, ts.tv_nsec);
}

// Reads through the shared clock pointer, so a clock swapped in by RuntimeTesting::set_clock is
// used for every later timestamp.
std::string runtime_now(const Impl& rt) { return rt.clock->now(); }

void event_bus_publish(const Impl& rt, GraphEvent event) {
  // Subscribers see the event before it is in the history; the two locks never overlap.
  rt.subscribers.with([&](std::vector<EventSubscriber>& subs) {
    for (const auto& s : subs) s(event);
  });
  // The event is moved only after every subscriber has been called, so each of them sees the same
  // intact object, and the history keeps publication order.
  rt.history.with([&](std::vector<GraphEvent>& h) { h.push_back(std::move(event)); });
}

// The first save for a run id creates its list and later saves append, so the back of the list is
// the most recent save; ids are never checked for duplicates.
void checkpointer_save(const Impl& rt, Checkpoint checkpoint) {
  rt.checkpoints.with([&](auto& table) {
    auto& list = table[checkpoint.run_id];
    list.push_back(std::move(checkpoint));
  });
}

// Returns a copy of the last saved record, or nothing when the run has no list or an empty one.
std::optional<Checkpoint> checkpointer_latest(const Impl& rt, const std::string& run_id) {
  return rt.checkpoints.with([&](auto& table) -> std::optional<Checkpoint> {
    auto it = table.find(run_id);
    if (it == table.end() || it->second.empty()) return std::nullopt;
    return it->second.back();
  });
}

bool checkpointer_has(const Impl& rt, const std::string& run_id) {
  return rt.checkpoints.with([&](auto& table) {
    auto it = table.find(run_id);
    return it != table.end() && !it->second.empty();
  });
}

GraphState save_checkpoint(const Impl& rt, GraphState state) {
  // One counter serves every save through this runtime, so a run's ids rise but skip numbers when
  // runs interleave: saves by r1, r2, r1 give "r1:0", "r2:1", "r1:2". The id is set on the state
  // before it is copied into the record, so the stored state and the returned state both carry it.
  const std::uint64_t n = rt.checkpoint_seq.fetch_add(1, std::memory_order_seq_cst);
  std::string id = state.runId + ":" + std::to_string(n);
  state.checkpointId = id;
  checkpointer_save(rt, Checkpoint{std::move(id), state.runId, state, runtime_now(rt)});
  return state;
}

// Builds the same "{run}|{node}" key as put_inbox_value and pops the oldest queued value, so
// values are delivered first in, first out, one per call.
std::optional<json::Value> take_inbox_value(const Impl& rt, std::string_view run_id, std::string_view node_id) {
  std::string key;
  key.reserve(run_id.size() + 1 + node_id.size());
  key.append(run_id).append("|").append(node_id);
  return rt.inbox.with([&](auto& table) -> std::optional<json::Value> {
    auto it = table.find(key);
    if (it == table.end() || it->second.empty()) return std::nullopt;
    json::Value v = std::move(it->second.front());
    it->second.pop_front();
    return v;
  });
}

std::expected<void, GraphRuntimeError> count_step(const Impl& rt, const std::string& run_id,
                                                  const graph::GraphDefinition& definition) {
  // Without a declared recursionLimit the limit is 1000. The run's count is raised before the
  // comparison, so with limit 1000 the 1001st step fails, and with limit 0 even the first step
  // fails.
  const std::uint64_t limit = definition.recursionLimit ? *definition.recursionLimit : 1000u;
  const std::uint64_t count = rt.step_counts.with([&](auto& table) {
    auto [it, inserted] = table.try_emplace(run_id, 0);
    return ++it->second;
  });
  if (count > limit)
    return std::unexpected(runtime_error(GraphRuntimeError::Kind::RecursionLimitExceeded, run_id));
  return {};
}

// ---- test-only access ------------------------------------------------------------------

void RuntimeTesting::set_clock(std::shared_ptr<const Clock> clock) const { runtime_.impl_->clock = std::move(clock); }

void RuntimeTesting::subscribe(EventSubscriber subscriber) const {
  runtime_.impl_->subscribers.with([&](auto& subs) { subs.push_back(std::move(subscriber)); });
}

std::vector<GraphEvent> RuntimeTesting::history() const {
  return runtime_.impl_->history.with([](auto& h) { return h; });
}

void RuntimeTesting::put_inbox_value(std::string_view run_id, std::string_view node_id, json::Value value) const {
  std::string key = std::string(run_id) + "|" + std::string(node_id);
  runtime_.impl_->inbox.with([&](auto& table) { table[key].push_back(std::move(value)); });
}

void RuntimeTesting::register_subgraph(std::string subgraph_id, graph::GraphDefinition definition) const {
  // The child's node and edge index is built now, replacing any index registered earlier under the
  // same id.
  runtime_.impl_->subgraphs.insert_or_assign(std::move(subgraph_id),
                                             std::make_unique<GraphIndex>(std::move(definition)));
}

std::vector<Checkpoint> RuntimeTesting::checkpoints(const std::string& run_id) const {
  return runtime_.impl_->checkpoints.with([&](auto& table) {
    auto it = table.find(run_id);
    return it == table.end() ? std::vector<Checkpoint>{} : it->second;
  });
}

std::optional<Checkpoint> RuntimeTesting::latest_checkpoint(const std::string& run_id) const {
  return checkpointer_latest(*runtime_.impl_, run_id);
}

void RuntimeTesting::save_checkpoint_record(Checkpoint checkpoint) const {
  // Skips the sequence counter and the id stamping; the record becomes the latest for its run id,
  // so a following resume_run starts from it.
  checkpointer_save(*runtime_.impl_, std::move(checkpoint));
}

}  // namespace brenvik::runtime
