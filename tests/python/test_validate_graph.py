"""validate_graph_json end to end: reader messages and positions, the record forms, and every
structural finding with its order."""
import json

import pytest

import brenvik

BASE = {"id": "g", "version": "1", "name": "n", "channels": {}, "nodes": [], "edges": [], "entryNodeId": "a"}
FIVE = "one of `action`, `agent`, `tool`, `human-gate`, `subgraph`"


def compact(obj):
    return json.dumps(obj, separators=(",", ":"), ensure_ascii=False)


def graph(**members):
    g = dict(BASE)
    g.update(members)
    return compact(g)


def node(id_, type_="action", **extra):
    return {"id": id_, "type": type_, "label": "", **extra}


def edge(id_, from_, to, type_="default", **extra):
    return {"id": id_, "from": from_, "to": to, "type": type_, **extra}


def findings(text):
    return json.loads(brenvik.validate_graph_json(text))


def invalid(text):
    with pytest.raises(ValueError) as info:
        brenvik.validate_graph_json(text)
    (message,) = info.value.args
    assert message.startswith("invalid graph JSON: ")
    return message[len("invalid graph JSON: "):]


# ---- reading ------------------------------------------------------------------------

@pytest.mark.parametrize("text, message", [
    ("", "EOF while parsing a value at line 1 column 0"),
    (" \n\t ", "EOF while parsing a value at line 2 column 2"),
    ("{", "EOF while parsing an object at line 1 column 1"),
    ('{"id":"g",}', "trailing comma at line 1 column 11"),
    ('{"id" "g"}', "expected `:` at line 1 column 7"),
    ('{"id":}', "expected value at line 1 column 7"),
    ("{id:1}", "key must be a string at line 1 column 2"),
    ('{"id":"g" "x"}', "expected `,` or `}` at line 1 column 11"),
    ('{"id":"g\\q"}', "invalid escape at line 1 column 10"),
    ('{"id":"\\udc00"}', "lone leading surrogate in hex escape at line 1 column 13"),
    (compact(BASE) + " x", "trailing characters at line 1 column 91"),
    (compact(BASE) + "\n\n{}", "trailing characters at line 3 column 1"),
    ('{"id":"g","metadata":' + "[" * 127 + "]" * 127 + "}", "recursion limit exceeded at line 1 column 148"),
    ('{"id":"g","metadata":[1,]}', "trailing comma at line 1 column 25"),
    ('{"id":"g","metadata":[1 2]}', "expected `,` or `]` at line 1 column 25"),
    ('{"id":tru}', "expected ident at line 1 column 10"),
    ('{"id":"g","recursionLimit":01}', "invalid number at line 1 column 29"),
    ('{"id":"a\tb"}', "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 9"),
])
def test_reader_texts(text, message):
    assert invalid(text) == message


