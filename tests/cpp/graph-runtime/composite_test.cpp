// Fan-out branches, plain subgraph runs and map-subgraph runs.
#include "fixture.hpp"

namespace rtest {
namespace {

using graph::EdgeType;
using graph::NodeType;
using graph::Reducer;
using Lines = std::vector<std::string>;

// ---- fan-out -------------------------------------------------------------------------------

TEST(FanOutTest, BranchesMeetInListOrderWhateverFinishesFirst) {
  // a's own write is applied ahead of every branch's, which gives the leading "a" in the expected
  // log.
  rt::NodeOutput fan_own = rt::node_output_from_writes(chans(R"({"log":["a"]})"));
  fan_own.goto_ = std::vector<std::string>{"elsewhere"};  // ignored by a fan-out node
  // Branch c returns writes together with an interrupt and an error, yet the run still completes
  // and only its log write "c" shows up, so here a branch's interrupt and error are not acted on.
  rt::NodeOutput interrupting = rt::node_output_from_writes(chans(R"({"log":["c"]})"));
  interrupting.interrupt = rt::NodeInterrupt{"stop", chans(R"({"log":["never"]})")};
  interrupting.error = "ignored";
  // Branches b, x, c, b: b is listed twice and runs twice, x has no handler and, per the expected
  // lines, starts but never finishes or writes, and everything meets at join j rather than
  // following the a->elsewhere edge.
  Harness h(graph_of({fanning(node("a"), {"b", "x", "c", "b"}, "j"), node("j")}, {edge("a", "elsewhere")}, "a",
                     {{"log", channel(Reducer::Append)}, {"last", channel()}}),
            handlers("a", yields(fan_own), "b", slow_writes(3, R"({"log":["b"],"last":"b"})"), "c",
                     yields(interrupting), "j", writes("{}")));
  auto st = h.run();
  ASSERT_TRUE(st) << st.error().display();
  EXPECT_EQ(st->status, rt::GraphStatus::Completed);
  EXPECT_EQ(st->currentNodeId, "j");
  // log is an Append channel, so it holds a and then each branch's write in list order: b waits
  // three turns and finishes after c, yet its entry still comes first, and last holds "b" under
  // Replace.
  EXPECT_EQ(text(st->channels), R"({"last":"b","log":["a","b","c","b"]})");
  EXPECT_EQ(st->version, 2u);  // one for the fan-out step, one for j
  // All branches start before any finishes, and the finished events also come out in list order.
  EXPECT_EQ(h.take_lines(), (Lines{"r started a", R"(r finished a {"log":["a"]})", "r started b", "r started x",
                                   "r started c", "r started b", R"(r finished b {"last":"b","log":["b"]})",
                                   R"(r finished c {"log":["c"]})", R"(r finished b {"last":"b","log":["b"]})",
                                   "r started j", "r finished j {}", "r completed"}));
}

// A fan-out over one branch, then a fan-out over an empty list: m's empty list goes straight on to
// its join z.
TEST(FanOutTest, BranchesSeeOnlyTheNodesOwnWritesAndEmptyListJoins) {
  auto seen = std::make_shared<Lines>();
  Harness h(graph_of({fanning(node("a"), {"b"}, "m"), fanning(node("m"), {}, "z"), node("z")}, {}, "a"),
            handlers("a", writes(R"({"x":1})"), "b", from_fn([seen](const rt::GraphState& s) {
                       seen->push_back(text(s.channels) + " at " + s.currentNodeId);
                       return rt::node_output_from_writes(chans(R"({"y":2})"));
                     }),
                     "m", writes("{}"), "z", writes("{}")));
  // An inbox value for node a of run r, which must stay out of the snapshot b sees.
  h.testing.put_inbox_value("r", "a", js("9"));
  auto st = h.run();
  ASSERT_TRUE(st);
  EXPECT_EQ(*seen, (Lines{R"({"x":1} at a)"}));  // no "__injected": it went only to a
  EXPECT_EQ(st->currentNodeId, "z");
  EXPECT_EQ(h.take_lines(), (Lines{"r started a", R"(r finished a {"x":1})", "r started b",
                                   R"(r finished b {"y":2})", "r started m", "r finished m {}", "r started z",
                                   "r finished z {}", "r completed"}));
}

// ---- plain subgraph ------------------------------------------------------------------------

// Child graph: c1 -> gate -> c2 (when `gated`), else c1 alone.
graph::GraphDefinition child_graph(bool gated) {
  // Ungated child: the single node c1 is both its entry and its end.
  if (!gated) return graph_of({node("c1")}, {}, "c1");
  // Gated child: c1, then a HumanGate node that suspends the child run, then c2 once the run is
  // resumed.
  return graph_of({node("c1"), node("gate", NodeType::HumanGate), node("c2")}, {edge("c1", "gate"), edge("gate", "c2")},
                  "c1");
}

// Each misconfiguration fails the run right after s starts, with no finished or failed event and
// exactly one checkpoint for run r.
TEST(SubgraphTest, ConfigurationErrors) {
  const struct {
    graph::NodeDefinition node;
    bool register_child;
    const char* error;
  } cases[] = {
      {subgraph("s", std::nullopt), true, "subgraph node 's' has no subgraphId / the subgraph is not registered"},
      {subgraph("s", "child"), false, "subgraph 'child' is not registered with the runtime"},
      {mapping_over(subgraph("s", "child"), "items", "out"), false,
       "subgraph 'child' is not registered with the runtime"},
  };
  for (const auto& c : cases) {
    Harness h(graph_of({c.node}, {}, "s"));
    // The first case does register the child, so its error comes from the missing subgraphId
    // alone.
    if (c.register_child) h.testing.register_subgraph("child", child_graph(false));
    auto st = h.run();
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().display(), c.error);
    EXPECT_EQ(h.take_lines(), (Lines{"r started s"}));
    EXPECT_EQ(h.testing.checkpoints("r").size(), 1u);
  }
}

// The input mapping goes child name to parent name: q gets the parent's question, and z, whose
// parent channel absent does not exist, is not passed at all. The output mapping goes parent name
// to child name: answer gets the child's result, and none, naming a child channel that never
// exists, becomes null.
TEST(SubgraphTest, CompletedChildWithMappings) {
  Harness h(graph_of({subgraph("s", "child", Mapping{{"q", "question"}, {"z", "absent"}},
                               Mapping{{"answer", "result"}, {"none", "missing"}}),
                      node("after")},
                     {edge("s", "after")}, "s", {{"question", channel()}}),
            handlers("c1", from_fn([](const rt::GraphState& s) {
                       // c1 writes its whole channel set under result, so the output shows exactly
                       // what the input mapping handed over: {"q":"why"}.
                       return rt::node_output_from_writes(chans(R"({"result":)" + text(s.channels) + "}"));
                     }),
                     "after", writes("{}")));
  h.testing.register_subgraph("child", child_graph(false));
  auto st = h.run("r", chans(R"({"question":"why"})"));
  ASSERT_TRUE(st) << st.error().display();
  // The parent gains __subgraphRuns, mapping node s to the child run id r:s (parent run id, colon,
  // node id); s's finished event carries the child's final channels, not the mapped ones.
  EXPECT_EQ(text(st->channels),
            R"({"__subgraphRuns":{"s":"r:s"},"answer":{"q":"why"},"none":null,"question":"why"})");
  EXPECT_EQ(st->version, 2u);
  EXPECT_EQ(h.take_lines(),
            (Lines{"r started s", "r:s started c1", R"(r:s finished c1 {"result":{"q":"why"}})", "r:s completed",
                   R"(r finished s {"q":"why","result":{"q":"why"}})", "r started after", "r finished after {}",
                   "r completed"}));
}

// The gated child suspends at gate, which suspends the parent at s with version 1; the child's
// full state is kept in the parent's __subgraphStates under its run id r:s.
TEST(SubgraphTest, SuspendedChildKeepsStateAndResumes) {
  Harness h(graph_of({subgraph("s", "child"), node("after")}, {edge("s", "after")}, "s"),
            handlers("c1", writes(R"({"one":1})"), "c2", writes(R"({"two":2})"), "after", writes("{}")));
  h.testing.register_subgraph("child", child_graph(true));
  auto st = h.run();
  ASSERT_TRUE(st);
  EXPECT_EQ(st->status, rt::GraphStatus::Suspended);
  EXPECT_EQ(st->currentNodeId, "s");
  EXPECT_EQ(st->version, 1u);
  EXPECT_EQ(h.take_lines(), (Lines{"r started s", "r:s started c1", R"(r:s finished c1 {"one":1})",
                                   "r:s started gate", "r:s suspended gate human-gate", "r suspended s human-gate"}));
  // The stored child state decodes back into a suspended GraphState sitting at gate.
  const json::Value* stored = st->channels.at("__subgraphStates").find("r:s");
  ASSERT_NE(stored, nullptr);
  auto child = rt::graph_state_from_value(*stored);
  ASSERT_TRUE(child);
  EXPECT_EQ(child->status, rt::GraphStatus::Suspended);
  EXPECT_EQ(child->currentNodeId, "gate");
  EXPECT_EQ(json::write(st->channels.at("__subgraphRuns")), R"({"s":"r:s"})");
  // Kept for the loop below, which seeds a new runtime from this suspended parent state.
  const rt::GraphState suspended_parent = *st;

  // Resuming re-enters s, which resumes the child at c2; once the child completes, its entry
  // leaves __subgraphStates and s finishes with the child's channels from both halves, one and
  // two.
  auto resumed = h.resume();
  ASSERT_TRUE(resumed) << resumed.error().display();
  EXPECT_EQ(resumed->status, rt::GraphStatus::Completed);
  EXPECT_EQ(resumed->currentNodeId, "after");
  EXPECT_EQ(json::write(resumed->channels.at("__subgraphStates")), "{}");
  EXPECT_EQ(h.take_lines(),
            (Lines{"r resumed s", "r started s", "r:s resumed c2", "r:s started c2", R"(r:s finished c2 {"two":2})",
                   "r:s completed", R"(r finished s {"one":1,"two":2})", "r started after", "r finished after {}",
                   "r completed"}));

  // A runtime that never saw the child seeds it from "__subgraphStates" with the stored
  // state's own checkpoint id, or "{child}:sub-seed" when the stored state has none.
  for (bool with_id : {true, false}) {
    SCOPED_TRACE(with_id ? "stored id" : "sub-seed");
    // This runtime has no c1 handler: the seeded child resumes at gate and never needs one.
    Harness fresh(graph_of({subgraph("s", "child"), node("after")}, {edge("s", "after")}, "s"),
                  handlers("c2", writes(R"({"two":2})"), "after", writes("{}")));
    fresh.testing.register_subgraph("child", child_graph(true));
    rt::GraphState parent = suspended_parent;
    // In the case without an id, checkpointId is stripped from the stored child state before it is
    // seeded.
    if (!with_id) {
      json::Value states = parent.channels.at("__subgraphStates");
      json::Value stored_child = *states.find("r:s");
      stored_child.mut_object().erase("checkpointId");
      states.set("r:s", std::move(stored_child));
      parent.channels.insert_or_assign("__subgraphStates", std::move(states));
    }
    // The suspended parent state is stored as run r's checkpoint, so resume has a state to load.
    fresh.testing.save_checkpoint_record(rt::Checkpoint{"r:0", "r", parent, "1"});
    auto done = fresh.resume();
    ASSERT_TRUE(done) << done.error().display();
    EXPECT_EQ(done->status, rt::GraphStatus::Completed);
    // The child run's first checkpoint is the seed; its id and state show which naming rule
    // applied.
    auto seeds = fresh.testing.checkpoints("r:s");
    ASSERT_FALSE(seeds.empty());
    EXPECT_EQ(seeds[0].checkpoint_id, with_id ? *child->checkpointId : std::string("r:s:sub-seed"));
    EXPECT_EQ(seeds[0].state.checkpointId, with_id ? child->checkpointId : std::nullopt);
  }
}

TEST(SubgraphTest, FailingChild) {
  // A child that ends failed is SubgraphFailed; a child run error is passed on unchanged.
  for (bool handlerless : {false, true}) {
    Harness h(graph_of({subgraph("s", "child")}, {}, "s"),
              handlerless ? handlers() : handlers("c1", yields(failing("bad"))));
    h.testing.register_subgraph("child", child_graph(false));
    auto st = h.run();
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().display(), handlerless ? "no node handler registered for 'c1'" : "subgraph 'child' failed");
    auto lines = h.take_lines();
    EXPECT_EQ(lines.front(), "r started s");
    // A run error leaves the child's started line last, with no failed event; a failed output ends
    // with the child's failed event.
    EXPECT_EQ(lines.back(), handlerless ? "r:s started c1" : "r:s failed bad");
    // Either way run r keeps one checkpoint.
    EXPECT_EQ(h.testing.checkpoints("r").size(), 1u);
  }
}

