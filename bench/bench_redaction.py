"""The redaction of credentials in a transport's failure text (bench_redaction.cpp, built here
against build/release): transport_redacted against the previous in-place algorithm, which the
C++ side carries as the baseline.

Where the previous algorithm finishes in reasonable time, both run in one process, interleaved
round by round, with 256 MB allocated and touched between calls; the figures are medians. Where
it does not (it is quadratic in the number of occurrences), it runs once in a child process
stopped after OLD_CAP seconds, or not at all, and the new figures come from a run of their own.
Besides the cases of the fault, the table holds the paths that must not get slower: a large body
without the key, a near miss that is a naive search's worst case, a short body with and
without the key in it, the same with the key configured with a blank after it, and the making
of the secrets, which every call does before it is sent.

    bench_redaction.py                      the previous in-place algorithm against this tree
    bench_redaction.py --against DIR        another revision's transport_redacted (and
                                            transport_secrets) against this tree's, DIR as
                                            bench/compare.py lays it out (build/compare/<sha>,
                                            with src/ and build/ in it)
    --cases REGEX                           either way, only the rows whose case matches

With --against, every row runs the bench built against DIR's libraries and the one built against
this tree's, each in processes of its own, PAIRS times in turn (the side that goes first
alternating), and the figures are medians over all their rounds.
"""
import argparse
import os
import re
import statistics
import subprocess

from harness import build_cpp_bench

MIB = 1 << 20
CHURN_MB = 256
OLD_CAP = 300.0  # seconds one call of the previous algorithm may take before it is stopped

# (case, label, bytes, rounds, how the previous algorithm runs: "interleaved" with the new one,
# "once" in a child stopped after OLD_CAP seconds, or "skip" where it would take longer still)
ROWS = [
    ("key24", "24-byte key repeated, 1 MiB", 1 * MIB, 7, "interleaved"),
    ("key24", "24-byte key repeated, 4 MiB", 4 * MIB, 3, "interleaved"),
    ("key24", "24-byte key repeated, 16 MiB", 16 * MIB, 7, "once"),
    ("key24", "24-byte key repeated, 64 MiB", 64 * MIB, 7, "skip"),
    ("letter", "key \"a\" over 1.6 MB of \"a\"", 1_600_000, 3, "interleaved"),
    ("nokey", "no key in a 64 MiB body", 64 * MIB, 9, "interleaved"),
    ("nearmiss", "\"a\"*23+\"b\" over 16 MiB of \"a\"", 16 * MIB, 9, "interleaved"),
    ("runletter", "key \"e\" over 64 MiB of \"e\"", 64 * MIB, 5, "skip"),
    ("run24", "24-byte key back to back, cut copy, 1 MiB", 1 * MIB, 7, "interleaved"),
    ("run24", "24-byte key back to back, cut copy, 16 MiB", 16 * MIB, 7, "skip"),
    ("small", "one 200-byte body, key once (per call)", 20000, 15, "interleaved"),
    ("smallmasked", "one 200-byte body, key masked (per call)", 20000, 15, "interleaved"),
    ("smallblank", "200-byte body, key with a blank (per call)", 20000, 15, "interleaved"),
    ("secrets", "the secrets of one request (per call)", 20000, 15, "skip"),
]


def run(exe, algos, case, size, rounds, timeout=None):
    out = subprocess.run([exe, algos, case, str(size), str(rounds), str(CHURN_MB)], check=True,
                         capture_output=True, text=True, timeout=timeout).stdout.split("\n")
    times = {"old": [], "new": []}
    sizes = {}
    for line in out:
        if line:
            algo, seconds, result = line.split()
            times[algo].append(float(seconds))
            sizes[algo] = int(result)
    return times, sizes


def show(seconds):
    if seconds is None:
        return "-"
    if isinstance(seconds, str):
        return seconds
    if seconds < 1e-4:
        return f"{seconds * 1e9:.0f} ns"
    if seconds < 1e-2:
        return f"{seconds * 1e6:.0f} us"
    return f"{seconds * 1e3:.1f} ms" if seconds < 1 else f"{seconds:.2f} s"


PAIRS = 3


def against(old_dir):
    dirs = ("platform", "llm-gateway")
    exe_old = build_cpp_bench("bench_redaction", dirs, build=os.path.join(old_dir, "build"),
                              root=os.path.join(old_dir, "src"))
    exe_new = build_cpp_bench("bench_redaction", dirs)
    print(f"\nRedaction of a failure text: {old_dir} against this tree")
    print(f"{'case':<44} {'that revision':>14} {'this tree':>12} {'new/old':>8}  text")
    for case, label, size, rounds, _ in ROWS:
        times = {"old": [], "new": []}
        sizes = {}
        for pair in range(PAIRS):
            for side in (("old", "new") if pair % 2 == 0 else ("new", "old")):
                t, z = run(exe_old if side == "old" else exe_new, "new", case, size, rounds)
                times[side] += t["new"]
                sizes[side] = z["new"]
        old, new = statistics.median(times["old"]), statistics.median(times["new"])
        text = f"{sizes['old']} -> {sizes['new']} B" if sizes["old"] != sizes["new"] else "same"
        print(f"{label:<44} {show(old):>14} {show(new):>12} {new / old:>8.2f}  {text}")
    print(f"  (medians of {PAIRS} processes a side, 256 MB touched between calls; new/old above 1: this tree is slower;")
    print("   text: the failure text's bytes, where the two differ)")


def main():
    parser = argparse.ArgumentParser(description="The redaction of credentials in a transport's failure text.")
    parser.add_argument("--against", metavar="DIR",
                        help="time DIR (a compare.py build) against this tree")
    parser.add_argument("--cases", metavar="REGEX", help="only the rows whose case name matches")
    args = parser.parse_args()
    if args.cases:
        ROWS[:] = [r for r in ROWS if re.search(args.cases, r[0])]
    if args.against:
        against(args.against)
        return
    exe = build_cpp_bench("bench_redaction", ("platform", "llm-gateway"))
    print("\nRedaction of a failure text: the previous in-place algorithm against the one-pass rewrite")
    print(f"{'case':<44} {'previous (in place)':>20} {'one pass':>12} {'ratio':>10}")
    for case, label, size, rounds, previous in ROWS:
        if previous == "interleaved":
            times, sizes = run(exe, "old,new", case, size, rounds)
            old = statistics.median(times["old"])
            if sizes["old"] != sizes["new"]:
                label += " *"
        else:
            times, _ = run(exe, "new", case, size, rounds)
            old = "not run"
            if previous == "once":
                try:
                    old = run(exe, "old", case, size, 1, timeout=OLD_CAP)[0]["old"][0]
                except subprocess.TimeoutExpired:
                    old = f"> {OLD_CAP:.0f} s"
        new = statistics.median(times["new"])
        ratio = f"{old / new:.1f}x" if isinstance(old, float) else "-"
        print(f"{label:<44} {show(old):>20} {show(new):>12} {ratio:>10}")
    print("  (ratio = previous / one pass: above 1 the one pass is faster; medians, 256 MB touched between calls;")
    print("   * the previous result differs: it redacts inside words and inside its own marks, a mark a copy;")
    print("   not run: quadratic, about 16 times the 16 MiB figure)")


if __name__ == "__main__":
    main()
