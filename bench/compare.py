"""Compares a git revision with the working tree on the goal rows of bench_goals.py, both in one
interleaved run, and prints one table: old, new, their ratio and a mark on every row that moved
by more than the noise.

    bench/.venv/bin/python bench/compare.py REV [--rows REGEX] [--rounds N] [--pairs N]
                                                [--peak-rounds N] [--quick] [--save FILE]
    bench/.venv/bin/python bench/compare.py --table FILE        # the table of a saved run again
    bench/.venv/bin/python bench/compare.py 26ea52c --quick     # a smoke run on the small rows
    bench/.venv/bin/python bench/compare.py ef32321 --rows 'users/|yaml/'

REV (a sha, tag or branch) is checked out detached beside the working tree, in
build/compare/<short-sha>/src (`git worktree add --detach`), and built there into
build/compare/<short-sha>/build with the release configuration of scripts/test.sh (Ninja,
Release, the tests on, ccache when installed); a finished build of the revision is reused.
The working tree's build/release is built (or brought up to date) the same way. Both sides run
the working tree's bench/ code: only the engine's modules differ. `bench_goals.py --list`
names the rows; --rows selects by re.search on the name, --quick keeps the rows of small
inputs (a smoke run of a few minutes). A full run of every row takes about 15-20 minutes on a
shared 8-core machine.

How the run goes. Pairs of worker processes (`bench_goals.py --worker`), one with each build's
python/ directory alone on PYTHONPATH, are driven alternately by this process over pipes; no
process imports both builds. In each worker every time row is made once (its inputs kept there)
and called once to warm up; then a round times every selected row once on each side, one side
right after the other, the side that goes first alternating from row to row and from round to
round. A row's batch on each side has enough calls to take about 20 ms (one call for slower
rows), and a garbage collection precedes it. The rounds are shared among --pairs pairs of
fresh workers, one pair after the other: a process's own layout (where its buffers land;
each worker also shifts its heap by a random amount) can make identical code 10-15 %
faster or slower on some rows for the life of the process, so it must count as noise, not as
a difference between the builds. Peak rows run in fresh child processes, one per figure, old and
new alternating the same way, for --peak-rounds rounds. Inputs made once are kept in
build/compare/inputs for the fresh processes.

The table. Time rows are milliseconds per call (median over the rounds); rows that give the
kernel time too have a second line, "[sys]", with the kernel milliseconds per call; peak rows
are the peak growth over the text (x) or in MB; derived rows (growth/..., after-loads-vs-loop)
are the ratio of two time rows of the same side in the same round. new/old is the median of the
per-round ratios new / old: above 1 the working tree is slower (or bigger), below 1 faster (or
smaller); q1 - q3 is the interquartile range of those ratios, the noise of the row. The rule:
a row is marked "SLOWER" ("BIGGER" for a peak, "HIGHER" for a derived ratio) when four rounds in
five had the new tree behind (the 20th percentile of the per-round ratios, interpolated, is
above 1.0), the median ratio is above 1.03, and the median of every pair of workers' own rounds
is above 1.0, but for one pair when there are four or more (each peak figure is its own pair);
"faster" ("smaller", "lower") the other way round. For a [sys] line both sides get 1 ms added
before the ratio, and the median difference must exceed 1 ms too (kernel time is counted
coarsely and is often near 0). Checked on a run of a revision against itself (identical
modules on both sides, every row, 10 rounds in 5 pairs, 109 lines): this rule marked 1 line;
"the lower quartile above 1.0 and the median above 1.03" marked 4 and, with all rounds in one
pair of workers, 12; the 10th percentile instead of the 20th marked none but let a 31 % slower
compile_graph_yaml pass in a run against ef32321. --quick's few rounds mark more by chance.
n/a: the side's engine cannot run the row (a function it lacks); the reason is listed under
the table.
"""
import argparse
import json
import os
import re
import shlex
import statistics
import subprocess
import sys
import time

BENCH = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(BENCH)
GOALS = os.path.join(BENCH, "bench_goals.py")
BATCH_SECONDS = 0.02
MARGIN = 1.03
SYS_MS = 1.0  # kernel time: a floor added to both sides of its ratio, and the least difference marked


def log(msg):
    print(msg, file=sys.stderr, flush=True)


