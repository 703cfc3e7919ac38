// Run lifecycle and the node step: outputs, retries, error edges, routing, suspension and
// resume, step limits, checkpoints, inbox and events.
#include "fixture.hpp"

namespace rtest {
namespace {

using graph::EdgeType;
using graph::NodeType;
using graph::Reducer;
using Lines = std::vector<std::string>;

// Runs one step and checks the whole record. The version and the checkpoint number both end at 1
// after a single step, and the run keeps exactly two checkpoints: the state before the step (id
// "run-1:0") and the final state.
TEST(RunTest, OneNodeGraphEndToEnd) {
  Harness h(graph_of({node("a")}, {}, "a", {{"input", channel()}, {"out", channel()}}),
            handlers("a", from_fn([](const rt::GraphState& s) {
                       // Uses at() on "input", which assumes the run was started with that
                       // channel; the run call below supplies it.
                       return rt::node_output_from_writes(chans(R"({"out":)" + json::write(s.channels.at("input")) + "}"));
                     })));
  auto st = h.run("run-1", chans(R"({"input":"hi"})"));
  ASSERT_TRUE(st) << st.error().display();
  EXPECT_EQ(st->status, rt::GraphStatus::Completed);
  EXPECT_EQ(st->currentNodeId, "a");
  EXPECT_EQ(st->graphId, "g");
  EXPECT_EQ(st->version, 1u);
  // The checkpoint id is the run id, a colon and the checkpoint counter, which reaches 1 after the
  // one step.
  EXPECT_EQ(st->checkpointId, "run-1:1");
  EXPECT_EQ(st->createdAt, "1000");
  EXPECT_EQ(text(st->channels), R"({"input":"hi","out":"hi"})");
  EXPECT_EQ(h.take_lines(), (Lines{"run-1 started a", R"(run-1 finished a {"out":"hi"})", "run-1 completed"}));
  auto cps = h.testing.checkpoints("run-1");
  ASSERT_EQ(cps.size(), 2u);
  // The first checkpoint is written before any node runs, and the state it stores carries its own
  // id.
  EXPECT_EQ(cps[0].checkpoint_id, "run-1:0");
  EXPECT_EQ(cps[0].state.checkpointId, "run-1:0");
  EXPECT_EQ(cps[1].state, *st);
}

// Declared channels that the input leaves out take their declared default, or null if they have
// none. An explicit null in the input beats a default: "nulled" stays null although its default is
// 5. Undeclared input keys such as "extra" are kept. The text form lists keys in sorted order.
TEST(RunTest, InitialChannels) {
  Harness h(graph_of({node("a")}, {}, "a",
                     {{"given", channel()}, {"nulled", channel(Reducer::Replace, false, js("5"))},
                      {"plain", channel()}, {"withDefault", channel(Reducer::Replace, false, js(R"({"d":1})"))}}),
            handlers("a", writes("{}")));
  auto st = h.run("r", chans(R"({"given":2,"nulled":null,"extra":[1]})"));
  ASSERT_TRUE(st);
  EXPECT_EQ(text(st->channels), R"({"extra":[1],"given":2,"nulled":null,"plain":null,"withDefault":{"d":1}})");
}

// Output precedence: error, then interrupt, then wait, then the plain case.
TEST(StepTest, OutputPrecedence) {
  // An error output that also carries writes and an interrupt still fails. Neither "y" nor the
  // interrupt's append to "x" is applied, and the category shows as "unknown" because none is set.
  rt::NodeOutput err = failing("boom");
  err.writes = chans(R"({"y":1})");
  err.interrupt = rt::NodeInterrupt{"why", chans(R"({"x":1})")};

  rt::NodeOutput interrupt;
  // The interrupt outranks wake_at, and its updates go through the channel reducers ("x" appends
  // 2). The node's own writes are dropped: "y" stays 0 and no "finished" event is sent.
  interrupt.interrupt = rt::NodeInterrupt{"ask", chans(R"({"x":[2]})")};
  interrupt.writes = chans(R"({"y":1})");
  interrupt.wake_at = "later";

  rt::NodeOutput timer;
  // A timer wait applies the writes ("y" becomes 1), leaves a "__suspend" marker holding the wake
  // time, and ignores goto_, so the undeclared target "nowhere" causes no failure.
  timer.wake_at = "2030-01-01";
  timer.writes = chans(R"({"y":1})");
  timer.goto_ = std::vector<std::string>{"nowhere"};

  rt::NodeOutput signal = timer;
  // await_signal turns the reason into "signal", but the marker still keeps wakeAt when a wake
  // time is also set.
  signal.await_signal = "go";

  rt::NodeOutput only_signal;
  only_signal.await_signal = "go";

  rt::NodeOutput go_empty = rt::node_output_from_writes(chans(R"({"y":1})"));
  // An empty goto list ends the run at "a", although the edge a->c exists.
  go_empty.goto_ = std::vector<std::string>{};

  rt::NodeOutput go_b = rt::node_output_from_writes({});
  // Only the first goto target runs. "b" becomes current with version 2, "c" never starts, and the
  // run completes because "b" has no outgoing edge.
  go_b.goto_ = std::vector<std::string>{"b", "c"};

  const struct {
    const char* name;
    rt::NodeOutput out;
    rt::GraphStatus status;
    const char* current;
    const char* channels;
    std::uint64_t version;
    Lines lines;
  } cases[] = {
      {"error", err, rt::GraphStatus::Failed, "a", R"({"x":[0],"y":0})", 1,
       {"r started a", R"(r attempt-failed a #1 "unknown" boom)", "r failed boom"}},
      {"interrupt", interrupt, rt::GraphStatus::Suspended, "a", R"({"x":[0,2],"y":0})", 1,
       {"r started a", "r suspended a ask"}},
      {"timer", timer, rt::GraphStatus::Suspended, "a",
       R"({"__suspend":{"reason":"timer","wakeAt":"2030-01-01"},"x":[0],"y":1})", 1,
       {"r started a", R"(r finished a {"y":1})", "r suspended a timer"}},
      {"signal", signal, rt::GraphStatus::Suspended, "a",
       R"({"__suspend":{"awaitingSignal":"go","reason":"signal","wakeAt":"2030-01-01"},"x":[0],"y":1})", 1,
       {"r started a", R"(r finished a {"y":1})", "r suspended a signal"}},
      {"signal only", only_signal, rt::GraphStatus::Suspended, "a",
       R"({"__suspend":{"awaitingSignal":"go","reason":"signal"},"x":[0],"y":0})", 1,
       {"r started a", "r finished a {}", "r suspended a signal"}},
      {"empty goto", go_empty, rt::GraphStatus::Completed, "a", R"({"x":[0],"y":1})", 1,
       {"r started a", R"(r finished a {"y":1})", "r completed"}},
      {"goto b", go_b, rt::GraphStatus::Completed, "b", R"({"x":[0],"y":0})", 2,
       {"r started a", "r finished a {}", "r started b", "r finished b {}", "r completed"}},
  };
  // Each case builds a fresh harness on the same three-node graph with a plain edge a->c. Only the
  // routing of the "a" output differs between cases.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h(graph_of({node("a"), node("b"), node("c")}, {edge("a", "c")}, "a",
                       {{"x", channel(Reducer::Append)}, {"y", channel()}}),
              handlers("a", yields(c.out), "b", writes("{}"), "c", writes("{}")));
    auto st = h.run("r", chans(R"({"x":[0],"y":0})"));
    ASSERT_TRUE(st) << st.error().display();
    EXPECT_EQ(st->status, c.status);
    EXPECT_EQ(st->currentNodeId, c.current);
    EXPECT_EQ(text(st->channels), c.channels);
    EXPECT_EQ(st->version, c.version);
    EXPECT_EQ(h.take_lines(), c.lines);
  }
}