// The parent's subgraph bookkeeping does not pass into a child: a nested subgraph node
// with the same id names its own child run.
TEST(SubgraphTest, ChildDoesNotInheritParentBookkeeping) {
  auto seen = std::make_shared<Lines>();
  Harness h(graph_of({subgraph("s1", "leaf"), subgraph("s2", "mid")}, {edge("s1", "s2")}, "s1"),
            handlers("leaf", from_fn([seen](const rt::GraphState& s) {
                       // Each leaf run reports its run id and whether __subgraphRuns reached its
                       // channels.
                       seen->push_back(s.runId + (s.channels.contains("__subgraphRuns") ? " inherited" : " clean"));
                       return rt::node_output_from_writes({});
                     })));
  h.testing.register_subgraph("leaf", graph_of({node("leaf")}, {}, "leaf"));
  // mid has its own s1 running leaf, the same node id as the parent's first subgraph node.
  h.testing.register_subgraph("mid", graph_of({subgraph("s1", "leaf")}, {}, "s1"));
  auto st = h.run();
  ASSERT_TRUE(st) << st.error().display();
  // The first leaf runs as r:s1 and the nested one as r:s2:s1, and neither sees the records.
  EXPECT_EQ(*seen, (Lines{"r:s1 clean", "r:s2:s1 clean"}));
  // The nested run's checkpoints sit under its own id r:s2:s1, not under the parent's r:s1.
  EXPECT_EQ(h.testing.checkpoints("r:s2:s1").size(), 2u);
}