def git(*args, cwd=ROOT):
    return subprocess.run(["git", *args], cwd=cwd, check=True, capture_output=True, text=True).stdout.strip()

# ---- building both sides ----------------------------------------------------------------------


def cached_python(build):
    """The Python_EXECUTABLE a configured build directory was made with, if any."""
    try:
        with open(os.path.join(build, "CMakeCache.txt")) as f:
            for line in f:
                if line.startswith("Python_EXECUTABLE:"):
                    return line.split("=", 1)[1].strip()
    except FileNotFoundError:
        pass
    return None


def cmake_build(src, build, python, jobs):
    """Configures (the first time) and builds `src` into `build` as scripts/test.sh's release build
    does, with ccache through the working tree's scripts/ccache.sh (an old revision may lack it);
    run from `src` so that ccache hashes paths relative to that checkout."""
    configure = ""
    if not os.path.exists(os.path.join(build, "build.ninja")):
        configure = (f"cmake -S . -B {shlex.quote(build)} -G Ninja -DCMAKE_BUILD_TYPE=Release -DBRENVIK_TESTS=ON "
                     f"-DPython_EXECUTABLE={shlex.quote(python)} \"${{ccache_launcher[@]}}\" && ")
    script = (f"source {shlex.quote(os.path.join(ROOT, 'scripts', 'ccache.sh'))} && export CC=gcc CXX=g++ && "
              f"{configure}cmake --build {shlex.quote(build)} -j{jobs}")
    res = subprocess.run(["bash", "-c", script], cwd=src, capture_output=True, text=True)
    if res.returncode != 0:
        sys.exit(f"compare: the build of {src} failed:\n{res.stdout[-4000:]}{res.stderr[-4000:]}")


def build_revision(rev, python, jobs):
    """The python/ directory of REV's release build under build/compare/<short-sha>/."""
    sha = git("rev-parse", "--verify", f"{rev}^{{commit}}")
    short = git("rev-parse", "--short", sha)
    base = os.path.join(ROOT, "build", "compare", short)
    src, build = os.path.join(base, "src"), os.path.join(base, "build")
    stamp = os.path.join(build, ".built")
    if os.path.exists(stamp):
        with open(stamp) as f:
            if f.read().strip() == sha:
                return sha, short, os.path.join(build, "python")
    if not os.path.exists(src):
        os.makedirs(base, exist_ok=True)
        git("worktree", "add", "--detach", src, sha)
    elif git("rev-parse", "HEAD", cwd=src) != sha:
        sys.exit(f"compare: {src} is not at {sha}; remove it (git worktree remove) and run again")
    log(f"building {rev} ({short}) in {build}")
    cmake_build(src, build, python, jobs)
    with open(stamp, "w") as f:
        f.write(sha + "\n")
    return sha, short, os.path.join(build, "python")

# ---- the two workers ----------------------------------------------------------------------------


class Side:
    """One build: its worker processes (`bench_goals.py --worker`) and peak children, with the
    build's python/ directory alone on PYTHONPATH."""

    def __init__(self, label, python_dir, env):
        self.label, self.python_dir = label, python_dir
        self.env = dict(env, PYTHONPATH=python_dir)
        self.proc = None

    def start(self):
        self.proc = subprocess.Popen([sys.executable, GOALS, "--worker"], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, text=True, env=self.env, cwd=ROOT)
        hello = self.ask(op="hello")
        for module in ("brenvik", "testing"):
            if os.path.dirname(os.path.realpath(hello[module])) != os.path.realpath(self.python_dir):
                sys.exit(f"compare: the {self.label} worker imported {hello[module]}, not from {self.python_dir}")
        return hello

    def ask(self, **request):
        self.proc.stdin.write(json.dumps(request) + "\n")
        self.proc.stdin.flush()
        line = self.proc.stdout.readline()
        if not line:
            sys.exit(f"compare: the {self.label} worker ended (its error is above)")
        return json.loads(line)

    def stop(self):
        if self.proc is None:
            return
        try:
            self.ask(op="quit")
        except (BrokenPipeError, SystemExit):
            pass
        self.proc.wait()
        self.proc = None

    def peak(self, row):
        res = subprocess.run([sys.executable, GOALS, "--peak", row], capture_output=True, text=True,
                             env=self.env, cwd=ROOT)
        if res.returncode != 0:
            return None, f"exit {res.returncode}: {res.stderr.strip().splitlines()[-1:]}"
        answer = json.loads(res.stdout.strip().splitlines()[-1])
        return answer.get("value"), answer.get("na")