def test_templates():
    cases = [
        # missing field: the record's closing brace
        (compact({k: v for k, v in BASE.items() if k != "entryNodeId"}), "missing field `entryNodeId` at line 1 column 71"),
        (compact({k: v for k, v in BASE.items() if k not in ("channels", "nodes")}), "missing field `channels` at line 1 column 64"),
        # duplicate field: the end of the repeated key, even after a null
        (compact(BASE)[:-1] + ',"recursionLimit":null,"recursionLimit":1}', "duplicate field `recursionLimit` at line 1 column 127"),
        (compact(BASE)[:-1] + ',"metadata":1,"metadata":2}', "duplicate field `metadata` at line 1 column 112"),
        # invalid type / invalid value
        (graph(recursionLimit=2.0), "invalid type: floating point `2.0`, expected u32 at line 1 column 109"),
        (graph(recursionLimit=4294967296), "invalid value: integer `4294967296`, expected u32 at line 1 column 116"),
        (graph(recursionLimit=-1), "invalid value: integer `-1`, expected u32 at line 1 column 108"),
        (graph(recursionLimit=True), "invalid type: boolean `true`, expected u32 at line 1 column 110"),
        (graph(id=None), "invalid type: null, expected a string at line 1 column 10"),
        (graph(recursionLimit='q"\n\u00a0'), 'invalid type: string "q\\"\\n\\u{a0}", expected u32'),
        (graph(nodes={}), "invalid type: map, expected a sequence"),
        (graph(channels=[]), "invalid type: sequence, expected a map"),
        (graph(nodes=[7]), "invalid type: integer `7`, expected struct NodeDefinition"),
        (graph(channels={"c": {"type": "t", "reducer": "merge", "noLog": None}}), "invalid type: null, expected a boolean"),
        ("[1]", "invalid type: integer `1`, expected a string at line 1 column 2"),
        ('"g"', 'invalid type: string "g", expected struct GraphDefinition at line 1 column 3'),
        # unknown variant
        (graph(nodes=[node("a", "Agent")]), "unknown variant `Agent`, expected " + FIVE),
        (graph(edges=[edge("e", "a", "a", "always")]), "unknown variant `always`, expected one of `default`, `conditional`, `error`"),
        (graph(channels={"c": {"type": "t", "reducer": "sum"}}), "unknown variant `sum`, expected one of `replace`, `append`, `merge`"),
        (graph(nodes=[node("a", {"Agent": None})]), "unknown variant `Agent`, expected " + FIVE),
        # enumeration shapes
        (graph(nodes=[node("a", {"agent": 1})]), "invalid type: integer `1`, expected unit"),
        (graph(nodes=[node("a", 3)]), "expected value"),
        (graph(nodes=[node("a", None)]), "expected value"),
        (graph(nodes=[node("a", ["agent"])]), "expected value"),
        (graph(nodes=[node("a", {})]), "expected value"),
        (graph(nodes=[node("a", {"agent": None, "tool": None})]), "expected value"),
        (graph(nodes=[{"id": "a", "type": {"X": None}, "label": ""}]).replace('"X"', "1"), "key must be a string"),
        # invalid length: index of the first missing required field
        (graph(nodes=[node("a", fanOut=[["b"]])]), "invalid length 1, expected struct FanOut with 2 elements"),
        ('["g","1","n"]', "invalid length 4, expected struct GraphDefinition with 9 elements at line 1 column 13"),
        ("[]", "invalid length 0, expected struct GraphDefinition with 9 elements at line 1 column 2"),
        (graph(nodes=[["a"]]), "invalid length 1, expected struct NodeDefinition with 10 elements"),
        (graph(edges=[["e", "a", "b"]]), "invalid length 3, expected struct EdgeDefinition with 5 elements"),
        (graph(channels={"c": ["json"]}), "invalid length 1, expected struct ChannelDefinition with 4 elements"),
        (graph(nodes=[node("a", retryPolicy=[1])]), "invalid length 1, expected struct RetryPolicy with 2 elements"),
        (graph(nodes=[node("a", mapSubgraph=[])]), "invalid length 0, expected struct MapSubgraph with 2 elements"),
        # too long
        ('["g","1","n",null,{},[],[],"a",null,1]', "trailing characters at line 1 column 37"),
        ('["g","1","n",null,{},[],[],"a",null,]', "trailing comma at line 1 column 37"),
        (graph(nodes=[node("a", retryPolicy=[1, 2, 3])]), "trailing characters"),
    ]
    for text, message in cases:
        got = invalid(text)
        if " at line " in message:
            assert got == message, text
        else:
            assert got.startswith(message + " at line "), (text, got)