// The step for "a" finishes and stores "ghost" as the current node. The next step then fails with
// NodeNotDeclared before it sends any event.
TEST(StepTest, GotoUnknownNodeFailsNextStep) {
  rt::NodeOutput out;
  out.goto_ = std::vector<std::string>{"ghost"};
  Harness h(graph_of({node("a")}, {}, "a"), handlers("a", yields(out)));
  auto st = h.run();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().display(), "node 'ghost' is not declared in graph");
  // The error leaves no event; the last checkpoint is the step's.
  EXPECT_EQ(h.take_lines(), (Lines{"r started a", "r finished a {}"}));
  EXPECT_EQ(h.testing.latest_checkpoint("r")->state.currentNodeId, "ghost");
}

TEST(StepTest, Retries) {
  const struct {
    const char* name;
    // A policy of 0 behaves like 1. Without a policy, a node gets one attempt.
    std::optional<std::uint32_t> max_attempts;  // absent: no policy
    int failures_before_success;                 // -1: always fails
    Lines lines;
    rt::GraphStatus status;
  } cases[] = {
      {"no policy", std::nullopt, -1,
       {"r started a", R"(r attempt-failed a #1 "unknown" e1)", "r failed e1"}, rt::GraphStatus::Failed},
      {"zero counts as one", 0u, -1,
       {"r started a", R"(r attempt-failed a #1 "unknown" e1)", "r failed e1"}, rt::GraphStatus::Failed},
      {"three attempts", 3u, -1,
       {"r started a", R"(r attempt-failed a #1 "unknown" e1)", R"(r attempt-failed a #2 "unknown" e2)",
        R"(r attempt-failed a #3 "unknown" e3)", "r failed e3"},
       rt::GraphStatus::Failed},
      {"fails once", 3u, 1,
       {"r started a", R"(r attempt-failed a #1 "unknown" e1)", R"(r finished a {"ok":2})", "r completed"},
       rt::GraphStatus::Completed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto calls = std::make_shared<int>(0);
    // With n below zero every call fails. Otherwise calls 1 to n fail and the next call succeeds.
    // For example, n=1 fails call 1 with "e1", and call 2 writes {"ok":2}.
    auto handler = from_fn([calls, n = c.failures_before_success](const rt::GraphState&) {
      const int call = ++*calls;
      if (n < 0 || call <= n) {
        rt::NodeOutput out = failing("e" + std::to_string(call));
        // These writes must never reach the state; the check on "bad" below confirms that a failed
        // attempt's writes are dropped.
        out.writes = chans(R"({"bad":1})");
        return out;
      }
      return rt::node_output_from_writes(chans(R"({"ok":)" + std::to_string(call) + "}"));
    });
    auto a = c.max_attempts ? retrying(node("a"), *c.max_attempts) : node("a");
    auto def = graph_of({a}, {}, "a");
    def.recursionLimit = 1;  // retries take no step count
    Harness h(def, handlers("a", std::move(handler)));
    auto st = h.run();
    ASSERT_TRUE(st) << st.error().display();
    EXPECT_EQ(st->status, c.status);
    // Version is 1 in every case, success or not, because all attempts of a node count as one
    // step.
    EXPECT_EQ(st->version, 1u);
    EXPECT_EQ(st->channels.count("bad"), 0u);
    EXPECT_EQ(h.take_lines(), c.lines);
  }
}

// Both attempts fail as transient, so the run is routed over the first error edge a->e. Node "e"
// reads "__lastError", which records the last attempt (2), the category, the message and the
// failing node. The step count reaches 2.
TEST(StepTest, ErrorEdgeSetsLastError) {
  rt::NodeOutput out = failing("broken");
  out.error_category = rt::ErrorCategory::Transient;
  // Two error edges (a graph the validator refuses): the first is taken; the default edge never.
  Harness h(graph_of({retrying(node("a"), 2), node("e"), node("f"), node("n")},
                     {edge("a", "n"), edge("a", "e", EdgeType::Error), edge("a", "f", EdgeType::Error)}, "a"),
            handlers("a", yields(out), "e", from_fn([](const rt::GraphState& s) {
                       return rt::node_output_from_writes(
                           chans(R"({"seen":)" + json::write(s.channels.at("__lastError")) + "}"));
                     })));
  auto st = h.run();
  ASSERT_TRUE(st);
  EXPECT_EQ(st->status, rt::GraphStatus::Completed);
  EXPECT_EQ(st->currentNodeId, "e");
  EXPECT_EQ(json::write(st->channels.at("seen")),
            R"({"attempt":2,"category":"transient","message":"broken","nodeId":"a"})");
  EXPECT_EQ(st->version, 2u);
  EXPECT_EQ(h.take_lines(),
            (Lines{"r started a", R"(r attempt-failed a #1 "transient" broken)",
                   R"(r attempt-failed a #2 "transient" broken)", R"(r error-routed a a->e to e "transient" broken)",
                   "r started e", R"(r finished e {"seen":{"attempt":2,"category":"transient","message":"broken","nodeId":"a"}})",
                   "r completed"}));
}

TEST(StepTest, ConditionalEdges) {
  // A fresh set of named predicates for each harness. "has_x" checks the state that already holds
  // the node's writes.
  const auto conditions = [] {
    rt::EdgeConditions c;
    c.emplace("yes", rt::make_edge_condition([](const rt::GraphState&) { return true; }));
    c.emplace("no", rt::make_edge_condition([](const rt::GraphState&) { return false; }));
    c.emplace("has_x", rt::make_edge_condition([](const rt::GraphState& s) { return s.channels.contains("x"); }));
    return c;
  };
  const struct {
    std::vector<graph::EdgeDefinition> edges;
    const char* end_node;
  } cases[] = {
      {{edge("a", "b", EdgeType::Conditional, "yes"), edge("a", "c")}, "b"},
      {{edge("a", "b", EdgeType::Conditional, "no"), edge("a", "c")}, "c"},
      {{edge("a", "b", EdgeType::Conditional, "unregistered"), edge("a", "c")}, "c"},
      {{edge("a", "b", EdgeType::Conditional), edge("a", "c")}, "c"},
      {{edge("a", "b", EdgeType::Conditional, "no")}, "a"},
      {{edge("a", "b", EdgeType::Conditional, "has_x")}, "b"},  // sees the node's writes
      {{edge("a", "c"), edge("a", "b", EdgeType::Conditional, "yes")}, "c"},
      {{edge("a", "b", EdgeType::Error), edge("x", "c")}, "a"},
  };
  for (const auto& c : cases) {
    Harness h(graph_of({node("a"), node("b"), node("c")}, c.edges, "a"),
              handlers("a", writes(R"({"x":1})"), "b", writes("{}"), "c", writes("{}")), conditions());
    auto st = h.run();
    ASSERT_TRUE(st);
    EXPECT_EQ(st->currentNodeId, c.end_node);
  }
}

TEST(StepTest, StepLimit) {
  // A node that routes to itself forever.
  const struct {
    std::optional<std::uint32_t> limit;
    int started;
  } cases[] = {{std::nullopt, 1000}, {0u, 0}, {3u, 3}};
  for (const auto& c : cases) {
    auto def = graph_of({node("a")}, {edge("a", "a")}, "a");
    def.recursionLimit = c.limit;
    Harness h(def, handlers("a", writes("{}")));
    auto st = h.run("loop");
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().display(), "recursion limit exceeded for run 'loop'");
    auto lines = h.take_lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "loop started a"), c.started);
    // Every step writes one checkpoint, plus the one written before the first step. For a limit of
    // 3 that makes 4 checkpoints.
    EXPECT_EQ(h.testing.checkpoints("loop").size(), static_cast<std::size_t>(c.started) + 1);
  }
}