# ---- the run ----------------------------------------------------------------------------------


def run(sides, rows, derived, rounds, pairs, peak_rounds):
    """{row: {"pair": [the pair of each round], side: {"value": [a figure a round], "sys": [...]}
    or {"na": why}}} of the selected rows. The rounds of the time rows are shared out among
    `pairs` pairs of fresh workers, one pair after the other, so that the state of one process
    (where its buffers landed, what its allocator kept) is part of the spread and not a bias of
    the whole run; every peak figure comes from its own pair of fresh processes."""
    times = [r for r in rows if r["kind"] == "time"]
    peaks = [r for r in rows if r["kind"] == "peak"]
    out = {r["name"]: {"pair": [], **{s.label: {"value": [], "sys": []} for s in sides}} for r in rows}
    batch = {}
    r = 0
    for pair in range(pairs):
        pair_rounds = rounds // pairs + (pair < rounds % pairs)
        if not times or not pair_rounds:
            continue
        started = time.perf_counter()
        try:
            for side in (sides if pair % 2 == 0 else sides[::-1]):
                side.start()
            for i, row in enumerate(times):
                name, once = row["name"], {}
                for side in (sides if (pair + i) % 2 == 0 else sides[::-1]):
                    if "na" in out[name][side.label]:
                        continue
                    answer = side.ask(op="setup", row=name, calibrate=(name, side.label) not in batch)
                    if "na" in answer:
                        out[name][side.label] = {"na": answer["na"]}
                    else:
                        once[side.label] = answer["once"]
                for label, seconds in once.items():  # the first pair's batches serve every pair
                    if (name, label) not in batch:
                        batch[name, label] = max(1, int(BATCH_SECONDS / max(seconds, 1e-9)))
            log(f"  pair {pair + 1} of {pairs}: {len(times)} time rows made on both sides in "
                f"{time.perf_counter() - started:.0f} s")
            for _ in range(pair_rounds):
                round_start = time.perf_counter()
                for i, row in enumerate(times):
                    name = row["name"]
                    cells = [out[name][side.label] for side in sides]
                    if all("na" in c for c in cells):
                        continue
                    out[name]["pair"].append(pair)
                    for side in (sides if (r + i) % 2 == 0 else sides[::-1]):
                        cell = out[name][side.label]
                        if "na" in cell:
                            continue
                        answer = side.ask(op="run", row=name, batch=batch[name, side.label])
                        if "na" in answer:
                            out[name][side.label] = {"na": answer["na"]}
                            continue
                        cell["value"].append(answer["wall"] * 1e3)
                        cell["sys"].append(answer["sys"] * 1e3)
                r += 1
                log(f"  round {r} of {rounds}: {time.perf_counter() - round_start:.0f} s")
        finally:
            for side in sides:
                side.stop()
    for pr in range(peak_rounds):
        round_start = time.perf_counter()
        for i, row in enumerate(peaks):
            name = row["name"]
            out[name]["pair"].append(pr)
            for side in (sides if (pr + i) % 2 == 0 else sides[::-1]):
                cell = out[name][side.label]
                if "na" in cell:
                    continue
                value, na = side.peak(name)
                if na is not None:
                    out[name][side.label] = {"na": na}
                else:
                    cell["value"].append(value)
        if peaks:
            log(f"  peak round {pr + 1} of {peak_rounds}: {time.perf_counter() - round_start:.0f} s")
    for name, (num, den) in derived.items():
        out[name] = {"pair": out[num]["pair"]}
        for side in sides:
            a, b = out[num][side.label], out[den][side.label]
            if "na" in a or "na" in b:
                out[name][side.label] = {"na": a.get("na") or b.get("na")}
            else:
                out[name][side.label] = {"value": [x / y for x, y in zip(a["value"], b["value"])]}
    return out


def quantile(values, p):
    """The p-quantile of values, interpolated between the two nearest ranks."""
    v = sorted(values)
    k = (len(v) - 1) * p
    lo = int(k)
    hi = min(lo + 1, len(v) - 1)
    return v[lo] + (v[hi] - v[lo]) * (k - lo)