// A child's own subgraph records never reach its parent: a parent that runs s2 (whose child
// has a node s1 of its own) and then its own s1 starts its own child r:s1, whichever graph
// that s1 names and whatever the output mapping says about the records.
TEST(SubgraphTest, ChildRecordsStayInTheChild) {
  // An output mapping that copies both record channels, and by, back to the parent explicitly.
  const Mapping naming_records{{"__subgraphRuns", "__subgraphRuns"}, {"__subgraphStates", "__subgraphStates"},
                               {"by", "by"}};
  const struct {
    const char* name;
    const char* second;  // the graph the parent's own s1 names
    std::optional<Mapping> out;
  } cases[] = {
      {"s1 names another graph", "leafB", std::nullopt},
      {"s1 names the same graph", "leafA", std::nullopt},
      {"output mapping naming the records", "leafB", naming_records},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // s2 runs mid, whose own s1 runs leafA as r:s2:s1; then the parent's s1 runs c.second.
    Harness h(graph_of({subgraph("s2", "mid", std::nullopt, c.out), subgraph("s1", c.second)}, {edge("s2", "s1")}, "s2"),
              handlers("a", writes(R"({"by":"a"})"), "b", writes(R"({"by":"b"})")));
    h.testing.register_subgraph("mid", graph_of({subgraph("s1", "leafA")}, {}, "s1"));
    h.testing.register_subgraph("leafA", graph_of({node("a")}, {}, "a"));
    h.testing.register_subgraph("leafB", graph_of({node("b")}, {}, "b"));
    auto st = h.run();
    // A failed run is recorded and skipped, so the remaining cases still run.
    if (!st) {
      ADD_FAILURE() << st.error().display();
      continue;
    }
    EXPECT_EQ(st->status, rt::GraphStatus::Completed);
    const std::string by = c.second == std::string("leafA") ? "a" : "b";
    // The parent's records name only its own nodes, s1 as r:s1 and s2 as r:s2; no __subgraphStates
    // appears even when the output mapping names it, and by comes from the parent's own s1.
    EXPECT_EQ(text(st->channels), R"({"__subgraphRuns":{"s1":"r:s1","s2":"r:s2"},"by":")" + by + R"("})");
    const Lines lines = h.take_lines();
    // Only the last six lines, those of the parent's s1 step and its completion, are checked.
    const Lines tail(lines.end() - 6, lines.end());
    EXPECT_EQ(tail, (Lines{"r started s1", "r:s1 started " + by, R"(r:s1 finished )" + by + R"( {"by":")" + by + R"("})",
                           "r:s1 completed", R"(r finished s1 {"by":")" + by + R"("})", "r completed"}));
    EXPECT_EQ(h.testing.checkpoints("r:s2:s1").size(), 2u);  // the grandchild ran once, never resumed
  }
}