// Step counts are kept per run id across run calls, while checkpoint numbers come from one counter
// shared by all runs. With limit 2: "one" takes 0 and 1, "two" takes 2 and 3, "one" again takes 4
// and 5, and a third "one" writes 6 and then fails the limit check.
TEST(StepTest, StepCountsAndCheckpointNumbersAreSharedByRuns) {
  auto def = graph_of({node("a")}, {}, "a");
  def.recursionLimit = 2;
  Harness h(def, handlers("a", writes("{}")));
  ASSERT_TRUE(h.run("one"));
  ASSERT_TRUE(h.run("two"));
  ASSERT_TRUE(h.run("one"));  // second step of "one": still within the limit
  auto third = h.run("one");
  ASSERT_FALSE(third);
  EXPECT_EQ(third.error().display(), "recursion limit exceeded for run 'one'");
  std::vector<std::string> ids;
  for (const auto& cp : h.testing.checkpoints("one")) ids.push_back(cp.checkpoint_id);
  EXPECT_EQ(ids, (Lines{"one:0", "one:1", "one:4", "one:5", "one:6"}));
  EXPECT_EQ(h.testing.checkpoints("two").front().checkpoint_id, "two:2");
}

TEST(StepTest, MissingHandlerAndUndeclaredEntry) {
  Harness h(graph_of({node("a")}, {}, "a"));
  // A queued inbox value does not change the outcome: the missing handler still fails the step,
  // after the "started" event and with only the initial checkpoint.
  h.testing.put_inbox_value("r", "a", js("1"));
  auto st = h.run();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().display(), "no node handler registered for 'a'");
  EXPECT_EQ(h.take_lines(), (Lines{"r started a"}));
  EXPECT_EQ(h.testing.checkpoints("r").size(), 1u);

  // An entry node that is not declared fails the run, yet the initial checkpoint is still written.
  Harness missing(graph_of({node("a")}, {}, "zz"), handlers("a", writes("{}")));
  auto m = missing.run();
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error().display(), "node 'zz' is not declared in graph");
  EXPECT_EQ(missing.testing.checkpoints("r").size(), 1u);
}