def verdict(ratios, pair_of, worse, diffs=None):
    """The mark of a row from its per-round ratios new / old and the pair of workers of each round
    (see the header); for kernel time also the per-round differences new - old in ms, whose
    median must pass SYS_MS as well."""
    if not ratios:
        return ""
    med = statistics.median(ratios)
    by_pair = {}
    for p, x in zip(pair_of, ratios):
        by_pair.setdefault(p, []).append(x)
    pair_medians = sorted(statistics.median(v) for v in by_pair.values())
    spare = 1 if len(pair_medians) >= 4 else 0  # pairs that may disagree
    diff = statistics.median(diffs) if diffs else None
    if (quantile(ratios, 0.2) > 1.0 and med > MARGIN and pair_medians[spare] > 1.0
            and (diff is None or diff > SYS_MS)):
        return worse.upper()
    better = {"slower": "faster", "bigger": "smaller", "higher": "lower"}[worse]
    if (quantile(ratios, 0.8) < 1.0 and med < 1 / MARGIN and pair_medians[-1 - spare] < 1.0
            and (diff is None or diff < -SYS_MS)):
        return better
    return ""


def ratio(x, width):
    return f"{x:{width}.3f}" if x < 100 else f"{x:{width}.3g}"


def table_lines(out, rows, derived, old, new):
    kinds = {r["name"]: r for r in rows}
    lines = [f"{'row':<44} {'unit':>4} {'old':>10} {'new':>10} {'new/old':>8} {'q1 - q3':>13}  mark"]
    notes = []

    def line(name, unit, a, b, pair_of, worse, floor=0.0):
        if "na" in a or "na" in b:
            shown = [("n/a" if "na" in c else f"{statistics.median(c['value']):.4g}" if c["value"] else "-")
                     for c in (a, b)]
            for label, c in ((old, a), (new, b)):
                if "na" in c:
                    notes.append(f"  {name} ({label}): {c['na']}")
            lines.append(f"{name:<44} {unit:>4} {shown[0]:>10} {shown[1]:>10} {'n/a':>8}")
            return
        both = [(x, y, p) for x, y, p in zip(a["value"], b["value"], pair_of) if x + floor > 0]
        ratios = [(y + floor) / (x + floor) for x, y, _ in both]
        diffs = [y - x for x, y, _ in both] if floor else None
        med_a, med_b = statistics.median(a["value"]), statistics.median(b["value"])
        if ratios:
            q1, q3 = quantile(ratios, 0.25), quantile(ratios, 0.75)
            rel = f"{ratio(statistics.median(ratios), 8)} {ratio(q1, 6)}-{ratio(q3, 6)}"
        else:
            rel = f"{'-':>8} {'':>13}"
        mark = verdict(ratios, [p for _, _, p in both], worse, diffs)
        lines.append(f"{name:<44} {unit:>4} {med_a:10.4g} {med_b:10.4g} {rel}  {mark}")

    for name, cells in out.items():
        a, b, pair_of = cells[old], cells[new], cells["pair"]
        if name in derived:
            line(name, "x", a, b, pair_of, "higher")
            continue
        row = kinds[name]
        line(name, row["unit"], a, b, pair_of, "slower" if row["kind"] == "time" else "bigger")
        if row["kind"] == "time" and row["kernel"] and "na" not in a and "na" not in b:
            line(f"{name} [sys]", "ms", {"value": a["sys"]}, {"value": b["sys"]}, pair_of, "slower", floor=SYS_MS)
    return lines, notes