// A value the parent (or an ancestor) declares noLog keeps its redaction inside a child,
// under whatever name it is handed in: in the child's events and in the parent's
// NodeFinished of the subgraph node. The channels keep the real values.
TEST(NoLogAcrossSubgraphsTest, InputHandedToChildIsRedacted) {
  // The redaction marker as it appears, quoted, inside event JSON.
  const std::string R = "\"[REDACTED_NO_LOG]\"";
  // A parent graph of the single node s, with both secret and items declared noLog.
  const auto parent_of = [](graph::NodeDefinition n) {
    return graph_of({std::move(n)}, {}, "s",
                    {{"secret", channel(Reducer::Replace, true)}, {"items", channel(Reducer::Replace, true)}});
  };
  // In the default copy every parent channel goes to the child unmapped, so items and secret show
  // redacted in s's finished event; with an input mapping, q holds the secret and stays redacted
  // even after c1 overwrites it with "x"; through mid the redaction follows m into the
  // grandchild's q; in a map run the item's k, taken from the noLog items, is redacted as well.
  const struct {
    const char* name;
    graph::GraphDefinition parent;
    Lines lines;
  } cases[] = {
      {"default copy", parent_of(subgraph("s", "child", std::nullopt, Mapping{{"answer", "answer"}})),
       {"r started s", "r:s started c1", R"(r:s finished c1 {"answer":"a","q":"x"})", "r:s completed",
        R"(r finished s {"answer":"a","items":)" + R + R"(,"q":"x","secret":)" + R + "}", "r completed"}},
      {"input mapping", parent_of(subgraph("s", "child", Mapping{{"q", "secret"}})),
       {"r started s", "r:s started c1", R"(r:s finished c1 {"answer":"a","q":)" + R + "}", "r:s completed",
        R"(r finished s {"answer":"a","q":)" + R + "}", "r completed"}},
      {"through a middle graph", parent_of(subgraph("s", "mid", Mapping{{"m", "secret"}})),
       {"r started s", "r:s started t", "r:s:t started c1", R"(r:s:t finished c1 {"answer":"a","q":)" + R + "}",
        "r:s:t completed", R"(r:s finished t {"answer":"a","q":)" + R + "}", "r:s completed",
        R"(r finished s {"__subgraphRuns":{"t":"r:s:t"},"m":)" + R + "}", "r completed"}},
      {"map items and input mapping", parent_of(mapping_over(subgraph("s", "child", Mapping{{"q", "secret"}}), "items", "results")),
       {"r started s", "r:s:0 started c1", R"(r:s:0 finished c1 {"answer":"a","q":)" + R + "}", "r:s:0 completed",
        R"(r finished s {"results":[{"answer":"a","k":)" + R + R"(,"q":)" + R + "}]}", "r completed"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // c1 always writes answer "a" and q "x".
    Harness h(c.parent, handlers("c1", writes(R"({"answer":"a","q":"x"})")));
    h.testing.register_subgraph("child", child_graph(false));
    // The inner node copies nothing back, so the middle graph's channels are its input alone.
    h.testing.register_subgraph("mid", graph_of({subgraph("t", "child", Mapping{{"q", "m"}}, Mapping{})}, {}, "t"));
    // secret and the item's k hold real text that must never reach an event line.
    auto st = h.run("r", chans(R"({"items":[{"k":"pw-item"}],"secret":"pw"})"));
    ASSERT_TRUE(st) << st.error().display();
    EXPECT_EQ(h.take_lines(), c.lines);
    // The channels themselves never hold the marker.
    EXPECT_EQ(json::write(json::Value(st->channels)).find("REDACTED"), std::string::npos);
  }
}

// ---- map-subgraph --------------------------------------------------------------------------

TEST(MapSubgraphTest, MixedItemsInItemOrder) {
  // Item 2 finishes first; item 1 is a number and gets only the base input.
  Harness h(graph_of({mapping_over(subgraph("m", "child", Mapping{{"base", "shared"}}, Mapping{{"y", "x"}, {"n", "nope"}}),
                                   "items", "results")},
                     {}, "m"),
            handlers("c1", rt::make_node_handler([](rt::GraphState s) {
                       // Item 0's child waits four scheduler turns and the others answer at once,
                       // so item 0's child finishes last.
                       const bool slow = s.runId == "r:m:0";
                       return after_turns(slow ? 4 : 0, rt::node_output_from_writes(chans(
                                                            R"({"x":)" + text(s.channels) + "}")));
                     })));
  h.testing.register_subgraph("child", child_graph(false));
  // Item 0 has its own base, which wins over the mapped shared; item 1 is the number 5, so only
  // base "s" arrives; item 2 gets base "s" plus its own k.
  auto st = h.run("r", chans(R"({"items":[{"k":1,"base":"over"},5,{"k":3}],"shared":"s"})"));
  ASSERT_TRUE(st) << st.error().display();
  EXPECT_EQ(st->status, rt::GraphStatus::Completed);
  // Results keep item order; y is the child's x, and n, from a channel nope the child never has,
  // is null.
  EXPECT_EQ(json::write(st->channels.at("results")),
            R"([{"n":null,"y":{"base":"over","k":1}},{"n":null,"y":{"base":"s"}},{"n":null,"y":{"base":"s","k":3}}])");
  // The whole map step counts as one version.
  EXPECT_EQ(st->version, 1u);
  auto lines = h.take_lines();
  EXPECT_EQ(lines.front(), "r started m");
  EXPECT_EQ(lines.back(), "r completed");
  // rfind with position 0 checks that the line starts with this prefix.
  EXPECT_EQ(lines[lines.size() - 2].rfind("r finished m {\"results\":[", 0), 0u);
  // Each item's child run is named r:m:{index}; item 2's run has two checkpoints.
  EXPECT_EQ(h.testing.checkpoints("r:m:2").size(), 2u);
  // The slow first child finishes last; its result still comes first.
  const auto at = [&](const std::string& line) { return std::find(lines.begin(), lines.end(), line) - lines.begin(); };
  EXPECT_GT(at("r:m:0 completed"), at("r:m:2 completed"));
}

TEST(MapSubgraphTest, OutcomesPerItem) {
  // c1 fails for {"fail":true}, routes to a handlerless node for {"ghost":true}, else completes.
  auto c1 = from_fn([](const rt::GraphState& s) {
    if (s.channels.contains("fail")) return failing("no");
    rt::NodeOutput out = rt::node_output_from_writes(chans(R"({"ok":true})"));
    if (s.channels.contains("ghost")) out.goto_ = std::vector<std::string>{"nohandler"};
    return out;
  });
  // The empty output mapping copies nothing back, so a completed item yields {}.
  Harness h(graph_of({mapping_over(subgraph("m", "child", std::nullopt, Mapping{}), "items", "out")}, {}, "m"),
            handlers("c1", std::move(c1)));
  h.testing.register_subgraph("child", graph_of({node("c1"), node("nohandler")}, {}, "c1"));
  auto st = h.run("r", chans(R"({"items":[{"fail":true},{"ghost":true},{}]})"));
  ASSERT_TRUE(st) << st.error().display();
  // A failing item gets an error object in its slot, whether the child failed or its run hit an
  // error, and the parent still completes.
  EXPECT_EQ(json::write(st->channels.at("out")),
            R"([{"error":"subgraph 'child' failed"},{"error":"no node handler registered for 'nohandler'"},{}])");

  // Not an array (or missing): no children, an empty result list.
  for (const char* input : {R"({"items":5})", "{}", R"({"items":[]})"}) {
    Harness e(graph_of({mapping_over(subgraph("m", "child"), "items", "out")}, {}, "m"));
    e.testing.register_subgraph("child", child_graph(false));
    auto done = e.run("r", chans(input));
    ASSERT_TRUE(done);
    EXPECT_EQ(json::write(done->channels.at("out")), "[]");
    // With no items there are no child events at all.
    EXPECT_EQ(e.take_lines(), (Lines{"r started m", R"(r finished m {"out":[]})", "r completed"}));
  }
}

TEST(MapSubgraphTest, SuspendedChildSuspendsParentAndResumesEveryCheckpointedChild) {
  // Child: c1 -> gate -> c2 for items with "wait", else c1 alone (the gate is skipped by goto).
  auto c1 = from_fn([](const rt::GraphState& s) {
    rt::NodeOutput out = rt::node_output_from_writes(chans(R"({"v":1})"));
    // An empty goto ends the child after c1 and skips the gate; only an item with wait reaches it.
    if (!s.channels.contains("wait")) out.goto_ = std::vector<std::string>{};
    return out;
  });
  Harness h(graph_of({mapping_over(subgraph("m", "child"), "items", "out")}, {}, "m"),
            handlers("c1", std::move(c1), "c2", writes(R"({"v":2})")));
  h.testing.register_subgraph("child", child_graph(true));
  auto st = h.run("r", chans(R"({"items":[{},{"wait":1}]})"));
  ASSERT_TRUE(st);
  EXPECT_EQ(st->status, rt::GraphStatus::Suspended);
  // While suspended, the parent has no out channel yet.
  EXPECT_FALSE(st->channels.contains("out"));
  // Only the suspended item 1 is kept; item 0's finished child is not in __subgraphStates.
  const auto& states = st->channels.at("__subgraphStates").as_object();
  ASSERT_EQ(states.size(), 1u);
  EXPECT_EQ(states.begin()->first, "r:m:1");
  EXPECT_EQ(st->version, 1u);
  EXPECT_EQ(h.take_lines().back(), "r suspended m human-gate");

  auto resumed = h.resume();
  ASSERT_TRUE(resumed) << resumed.error().display();
  EXPECT_EQ(resumed->status, rt::GraphStatus::Completed);
  // The completed child 0 is resumed too and runs its node again.
  const std::string out = json::write(resumed->channels.at("out"));
  // Item 1's c2 ran, so its result holds v 2.
  EXPECT_NE(out.find(R"("v":2)"), std::string::npos) << out;
  auto lines = h.take_lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "r:m:0 resumed c1"), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "r:m:1 resumed c2"), lines.end());
}

