"""compile_graph_yaml: the graph DSL compiled to GraphDefinition JSON, and every failure text."""
import json
import pathlib

import pytest

import brenvik

LOC = " (graph.yaml:1:1)"
DSL = "graph DSL validation failed: "
STRUCT = "graph structural validation failed: "
PARSE = "failed to parse graph YAML: "


def compile_ok(text):
    return json.loads(brenvik.compile_graph_yaml(text))


def compile_err(text):
    with pytest.raises(ValueError) as info:
        brenvik.compile_graph_yaml(text)
    return str(info.value)


def one_node(extra="", node="{id: a}"):
    return f"entryNodeId: a\nnodes: [{node}]\n{extra}"


def test_full_compile_byte_for_byte():
    text = (pathlib.Path(__file__).parents[2] / "examples" / "graph.yaml").read_text()
    assert brenvik.compile_graph_yaml(text) == (
        '{"id":"support-triage","version":"1.0.0","name":"Support triage","recursionLimit":25,'
        '"channels":{"category":{"type":"string","reducer":"replace","default":null},'
        '"notes":{"type":"json","reducer":"append","default":[]},'
        '"ticket":{"type":"json","reducer":"replace"}},'
        '"nodes":[{"id":"classify","type":"agent","label":"Classify the ticket"},'
        '{"id":"refund","type":"subgraph","label":"Refund flow","subgraphId":"refunds"},'
        '{"id":"review","type":"human-gate","label":"Human review"},'
        '{"id":"answer","type":"tool","label":"Draft the answer"}],'
        '"edges":[{"id":"to-refund","from":"classify","to":"refund","type":"conditional","condition":"isRefund"},'
        '{"id":"to-answer","from":"classify","to":"answer","type":"default"},'
        '{"id":"refund-review","from":"refund","to":"review","type":"default"},'
        '{"id":"review-answer","from":"review","to":"answer","type":"default"}],'
        '"entryNodeId":"classify"}')


@pytest.mark.parametrize("text, message", [
    ("", PARSE + "no YAML document in the text"),
    ("# nothing\n", PARSE + "no YAML document in the text"),
    ("a: 1\n---\nb: 2\n", PARSE + "more than one YAML document in the text at line 2 column 1"),
    ("a: [1, 2\n", PARSE + "did not find expected ',' or ']' while parsing a flow sequence at line 2 column 1"),
    ("a: 1\na: 2\n", PARSE + "duplicate key `a` at line 2 column 1"),
    ("? [a]\n: 1\n", PARSE + "mapping key must be a scalar at line 1 column 3"),
    ("a: *x\n", PARSE + "unknown anchor `x` at line 1 column 4"),
    ("{}", DSL + "Entry node '' does not exist." + LOC),
    ("[1, 2]", DSL + "Entry node '' does not exist." + LOC),
    ("---", DSL + "Entry node '' does not exist." + LOC),
    ("just text", DSL + "Entry node '' does not exist." + LOC),
    ("entryNodeId: start\nedges: [{id: e1}]\n",
     DSL + "Entry node 'start' does not exist." + LOC + "; Edge 'e1' references unknown nodes." + LOC),
    (one_node('edges: [{id: e1, from: x, to: y, condition: " \\t"}]\n'),
     DSL + "Edge 'e1' references unknown nodes." + LOC + "; Edge 'e1' has an empty condition." + LOC),
    # A blank condition is an error on a default edge too; a no-break space is white space.
    (one_node("edges: [{id: e2, from: a, to: a, condition: \"\\u00a0\"}]\n"),
     DSL + "Edge 'e2' has an empty condition." + LOC),
    ("entryNodeId: s\nnodes: [{id: s, type: subgraph}, {id: t, type: subgraph, graph: flow@1.0}]\n",
     DSL + "Subgraph node 's' requires a graph reference." + LOC
     + "; Subgraph node 't' requires a graph reference." + LOC),
    (one_node("edges: [{id: e1, from: a, to: a, type: conditional}]\n"),
     STRUCT + "Conditional edge 'e1' requires a non-empty named condition."),
    ("entryNodeId: a\nnodes: [{id: a}, {id: a}]\n", STRUCT + "Duplicate node id 'a'."),
    (one_node("edges: [{id: e, from: a, to: a}, {id: e, from: a, to: a}, {id: e, from: a, to: a}]\n"),
     STRUCT + "Duplicate edge id 'e'.; Duplicate edge id 'e'."),
])
def test_failure_messages(text, message):
    assert compile_err(text) == message