def print_table(saved):
    """Prints the table of a run (as main makes it, or as --save wrote it)."""
    old, new = saved["labels"]
    lines, notes = table_lines(saved["figures"], saved["rows"], saved["derived"], old, new)
    print(f"old: {saved['old']} ({saved['sha'][:12]}), new: the working tree ({saved['tree']}); {saved['rounds']} "
          f"interleaved rounds of the time rows in {saved['pairs']} pairs of workers, {saved['peak_rounds']} of the "
          "peak rows.")
    print("Values are medians over the rounds: ms per call for time rows ([sys]: kernel ms per call), the peak\n"
          "growth over the text (x) or in MB for peak rows, the ratio of two rows for derived rows. new/old is the\n"
          "median of the per-round ratios new / old: above 1 the working tree is slower or bigger. q1 - q3 is their\n"
          "interquartile range. Marked SLOWER / BIGGER / HIGHER when the 20th percentile of the per-round ratios\n"
          f"is > 1.0, their median > {MARGIN:.2f} and every pair of workers' median > 1.0 (but one, from 4 pairs on);\n"
          f"faster / smaller / lower when the 80th percentile < 1.0, the median < 1/{MARGIN:.2f} and every pair's\n"
          "median < 1.0 (but one) ([sys]: 1 ms added to both sides, and a median difference over 1 ms).")
    print("\n".join(lines))
    if notes:
        print("n/a:")
        print("\n".join(notes))


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0],
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("rev", nargs="?", help="the git revision to compare with the working tree (sha, tag or branch)")
    ap.add_argument("--rows", help="only the rows whose name matches this regular expression (re.search)")
    ap.add_argument("--rounds", type=int, help="rounds of the time rows (10; 8 with --quick)")
    ap.add_argument("--pairs", type=int, help="pairs of fresh workers the rounds are shared among (5; 4 with --quick)")
    ap.add_argument("--peak-rounds", type=int, help="rounds of the peak rows (3; 2 with --quick)")
    ap.add_argument("--quick", action="store_true", help="the rows of small inputs only, for a smoke run")
    ap.add_argument("--save", metavar="FILE", help="also write every per-round figure to FILE as JSON")
    ap.add_argument("--table", metavar="FILE", help="only print the table of a run saved with --save")
    ap.add_argument("--jobs", type=int, default=4, help="build jobs (4)")
    ap.add_argument("--python", help="Python_EXECUTABLE of a new build configuration (default: the one the "
                                     "working tree's build/release was configured with, else .venv/bin/python, "
                                     "else this Python)")
    args = ap.parse_args()
    if args.table:
        with open(args.table) as f:
            print_table(json.load(f))
        return
    if not args.rev:
        ap.error("a revision is needed (or --table FILE)")
    rounds = args.rounds or (8 if args.quick else 10)
    pairs = max(1, min(rounds, args.pairs or (4 if args.quick else 5)))
    peak_rounds = args.peak_rounds or (2 if args.quick else 3)
    started = time.perf_counter()

    new_build = os.path.join(ROOT, "build", "release")
    venv_python = os.path.join(ROOT, ".venv", "bin", "python")
    python = (args.python or cached_python(new_build)
              or (venv_python if os.access(venv_python, os.X_OK) else sys.executable))
    sha, short, old_dir = build_revision(args.rev, python, args.jobs)
    log(f"building the working tree in {new_build}")
    cmake_build(ROOT, new_build, python, args.jobs)
    new_dir = os.path.join(new_build, "python")
    built = time.perf_counter()

    env = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
    env["BENCH_INPUTS"] = os.path.join(ROOT, "build", "compare", "inputs")
    old = f"old {short}"
    new = "new (working tree)"
    sides = [Side(old, old_dir, env), Side(new, new_dir, env)]
    hello = sides[1].start()
    sides[1].stop()
    derived = {k: tuple(v) for k, v in hello["derived"].items()}
    pick = re.compile(args.rows) if args.rows else None
    rows = [r for r in hello["rows"] if (not args.quick or r["quick"]) and (pick is None or pick.search(r["name"]))]
    if not rows:
        sys.exit("compare: no row selected")
    names = {r["name"] for r in rows}
    derived = {k: v for k, v in derived.items() if v[0] in names and v[1] in names}
    log(f"{len(rows)} rows, {rounds} rounds of the time rows in {pairs} pairs of workers, "
        f"{peak_rounds} rounds of the peak rows")
    out = run(sides, rows, derived, rounds, pairs, peak_rounds)
    dirty = " with uncommitted changes" if git("status", "--porcelain", "--untracked-files=no") else ""
    saved = {"old": args.rev, "sha": sha, "tree": f"HEAD {git('rev-parse', '--short', 'HEAD')}{dirty}",
             "labels": [old, new], "rounds": rounds, "pairs": pairs, "peak_rounds": peak_rounds,
             "rows": rows, "derived": derived, "figures": out}
    if args.save:
        with open(args.save, "w") as f:
            json.dump(saved, f)
    print_table(saved)
    print(f"(compare took {time.perf_counter() - started:.0f} s, {built - started:.0f} s of it building)")


if __name__ == "__main__":
    main()