TEST(MapSubgraphTest, ThousandItems) {
  // The input mapping is empty, yet each item's own fields still reach its child, so i comes back
  // per item through the output mapping.
  Harness h(graph_of({mapping_over(subgraph("m", "child", Mapping{}, Mapping{{"i", "i"}}), "items", "out")}, {}, "m"),
            handlers("c1", writes("{}")));
  h.testing.register_subgraph("child", child_graph(false));
  json::Array items;
  for (int i = 0; i < 1000; ++i) items.push_back(json::Value(json::Object{{"i", json::Value(i)}}));
  rt::Channels input;
  input.emplace("items", json::Value(std::move(items)));
  auto st = h.run("r", std::move(input));
  ASSERT_TRUE(st);
  const auto& out = st->channels.at("out").as_array();
  // One result per item, in item order, so the last holds 999.
  ASSERT_EQ(out.size(), 1000u);
  EXPECT_EQ(json::write(out[999]), R"({"i":999})");
}

// ---- noLog across graphs -------------------------------------------------------------------

// A value that ends up in a channel the parent declares noLog is redacted in every event,
// whichever road it takes there, while the channels keep the real value.
TEST(NoLogAcrossSubgraphsTest, RedactedOnEveryRoad) {
  const char* R = "\"[REDACTED_NO_LOG]\"";
  // Only secret is noLog in the parent; items is not, so it shows as [{}].
  const auto secret_parent = [](graph::NodeDefinition n) {
    return graph_of({std::move(n)}, {}, "s", {{"secret", channel(Reducer::Replace, true)}});
  };
  // In the first case the child writes secret under the same name; in the second the child's
  // answer goes back into the parent's secret, so it is hidden inside the child too; in the third
  // the results list joins into secret.
  const struct {
    const char* name;
    graph::GraphDefinition parent;
    Lines lines;
    const char* channel;
  } cases[] = {
      {"same name, no output mapping", secret_parent(subgraph("s", "child")),
       {"r started s", "r:s started c1", std::string("r:s finished c1 {\"answer\":\"a\",\"secret\":") + R + "}",
        "r:s completed", std::string("r finished s {\"answer\":\"a\",\"items\":[{}],\"secret\":") + R + "}", "r completed"},
       "secret"},
      // The child's own "secret" was handed the parent's by the default copy: hidden too.
      {"output mapping", secret_parent(subgraph("s", "child", std::nullopt, Mapping{{"secret", "answer"}})),
       {"r started s", "r:s started c1", std::string("r:s finished c1 {\"answer\":") + R + ",\"secret\":" + R + "}",
        "r:s completed", std::string("r finished s {\"answer\":") + R + ",\"items\":[{}],\"secret\":" + R + "}",
        "r completed"},
       "secret"},
      {"joinAt", secret_parent(mapping_over(subgraph("s", "child"), "items", "secret")),
       {"r started s", "r:s:0 started c1",
        std::string("r:s:0 finished c1 {\"answer\":") + R + ",\"secret\":" + R + "}", "r:s:0 completed",
        std::string("r finished s {\"secret\":") + R + "}", "r completed"},
       "secret"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // c1 writes a plain answer and the real secret pw.
    Harness h(c.parent, handlers("c1", writes(R"({"answer":"a","secret":"pw"})")));
    h.testing.register_subgraph("child", child_graph(false));
    auto st = h.run("r", chans(R"({"items":[{}]})"));
    ASSERT_TRUE(st) << st.error().display();
    EXPECT_EQ(h.take_lines(), c.lines);
    // The channel keeps pw; only the events carry the marker.
    EXPECT_EQ(json::write(st->channels.at(c.channel)).find("REDACTED"), std::string::npos);
  }
}

}  // namespace
}  // namespace rtest
