"""A typed caller of every function, checked by mypy --strict against the module's stubs."""
import json

import brenvik

GRAPH_YAML = """
id: hello
version: 1.0.0
name: Hello
entryNodeId: greet
nodes:
  - id: greet
    type: action
    label: Greet
edges: []
"""


def version() -> str:
    return brenvik.engine_version()


def graph_findings(definition: dict[str, object]) -> list[dict[str, str]]:
    findings: list[dict[str, str]] = json.loads(brenvik.validate_graph_json(json.dumps(definition)))
    return findings


def compiled() -> dict[str, object]:
    graph: dict[str, object] = json.loads(brenvik.compile_graph_yaml(GRAPH_YAML))
    return graph


def models() -> tuple[str, str, str]:
    chosen = brenvik.resolve_model("fast")
    mock_only = brenvik.resolve_model("balanced", available_json='["mock"]')
    overridden = brenvik.resolve_model("fast", None, '{"provider": "mock"}')
    return chosen, mock_only, overridden


def listings() -> tuple[list[str], list[str], list[dict[str, object]]]:
    providers: list[str] = json.loads(brenvik.available_providers())
    kinds: list[str] = json.loads(brenvik.list_components())
    agents: list[dict[str, object]] = json.loads(brenvik.list_prebuilt())
    return providers, kinds, agents


def ranked(query: str) -> str:
    params = {"query": "question", "into": "hits", "k": 1,
              "docs": [{"id": "a", "content": "graphs of agents"}, {"id": "b", "content": "cats"}]}
    return brenvik.run_component("bm25Retriever", json.dumps(params), json.dumps({"question": query}))


def summary(text: str, options: str | None = None) -> str:
    return brenvik.run_prebuilt("summarizer", json.dumps({"text": text}), options)


def engine_message(name: str) -> str | None:
    try:
        brenvik.run_prebuilt(name, "{}")
    except ValueError as error:
        return str(error)
    except brenvik.EnginePanic as panic:
        return "panic: " + str(panic)
    return None


if __name__ == "__main__":
    print(version(), graph_findings(compiled()), models(), [len(x) for x in listings()],
          ranked("agents"), json.loads(summary("Hello."))["status"], engine_message("nobody"), sep="\n")