TEST(StepTest, InboxValueIsInjectedIntoEveryAttemptOnly) {
  auto seen = std::make_shared<Lines>();
  auto calls = std::make_shared<int>(0);
  auto handler = from_fn([seen, calls](const rt::GraphState& s) {
    auto it = s.channels.find("__injected");
    seen->push_back(it == s.channels.end() ? "none" : json::write(it->second));
    // The first attempt fails and the second succeeds, so "a" runs twice under its two-attempt
    // policy.
    return ++*calls == 1 ? failing("again") : rt::node_output_from_writes({});
  });
  Harness h(graph_of({retrying(node("a"), 2), node("b")}, {edge("a", "b")}, "a"),
            handlers("a", std::move(handler), "b", from_fn([seen](const rt::GraphState& s) {
                       seen->push_back(s.channels.contains("__injected") ? "b injected" : "b none");
                       return rt::node_output_from_writes({});
                     })));
  h.testing.put_inbox_value("r", "a", js(R"({"first":1})"));
  h.testing.put_inbox_value("r", "a", js(R"({"second":2})"));
  auto st = h.run();
  ASSERT_TRUE(st);
  // Both attempts see the first queued value under "__injected", and the second queued value is
  // never shown. Successor "b" sees no injection, and the final state holds no "__injected"
  // channel.
  EXPECT_EQ(*seen, (Lines{R"({"first":1})", R"({"first":1})", "b none"}));
  EXPECT_FALSE(st->channels.contains("__injected"));
}