def test_dsl_errors_hide_structural_findings():
    # Duplicate node ids would fail the structural check, but the DSL error comes first.
    assert compile_err("entryNodeId: zz\nnodes: [{id: a}, {id: a}]\n") == DSL + "Entry node 'zz' does not exist." + LOC


@pytest.mark.parametrize("scalar, expected", [
    ("null", "null"), ("Null", "null"), ("NULL", "null"), ("~", "null"), ("", "null"), ("nUll", '"nUll"'),
    ("true", "true"), ("True", "true"), ("FALSE", "false"), ("yes", '"yes"'), ("no", '"no"'), ("on", '"on"'),
    ("0", "0"), ("-0", "0"), ("+12", "12"), ("0012", "12"), ("-12", "-12"), ("0o17", "15"), ("0x1F", "31"),
    ("-0x1F", '"-0x1F"'), ("0b11", '"0b11"'), ("1_000", '"1_000"'),
    ("18446744073709551615", "18446744073709551615"), ("18446744073709551616", "1.8446744073709552e19"),
    ("-9223372036854775808", "-9223372036854775808"),
    ("1.5", "1.5"), ("1.", "1.0"), (".5", "0.5"), ("1e3", "1000.0"), ("-2.5E-1", "-0.25"),
    (".inf", "null"), ("-.inf", "null"), (".nan", "null"), ("1.2.3", '"1.2.3"'),
    ("'1'", '"1"'), ('"true"', '"true"'), ("'~'", '"~"'), ("!!str 5", '"5"'), ("!!int '5'", "5"),
    ("[1, {b: 2, a: x}]", '[1,{"a":"x","b":2}]'),
    ("{1: a, true: b}", '{"1":"a","true":"b"}'),
])
def test_scalar_schema_through_channel_defaults(scalar, expected):
    out = brenvik.compile_graph_yaml(one_node(f"channels:\n  c:\n    default: {scalar}\n"))
    assert f'"channels":{{"c":{{"type":"unknown","reducer":"replace","default":{expected}}}}}' in out


@pytest.mark.parametrize("graph, subgraph_id", [
    ("flow@1.0.0", "flow"),
    ("'  flow@1.0.0  '", "flow"),
    ("\"\\u00a0flow@1.0.0\\u2003\"", "flow"),
    ("'flow @1.0.0'", "flow "),
    ("flow@01.002.3", "flow"),
    ("flow@123456789012345678901234567890.0.0", "flow"),
    ("'flow@ 1.0.0'", None),
    ("flow@1.0", None),
    ("flow@1.2.3.4", None),
    ("flow@1.2.3.", None),
    ("flow@.1.2", None),
    ("flow@1..2", None),
    ("flow@1.2.x", None),
    ("flow@1.2.3-beta", None),
    ("flow@v1.2.3", None),
    ("flow@", None),
    ("'@1.0.0'", None),
    ("flow", None),
    ("a@b@1.0.0", None),
    ("7", None),
])
def test_subgraph_references(graph, subgraph_id):
    # An agent node keeps a valid reference too; a subgraph node without one is an error.
    node = compile_ok(one_node(node=f"{{id: a, type: agent, graph: {graph}}}"))["nodes"][0]
    assert node.get("subgraphId") == subgraph_id
    text = one_node(node=f"{{id: a, type: subgraph, graph: {graph}}}")
    if subgraph_id is None:
        assert compile_err(text) == DSL + "Subgraph node 'a' requires a graph reference." + LOC
    else:
        assert compile_ok(text)["nodes"][0] == {"id": "a", "type": "subgraph", "label": "", "subgraphId": subgraph_id}


@pytest.mark.parametrize("limit, kept", [
    ("0", 0), ("4294967295", 4294967295), ("4294967296", None), ("-1", None), ("2.5", None), ("10.0", None),
    ("'25'", None), ("true", None), ("null", None), ("[1]", None),
])
def test_recursion_limit_kinds(limit, kept):
    assert compile_ok(one_node(f"recursionLimit: {limit}\n")).get("recursionLimit") == kept


