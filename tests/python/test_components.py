"""run_component end to end: the check order, its messages and a few real component runs."""
import json

import pytest

import brenvik

ROUTER = json.dumps({"from": "answer", "into": "route", "defaultRoute": "other",
                     "rules": [{"route": "yes", "contains": "Yes"}]})


def run(kind, params, channels):
    return json.loads(brenvik.run_component(kind, json.dumps(params), json.dumps(channels)))


@pytest.mark.parametrize("kind, params_json, channels_json, message", [
    ("router", "{", "{", "invalid params JSON: EOF while parsing an object at line 1 column 1"),
    ("nope", "[1]", "{\"a\":", "invalid channels JSON: EOF while parsing a value at line 1 column 5"),
    ("nope", "{}", "[]", "channels must be a JSON object"),
    ("router", "{}", "null", "channels must be a JSON object"),
    ("nope", "{}", "{}", "component 'nope': unknown component kind: nope"),
    ("router", "{}", "{}", "component 'router': component router: missing required param `from`"),
    ("router", json.dumps({"from": "a", "into": "b", "defaultRoute": "x", "rules": [{"route": "r"}, {}]}), "{}",
     "component 'router': component router: param `rules` is invalid: rule 1 is missing a string `route`"),
])
def test_errors_in_check_order(kind, params_json, channels_json, message):
    with pytest.raises(ValueError) as raised:
        brenvik.run_component(kind, params_json, channels_json)
    assert raised.value.args == (message,)


def test_router_reads_an_agent_result_and_returns_only_its_write():
    agent = {"reasoning": "thought: hmm\nfinal: Yes, approve", "approvalRequests": [], "requiresHumanReview": False}
    assert brenvik.run_component("router", ROUTER, json.dumps({"answer": agent, "z": 1})) == '{"route":"yes"}'
    assert run("router", json.loads(ROUTER), {}) == {"route": "other"}


def test_bm25_keeps_and_discards_by_rank():
    docs = [{"id": "a", "content": "the cat sat"}, {"id": "b", "content": "the dog"},
            {"id": "c", "content": "cat cat cat dog"}]
    out = run("bm25Retriever", {"query": "q", "into": "hits", "k": 2, "docs": docs}, {"q": "cat"})
    assert list(out) == ["hits", "hitsDiscarded"]
    assert [d["id"] for d in out["hits"]] == ["c", "a"]
    assert out["hits"][0]["score"] == pytest.approx(0.6893, abs=1e-4)
    assert out["hits"][0]["provenance"][0]["algorithmVersion"] == "k1=1.2,b=0.75"
    [dropped] = out["hitsDiscarded"]
    assert (dropped["id"], dropped["reason"], dropped["score"]) == ("b", "bm25_rank_below_k", 0.0)


def test_merge_ranker_output_is_compact_with_sorted_keys():
    out = brenvik.run_component("mergeRanker", json.dumps({"into": "m", "rrfK": 0, "fromChannels": ["l"]}),
                                json.dumps({"l": [{"id": "x"}]}))
    assert out == ('{"m":[{"id":"x","provenance":[{"algorithm":"rrf","algorithmVersion":"k=0",'
                   '"score":null,"stage":"rrf"}],"score":null}],"mDiscarded":[]}')


def test_arguments():
    with pytest.raises(TypeError, match=r"takes 3 positional arguments but 4 were given"):
        brenvik.run_component("a", "{}", "{}", "{}")
    assert brenvik.run_component(kind="deduplicator", params_json='{"from":"a","into":"b"}',
                                 channels_json="{}") == '{"b":[]}'