TEST(StepTest, NoLogChannelRedactedInEventsOnly) {
  Harness h(graph_of({node("a")}, {}, "a", {{"secret", channel(Reducer::Replace, true)}}),
            handlers("a", writes(R"({"secret":"pw","shown":"ok"})")));
  auto st = h.run();
  ASSERT_TRUE(st);
  EXPECT_EQ(json::write(st->channels.at("secret")), R"("pw")");
  EXPECT_EQ(h.take_lines()[1], R"(r finished a {"secret":"[REDACTED_NO_LOG]","shown":"ok"})");
}

// A HumanGate node suspends without any handler and without counting a step, so version stays 0.
// Resuming skips the gate: the run moves on to its successor, or completes at the gate when it has
// no outgoing edge.
TEST(ResumeTest, Rules) {
  rt::NodeOutput wait;
  wait.wake_at = "soon";
  rt::NodeOutput interrupt;
  interrupt.interrupt = rt::NodeInterrupt{"approve", chans(R"({"n":1})")};
  const struct {
    const char* name;
    std::vector<graph::NodeDefinition> nodes;
    std::vector<graph::EdgeDefinition> edges;
    Lines resume_lines;
    const char* end_node;
  } cases[] = {
      {"gate passes on", {node("g", NodeType::HumanGate), node("b")}, {edge("g", "b")},
       {"r resumed b", "r started b", "r finished b {}", "r completed"}, "b"},
      {"gate without edge completes", {node("g", NodeType::HumanGate)}, {},
       {"r resumed g", "r completed"}, "g"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h(graph_of(c.nodes, c.edges, "g"), handlers("b", writes("{}")));
    auto st = h.run();
    ASSERT_TRUE(st);
    EXPECT_EQ(st->status, rt::GraphStatus::Suspended);
    EXPECT_EQ(st->version, 0u);
    EXPECT_EQ(h.take_lines(), (Lines{"r started g", "r suspended g human-gate"}));
    auto resumed = h.resume();
    ASSERT_TRUE(resumed);
    EXPECT_EQ(resumed->status, rt::GraphStatus::Completed);
    EXPECT_EQ(resumed->currentNodeId, c.end_node);
    EXPECT_EQ(h.take_lines(), c.resume_lines);
  }

  // A wait passes on to the successor whatever its time; an interrupt reruns its node, also
  // when its updates leave a "__suspend" marker of another reason behind.
  rt::NodeOutput signal;
  signal.await_signal = "go";
  rt::NodeOutput odd_marker;
  odd_marker.interrupt = rt::NodeInterrupt{"approve", chans(R"({"n":1,"__suspend":{"reason":"other"}})")};
  const Lines rerun = {"r resumed a", "r started a", R"(r finished a {"saw":1})", "r started b", "r finished b {}",
                       "r completed"};
  const Lines passed = {"r resumed b", "r started b", "r finished b {}", "r completed"};
  const struct {
    const char* name;
    rt::NodeOutput first;
    Lines lines;
  } waits[] = {{"timer", wait, passed}, {"signal", signal, passed}, {"interrupt", interrupt, rerun},
               {"interrupt with marker", odd_marker, rerun}};
  for (const auto& c : waits) {
    SCOPED_TRACE(c.name);
    auto calls = std::make_shared<int>(0);
    auto handler = from_fn([calls, first = c.first](const rt::GraphState& s) {
      if (++*calls == 1) return first;
      return rt::node_output_from_writes(chans(R"({"saw":)" + json::write(s.channels.at("n")) + "}"));
    });
    Harness h(graph_of({node("a"), node("b")}, {edge("a", "b")}, "a", {{"n", channel(Reducer::Replace, false, js("1"))}}),
              handlers("a", std::move(handler), "b", writes("{}")));
    auto st = h.run();
    ASSERT_TRUE(st);
    EXPECT_EQ(st->status, rt::GraphStatus::Suspended);
    h.take_lines();
    auto resumed = h.resume();
    ASSERT_TRUE(resumed);
    // After every resume, including the interrupt whose updates wrote a foreign marker, no
    // "__suspend" channel is left in the state.
    EXPECT_FALSE(resumed->channels.contains("__suspend"));
    EXPECT_EQ(h.take_lines(), c.lines);
  }
}

// Resuming a run that has completed starts its current node again. An unknown run id fails because
// no checkpoint exists for it.
TEST(ResumeTest, CompletedRunReRunsItsNodeAndMissingRunFails) {
  Harness h(graph_of({node("a")}, {}, "a"), handlers("a", writes("{}")));
  ASSERT_TRUE(h.run());
  h.take_lines();
  auto again = h.resume();
  ASSERT_TRUE(again);
  EXPECT_EQ(h.take_lines(), (Lines{"r resumed a", "r started a", "r finished a {}", "r completed"}));
  auto none = h.resume("nobody");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().display(), "no checkpoint found for run 'nobody'");
}

