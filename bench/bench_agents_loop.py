"""Agent loop overhead per model turn, the model excluded: six turns (five native tool calls
with 10 KB observations, then a final answer) against a scripted model. Ours: the C++ loop
(bench_agents_loop.cpp, built here against build/release), in ns per turn and, under
callgrind, instructions per turn. Peer: LangGraph's prebuilt ReAct agent driven by a fake
chat model on the same script."""
import re
import shutil
import subprocess
import sys
import time
import warnings

from harness import build_cpp_bench, table

TURNS = 6
OBSERVATION = "x" * (10 * 1024)


def build_ours():
    return build_cpp_bench("bench_agents_loop", ("platform", "graph-model", "graph-runtime", "llm-gateway", "agents-core"))


def ours_ns(exe):
    return min(float(subprocess.run([exe, "2000"], check=True, capture_output=True, text=True).stdout)
               for _ in range(3))


def ours_instructions(exe, runs=50):
    if not shutil.which("valgrind"):
        return None

    def collected(n):
        out = subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null", exe, str(n)],
                             check=True, capture_output=True, text=True).stderr
        return int(re.search(r"Collected\s*:\s*(\d+)", out).group(1))

    return (collected(runs) - collected(0)) / ((runs + 1) * TURNS)  # runs > 0 adds one warm-up run


def peer_ns():
    from langchain_core.language_models.chat_models import BaseChatModel
    from langchain_core.messages import AIMessage
    from langchain_core.outputs import ChatGeneration, ChatResult
    from langchain_core.tools import tool
    from langgraph.prebuilt import create_react_agent

    script = [AIMessage(content="Looking it up.", tool_calls=[{"name": "fetch", "args": {"id": t}, "id": f"call-{t}"}])
              for t in range(TURNS - 1)] + [AIMessage(content="FINAL: done")]

    class ScriptedModel(BaseChatModel):
        cursor: int = 0

        @property
        def _llm_type(self):
            return "scripted"

        def bind_tools(self, tools, **kwargs):
            return self

        def _generate(self, messages, stop=None, run_manager=None, **kwargs):
            message = script[self.cursor % len(script)]
            self.cursor += 1
            return ChatResult(generations=[ChatGeneration(message=message)])

    @tool
    def fetch(id: int) -> str:
        """Fetches a record."""
        return OBSERVATION

    model = ScriptedModel()
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # its newer home is another package; this one is the pinned peer
        agent = create_react_agent(model, [fetch], prompt="You are a helpful agent.")
    request = {"messages": [("user", 'Input: null\nState: {"input":"What is in record 7?"}')]}

    def one_run():
        model.cursor = 0
        agent.invoke(request)

    one_run()
    best = float("inf")
    for _ in range(5):
        n = 20
        start = time.perf_counter()
        for _ in range(n):
            one_run()
        best = min(best, (time.perf_counter() - start) / (n * TURNS))
    return best * 1e9


def main():
    exe = build_ours()
    ours = ours_ns(exe)
    peer = peer_ns()
    table("agent loop overhead per model turn (us per turn, lower is better; ratio = peer/ours)", "us",
          [("6 turns, 10 KB observations", ours / 1e3, "langgraph react agent", peer / 1e3)])
    instructions = ours_instructions(exe)
    if instructions is not None:
        print(f"brenvik instructions per turn (callgrind): {instructions:,.0f}")
    sys.stdout.flush()


if __name__ == "__main__":
    main()
