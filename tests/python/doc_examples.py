"""The python blocks of a Markdown page, each run alone in a fresh interpreter with its shown
results checked.

A block shows a result with a comment that starts with "->" after an expression statement:

    brenvik.engine_version()      # -> '1.4.0'

or, for a long one, on the comment lines right below the statement, the first starting with
"# ->" and the others with "#" and spaces:

    json.loads(brenvik.validate_graph_json(text))
    # -> [{'code': 'MISSING_ENTRY_NODE',
    #      'path': ['start']}]

The result is a Python expression; the statement's value must equal it. Any other comment is
prose and not checked. A "->" comment that follows no expression statement is an error.
"""
import json
import os
import re
import subprocess
import sys

# The variables that would point a run at a real provider or a proxy: unset in every block.
PROVIDER_VARIABLES = (
    "OPENAI_API_KEY", "ANTHROPIC_API_KEY", "MISTRAL_API_KEY", "GEMINI_API_KEY", "GOOGLE_API_KEY",
    "MINIMAX_API_KEY", "OPENROUTER_API_KEY", "HF_TOKEN", "BRENVIK_USE_OLLAMA", "BRENVIK_USE_LMSTUDIO",
    "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "NO_PROXY",
    "http_proxy", "https_proxy", "all_proxy", "no_proxy",
)

FENCE = re.compile(r"^```python\n(.*?)^```$", re.S | re.M)


def python_blocks(markdown):
    """(line number of the block's first line, its source) for every ```python block."""
    return [(markdown.count("\n", 0, m.start(1)) + 1, m.group(1)) for m in FENCE.finditer(markdown)]


# Runs in the fresh interpreter: reads the block from stdin, turns each shown result into a
# check, runs it, and prints what run_component was called with as its last line.
RUNNER = r'''
import ast, io, json, sys, tokenize

source = sys.stdin.read()
lines = source.splitlines()
comments = {}  # line -> text after "#"
for tok in tokenize.generate_tokens(io.StringIO(source).readline):
    if tok.type == tokenize.COMMENT:
        comments[tok.start[0]] = tok.string[1:].strip()

tree = ast.parse(source)
used = set()
def shown_result(stmt):
    """The result text shown for an expression statement, or None."""
    last = stmt.end_lineno
    inline = comments.get(last)
    if inline is not None and inline.startswith("->") and lines[last - 1].lstrip()[:1] != "#":
        used.add(last)
        return inline[2:].strip()
    below = last + 1
    if below <= len(lines) and lines[below - 1].lstrip().startswith("# ->"):
        parts = [comments[below][2:].strip()]
        used.add(below)
        below += 1
        while below <= len(lines) and lines[below - 1].lstrip().startswith("#  "):
            parts.append(comments[below])
            used.add(below)
            below += 1
        return " ".join(parts)
    return None

class Checks(ast.NodeTransformer):
    def visit_Expr(self, node):
        shown = shown_result(node)
        if shown is None:
            return node
        expected = ast.parse(shown, mode="eval").body
        call = ast.Call(ast.Name("__shown__", ast.Load()),
                        [node.value, expected, ast.Constant(node.lineno), ast.Constant(shown)], [])
        return ast.copy_location(ast.Expr(call), node)

tree = ast.fix_missing_locations(Checks().visit(tree))
stray = sorted(n for n, text in comments.items() if text.startswith("->") and n not in used)
if stray:
    sys.exit("a result comment follows no expression statement on line(s) %s" % stray)

def __shown__(value, expected, line, text):
    if value != expected:
        sys.exit("line %d shows %s but gives %r" % (line, text, value))

calls = []
import brenvik
real_run_component = brenvik.run_component
def recording_run_component(kind, params_json, channels_json):
    calls.append([kind, params_json, channels_json])
    return real_run_component(kind, params_json, channels_json)
brenvik.run_component = recording_run_component
exec(compile(tree, "<block>", "exec"), {"__name__": "__main__", "__shown__": __shown__})
print("\n" + json.dumps(calls))
'''


def run_block(source):
    """Runs one block; returns the run_component calls it made as [kind, params_json,
    channels_json] lists. Fails the calling test with the block's error."""
    env = {k: v for k, v in os.environ.items() if k not in PROVIDER_VARIABLES}
    result = subprocess.run([sys.executable, "-c", RUNNER], input=source, env=env, capture_output=True,
                            text=True, timeout=60)
    if result.returncode != 0:
        raise AssertionError("the block fails:\n%s\n%s" % (source, result.stderr))
    return json.loads(result.stdout.splitlines()[-1])