TEST(ServicesTest, ClockText) {
  // The result is whole milliseconds, seconds times 1000 plus nanoseconds divided by one million
  // and cut down. For example, 250900000 ns gives "250".
  EXPECT_EQ(rt::epoch_millis_text(0, 250'900'000), "250");
  EXPECT_EQ(rt::epoch_millis_text(0, 0), "0");
  // Negative seconds give "0".
  EXPECT_EQ(rt::epoch_millis_text(-1, 0), "0");
  EXPECT_EQ(rt::epoch_millis_text(1'700'000'000, 123'456'789), "1700000000123");
  // The text stays exact past the signed 64-bit range: INT64_MAX seconds plus 999 ms is written in
  // full.
  EXPECT_EQ(rt::epoch_millis_text(INT64_MAX, 999'999'999), "9223372036854775807999");
  const std::string now = rt::SystemClock().now();
  // The real clock yields at least 13 digits, the length of current epoch milliseconds.
  EXPECT_GE(now.size(), 13u);
}

TEST(ServicesTest, SubscribersRunInOrderBeforeHistory) {
  Harness h(graph_of({node("a")}, {}, "a"), handlers("a", writes("{}")));
  auto order = std::make_shared<Lines>();
  const rt::RuntimeTesting& t = h.testing;
  // The callback reads the history size when it is called. Seeing 0 on the first event shows that
  // subscribers get each event before the history stores it.
  t.subscribe([order, &t](const rt::GraphEvent&) { order->push_back("second, history " + std::to_string(t.history().size())); });
  ASSERT_TRUE(h.run());
  ASSERT_EQ(order->size(), 3u);
  EXPECT_EQ(order->front(), "second, history 0");
  // The harness's own line recorder also got all three events: one each for started, finished and
  // completed.
  EXPECT_EQ(h.lines.size(), 3u);
}

TEST(ServicesTest, FailingSubscriberPoisonsTheBus) {
  Harness h(graph_of({node("a")}, {}, "a"), handlers("a", writes("{}")));
  h.testing.subscribe([](const rt::GraphEvent&) { throw std::runtime_error("subscriber broke"); });
  // An exception thrown by a subscriber escapes from run.
  EXPECT_THROW(h.run(), std::runtime_error);
  try {
    // After that, the bus lock counts as poisoned, and every later run panics instead of returning
    // an error.
    h.run("again");
    ADD_FAILURE() << "expected a panic";
  } catch (const brenvik::Panic& p) {
    EXPECT_STREQ(p.what(), "event bus mutex poisoned");
  }
}

}  // namespace
}  // namespace rtest