def test_reading_is_forgiving():
    g = compile_ok("id: 7\nversion: [x]\nname: n\nentryNodeId: ''\nother: ignored\n"
                   "nodes:\n  - just a string\n  - {id: b, type: Agent, label: 5}\n  - {id: c, type: action}\n"
                   "  - {id: d, type: human-gate}\n  - {id: e, type: tool}\n"
                   "edges:\n  - {id: x, from: b, to: c, type: error}\n  - {id: y, from: c, to: d, type: default}\n"
                   "  - {id: z, from: d, to: e, condition: 5}\n  - {id: w, from: e, to: b, condition: keep}\n"
                   "channels:\n  b: {type: ''}\n  a: {}\n  c: {reducer: Append}\n  d: {reducer: merge, type: 3}\n"
                   "  e: plain\n")
    assert (g["id"], g["version"], g["name"]) == ("", "", "n")
    assert [(n["id"], n["type"], n["label"]) for n in g["nodes"]] == [
        ("", "action", ""), ("b", "action", ""), ("c", "action", ""), ("d", "human-gate", ""), ("e", "tool", "")]
    assert g["edges"] == [
        {"id": "x", "from": "b", "to": "c", "type": "default"},
        {"id": "y", "from": "c", "to": "d", "type": "default"},
        {"id": "z", "from": "d", "to": "e", "type": "default"},
        {"id": "w", "from": "e", "to": "b", "type": "default", "condition": "keep"},
    ]
    assert list(g["channels"]) == ["a", "b", "c", "d", "e"]
    assert g["channels"] == {
        "a": {"type": "unknown", "reducer": "replace"},
        "b": {"type": "", "reducer": "replace"},
        "c": {"type": "unknown", "reducer": "replace"},
        "d": {"type": "unknown", "reducer": "merge"},
        "e": {"type": "unknown", "reducer": "replace"},
    }
    assert "recursionLimit" not in g and "metadata" not in g


def test_nodes_given_as_a_mapping_read_as_none():
    assert compile_err("entryNodeId: a\nnodes: {a: {id: a}}\n") == DSL + "Entry node 'a' does not exist." + LOC


def test_condition_is_kept_as_written():
    g = compile_ok(one_node("edges: [{id: e, from: a, to: a, type: conditional, condition: '  ok  '}]\n"))
    assert g["edges"][0]["condition"] == "  ok  "


def test_cycle_without_limit_compiles_without_trace():
    out = brenvik.compile_graph_yaml("entryNodeId: a\nnodes: [{id: a}, {id: b}]\n"
                                     "edges: [{id: e1, from: a, to: b}, {id: e2, from: b, to: a}]\n")
    assert "recursionLimit" not in out and "cycle" not in out.lower()


def chain(n, back_edge):
    lines = ["entryNodeId: n0", "nodes:"] + [f"  - {{id: n{i}}}" for i in range(n)] + ["edges:"]
    lines += [f"  - {{id: e{i}, from: n{i}, to: n{i + 1}}}" for i in range(n - 1)]
    if back_edge:
        lines.append(f"  - {{id: back, from: n{n - 1}, to: n0}}")
    return "\n".join(lines) + "\n"


@pytest.mark.parametrize("back_edge", [False, True])
def test_hundred_thousand_node_chain(back_edge):
    g = compile_ok(chain(100_000, back_edge))
    assert len(g["nodes"]) == 100_000 and g["edges"][-1]["to"] == ("n0" if back_edge else "n99999")


def test_deep_yaml_fails_with_the_nesting_limit():
    ok = one_node(f"channels: {{c: {{default: {'[' * 120}{']' * 120}}}}}\n")
    assert '"default":[[[' in brenvik.compile_graph_yaml(ok)
    assert compile_err("x: " + "[" * 100_000) == PARSE + "recursion limit exceeded at line 1 column 130"


def test_alias_bomb_fails_fast():
    lines = ['a: &a ["lol","lol","lol","lol","lol","lol","lol","lol","lol"]']
    prev = "a"
    for name in "bcdefghi":
        lines.append(f"{name}: &{name} [" + ",".join(f"*{prev}" for _ in range(9)) + "]")
        prev = name
    message = compile_err(one_node("\n".join(lines) + "\nchannels: {c: {default: *i}}\n"))
    assert message.startswith(PARSE + "aliases expand to more than 1000000 values at line ")


def test_aliases_share_values():
    g = compile_ok(one_node("defaults: &d {type: json, default: [1, 2]}\nchannels: {x: *d, y: *d}\n"))
    assert g["channels"]["x"] == g["channels"]["y"] == {"type": "json", "reducer": "replace", "default": [1, 2]}


def test_docstring():
    assert brenvik.compile_graph_yaml.__doc__ == (
        "Compile graph DSL YAML into a validated `GraphDefinition` (JSON string).\n"
        "Raises `ValueError` on parse, DSL, or structural validation failure.")
    with pytest.raises(TypeError):
        brenvik.compile_graph_yaml(5)