@pytest.mark.parametrize("text", [
    compact(BASE),
    '["g","1","n",null,{},[],[],"a"]',
    '["g","1","n",7,{"c":["json","merge"]},[["a","agent","L"]],[["e","a","a","default"]],"a",{"k":1}]',
    '["g","1","n",null,{},[],[],"a",null]',
    graph(nodes=[node("a", {"agent": None})]),
    graph(nodes=[node("a", "human-gate", subgraphId=None, fanOut=None, retryPolicy=None, metadata=None)]),
    graph(recursionLimit=None, metadata=None),
    graph(recursionLimit=0),
    graph(recursionLimit=4294967295),
    graph(channels={"c": {"type": "t", "reducer": {"append": None}, "noLog": False, "default": None}}),
    graph(nodes=[node("a", fanOut={"parallelTo": ["b", "b"], "joinAt": "a"}, retryPolicy={"maxAttempts": 0, "backoffMs": 5},
                      mapSubgraph=["in", "out"], inputMapping={"x": "y"}, outputMapping={}, metadata=[1, 2.5, -3, None])]),
    graph(unknown={"deep": [[[[]]]], "n": "x"}, extra=None),
    compact(BASE)[:-1] + ',"unknown":[1e999,-0,0.5e-400,"\\u0000"]}',
    graph(metadata="[" * 100 + "]" * 100),
    compact(BASE)[:-1] + ',"x":' + "[" * 100000 + "]" * 100000 + "}",
    '{"\\u0069d":"g","version":"1","name":"n","channels":{},"nodes":[],"edges":[],"entryNodeId":"a"}',
])
def test_readable_forms(text):
    # Each reads; the only finding is the undeclared entry node when no node "a" is given.
    got = findings(text)
    assert all(g["code"] == "MISSING_ENTRY_NODE" for g in got)


def test_a_second_channel_definition_replaces_the_first():
    text = compact(BASE).replace('"channels":{}', '"channels":{"c":{"type":"a","reducer":"x"},"c":{"type":"b","reducer":"merge"}}')
    # The first definition names an unknown reducer, yet reading fails on it before the
    # later one replaces it: the map reads each entry in order.
    assert invalid(text).startswith("unknown variant `x`")
    ok = compact(BASE).replace('"channels":{}', '"channels":{"c":{"type":"a","reducer":"append"},"c":{"type":"b","reducer":"merge"}}')
    assert findings(ok) == [f("MISSING_ENTRY_NODE", "Entry node 'a' is not declared in the graph.", "a")]


# ---- structural findings ------------------------------------------------------------

def f(code, message, path):
    return {"code": code, "message": message, "path": [path]}


def test_sound_and_cyclic_graphs_give_empty_arrays():
    assert brenvik.validate_graph_json(graph(nodes=[node("a")])) == "[]"
    cyclic = graph(nodes=[node("a"), node("b")], edges=[edge("ab", "a", "b"), edge("ba", "b", "a"), edge("aa", "a", "a")])
    assert brenvik.validate_graph_json(cyclic) == "[]"


def test_no_nodes():
    assert findings(graph()) == [f("MISSING_ENTRY_NODE", "Entry node 'a' is not declared in the graph.", "a")]
    assert findings(graph(entryNodeId="")) == [f("MISSING_ENTRY_NODE", "Entry node '' is not declared in the graph.", "")]


def test_duplicate_nodes():
    assert findings(graph(nodes=[node("a"), node("a"), node("a")])) == [
        f("DUPLICATE_NODE_ID", "Duplicate node id 'a'.", "a")] * 2


def test_edge_checks_in_order():
    text = graph(nodes=[node("a")], edges=[edge("e", "a", "a"), edge("e", "x", "y", "conditional")])
    assert findings(text) == [
        f("DUPLICATE_EDGE_ID", "Duplicate edge id 'e'.", "e"),
        f("INVALID_EDGE_REFERENCE", "Edge 'e' references unknown node 'x'.", "e"),
        f("INVALID_EDGE_REFERENCE", "Edge 'e' references unknown node 'y'.", "e"),
        f("INVALID_CONDITION_FORMAT", "Conditional edge 'e' requires a non-empty named condition.", "e"),
    ]


