"""One prebuilt micro-agent run per call from Python, on the scripted mock (no network): ours is
run_prebuilt("summarizer", ...) with every provider variable cleared, which builds the registry,
gateway, tools, agent, one-node graph and scheduler afresh on each call. Peer: LangGraph's
prebuilt ReAct agent with a fake chat model answering the same text "FINAL: done", per invoke.
Also printed: our peak heap per call (massif) and instructions per call (callgrind), with the
peer's peak Python heap per invoke (tracemalloc)."""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import tracemalloc
import warnings

from harness import interleaved, table

PROVIDER_VARIABLES = (
    "OPENAI_API_KEY", "ANTHROPIC_API_KEY", "MISTRAL_API_KEY", "GEMINI_API_KEY", "GOOGLE_API_KEY",
    "MINIMAX_API_KEY", "OPENROUTER_API_KEY", "HF_TOKEN", "BRENVIK_USE_OLLAMA", "BRENVIK_USE_LMSTUDIO",
)
for _name in PROVIDER_VARIABLES:
    os.environ.pop(_name, None)

NAME = "summarizer"
INPUT = json.dumps({"text": "The quarterly report shows revenue up 12% and costs flat; hiring resumes in May."})

# A child that makes N calls; run under valgrind to count what N calls add over none.
CHILD = f"""
import os, sys
for n in {PROVIDER_VARIABLES!r}:
    os.environ.pop(n, None)
import brenvik
inp = {INPUT!r}
for _ in range(int(sys.argv[1])):
    brenvik.run_prebuilt({NAME!r}, inp)
"""


def ours():
    import brenvik
    result = json.loads(brenvik.run_prebuilt(NAME, INPUT))
    assert result["status"] == "completed" and result["resolvedModel"]["provider"] == "mock", result
    return lambda: brenvik.run_prebuilt(NAME, INPUT)


def peer_agent():
    from langchain_core.language_models.chat_models import BaseChatModel
    from langchain_core.messages import AIMessage
    from langchain_core.outputs import ChatGeneration, ChatResult
    from langgraph.prebuilt import create_react_agent

    class FinalModel(BaseChatModel):
        @property
        def _llm_type(self):
            return "final-done"

        def bind_tools(self, tools, **kwargs):
            return self

        def _generate(self, messages, stop=None, run_manager=None, **kwargs):
            return ChatResult(generations=[ChatGeneration(message=AIMessage(content="FINAL: done"))])

    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # its newer home is another package; this one is the pinned peer
        agent = create_react_agent(FinalModel(), [], prompt="You are a precise summarizer.")
    request = {"messages": [("user", f"Input: null\nState: {{\"input\":{INPUT}}}")]}
    out = agent.invoke(request)
    assert out["messages"][-1].content == "FINAL: done"
    return lambda: agent.invoke(request)


def peer_peak_bytes(invoke, runs=20):
    invoke()
    peaks = []
    for _ in range(runs):
        tracemalloc.start()
        invoke()
        peaks.append(tracemalloc.get_traced_memory()[1])
        tracemalloc.stop()
    return min(peaks)


def valgrind(tool, n, extra):
    with tempfile.TemporaryDirectory() as d:
        out = os.path.join(d, "out")
        # The real interpreter, not a launcher script, so valgrind measures Python itself.
        python = os.path.realpath(sys.executable)
        env = dict(os.environ, PYTHONHASHSEED="0")
        proc = subprocess.run(["valgrind", f"--tool={tool}", f"--{tool}-out-file={out}", *extra,
                               python, "-c", CHILD, str(n)], capture_output=True, text=True, check=True, env=env)
        return proc.stderr, (open(out).read() if os.path.exists(out) else "")


def ours_instructions(runs=20):
    def collected(n):
        err, _ = valgrind("callgrind", n, [])
        return int(re.search(r"Collected\s*:\s*(\d+)", err).group(1))

    return (collected(runs) - collected(0)) / runs


def ours_peak_heap():
    """(peak heap of the first call above the idle process, what two more calls add to that peak)."""
    def peak(n):
        _, out = valgrind("massif", n, ["--peak-inaccuracy=0"])
        return max(int(v) + int(x) for v, x in re.findall(r"mem_heap_B=(\d+)\nmem_heap_extra_B=(\d+)", out))

    idle, one, three = peak(0), peak(1), peak(3)
    return one - idle, three - one


def main():
    ours_fn = ours()
    invoke = peer_agent()
    t = interleaved({"ours": ours_fn, "peer": invoke}, rounds=9)
    ours_s, peer_s = t["ours"], t["peer"]
    table("run_prebuilt per call on the mock (us per call, median of interleaved rounds)", "us",
          [(f"{NAME}, one final answer", ours_s * 1e6, "langgraph react agent", peer_s * 1e6)])
    print(f"peer peak Python heap per invoke (tracemalloc): {peer_peak_bytes(invoke) / 1024:,.1f} KiB")
    if shutil.which("valgrind"):
        first, more = ours_peak_heap()
        print(f"brenvik peak heap of one call above the idle process (massif, first call's one-time set-up "
              f"included): {first / 1024:,.1f} KiB; two more calls raise the peak by {more / 1024:,.1f} KiB")
        print(f"brenvik instructions per call (callgrind): {ours_instructions():,.0f}")
    else:
        print("valgrind not found: peak heap and instruction counts skipped")
    sys.stdout.flush()


if __name__ == "__main__":
    main()
