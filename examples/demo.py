"""The main job: what the native engine does, on the embedded defaults (no key needed)."""
import json
import pathlib

import brenvik

print("brenvik engine", brenvik.engine_version())
print("functions:", ", ".join(brenvik.__all__))

# A graph written in the YAML graph DSL, compiled into a validated graph definition.
graph_yaml = (pathlib.Path(__file__).parent / "graph.yaml").read_text()
graph = json.loads(brenvik.compile_graph_yaml(graph_yaml))
print(f"\ncompiled examples/graph.yaml: graph '{graph['id']}' {graph['version']},",
      f"{len(graph['nodes'])} nodes, {len(graph['edges'])} edges, entry '{graph['entryNodeId']}'")
print(json.dumps(graph, indent=2))

# A prebuilt micro-agent run to the end inside the engine. With no provider key in the
# environment its tier resolves to the embedded mock provider, which answers "FINAL: done".
text = "Brenvik runs graphs of agents and components natively, with text in and text out."
run = json.loads(brenvik.run_prebuilt("summarizer", json.dumps({"text": text})))
summary = run["channels"]["summary"]
print(f"\nrun_prebuilt('summarizer'): status {run['status']},",
      f"model {run['resolvedModel']['provider']}/{run['resolvedModel']['model']}")
print("reasoning:", summary.get("reasoning", summary.get("error")).replace("\n", " | "))
print(json.dumps(run, indent=2))

# One component run over channel values: BM25 ranking of inline documents against a query.
docs = [
    {"id": "graphs", "content": "Graphs of agents run node by node over channels."},
    {"id": "bm25", "content": "BM25 ranks documents by the words of a query."},
    {"id": "cats", "content": "Cats sleep most of the day."},
]
params = {"query": "question", "into": "hits", "k": 2, "docs": docs}
hits = json.loads(brenvik.run_component("bm25Retriever", json.dumps(params),
                                        json.dumps({"question": "rank documents by query words"})))
print("\nrun_component('bm25Retriever'):", json.dumps(hits))