@pytest.mark.parametrize("condition, bad", [
    (None, True), ("", True), ("   ", True), ("\t", True), ("\u00a0", True), ("\u3000 \u2028", True),
    ("  ok  ", False), ("\u200b", False), ("x", False),
])
def test_condition_format(condition, bad):
    e = edge("c", "a", "a", "conditional")
    if condition is not None:
        e["condition"] = condition
    got = findings(graph(nodes=[node("a")], edges=[e]))
    assert got == ([f("INVALID_CONDITION_FORMAT", "Conditional edge 'c' requires a non-empty named condition.", "c")] if bad else [])


def test_conditions_on_other_edge_types_are_not_checked():
    assert findings(graph(nodes=[node("a")], edges=[edge("d", "a", "a", condition=" "), edge("r", "a", "a", "error")])) == []


def test_error_edges():
    two = graph(nodes=[node("a"), node("b")], edges=[edge("1", "a", "b", "error"), edge("2", "a", "b", "error")])
    assert findings(two) == [f("MULTIPLE_ERROR_EDGES", "Node 'a' has 2 outgoing error edges; at most one is allowed.", "a")]
    three = graph(nodes=[node("a"), node("b")], edges=[edge(str(i), "a", "b", "error") for i in range(3)])
    assert findings(three) == [f("MULTIPLE_ERROR_EDGES", "Node 'a' has 3 outgoing error edges; at most one is allowed.", "a")]
    mixed = graph(nodes=[node("a"), node("b")],
                  edges=[edge("1", "a", "b", "error"), edge("2", "a", "b"), edge("3", "a", "b", "conditional", condition="c")])
    assert findings(mixed) == []
    unknown = graph(nodes=[node("b")], entryNodeId="b", edges=[edge("1", "z", "b", "error"), edge("2", "z", "b", "error")])
    assert findings(unknown) == [
        f("INVALID_EDGE_REFERENCE", "Edge '1' references unknown node 'z'.", "1"),
        f("INVALID_EDGE_REFERENCE", "Edge '2' references unknown node 'z'.", "2"),
        f("MULTIPLE_ERROR_EDGES", "Node 'z' has 2 outgoing error edges; at most one is allowed.", "z"),
    ]


def test_every_finding_grouped_in_pass_order():
    text = graph(
        nodes=[node("a"), node("a"), node("b")],
        edges=[edge("e", "a", "q"), edge("e", "b", "a", "error"), edge("f", "b", "a", "error"),
               edge("x", "c", "a", "error"), edge("y", "c", "a", "error"), edge("c", "a", "b", "conditional")],
        entryNodeId="s")
    got = findings(text)
    assert [g["code"] for g in got] == [
        "DUPLICATE_NODE_ID",
        "INVALID_EDGE_REFERENCE", "DUPLICATE_EDGE_ID", "INVALID_EDGE_REFERENCE", "INVALID_EDGE_REFERENCE",
        "INVALID_CONDITION_FORMAT",
        "MULTIPLE_ERROR_EDGES", "MULTIPLE_ERROR_EDGES",
        "MISSING_ENTRY_NODE",
    ]
    assert sorted(g["path"][0] for g in got[6:8]) == ["b", "c"]
    assert "CYCLE_DETECTED" not in brenvik.validate_graph_json(text)


def test_written_form_is_compact():
    text = brenvik.validate_graph_json(graph(nodes=[node("a"), node("a")]))
    assert text == '[{"code":"DUPLICATE_NODE_ID","message":"Duplicate node id \'a\'.","path":["a"]}]'


def test_non_ascii_ids_round_trip():
    text = graph(nodes=[node("é\"\\"), node("é\"\\")], entryNodeId="é\"\\")
    assert findings(text) == [f("DUPLICATE_NODE_ID", "Duplicate node id 'é\"\\'.", "é\"\\")]


def test_arguments():
    with pytest.raises(TypeError):
        brenvik.validate_graph_json()
    with pytest.raises(TypeError):
        brenvik.validate_graph_json(1)
    assert brenvik.validate_graph_json(definition_json=compact(BASE)) != ""
    assert brenvik.validate_graph_json.__text_signature__ == "(definition_json)"
    assert "errors \u2014 empty (`[]`)" in brenvik.validate_graph_json.__doc__
