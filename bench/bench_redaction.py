"""The redaction of credentials in a transport's failure text (bench_redaction.cpp, built here
against build/release): transport_redacted against the previous in-place algorithm, which the
C++ side carries as the baseline.

Where the previous algorithm finishes in reasonable time, both run in one process, interleaved
round by round, with 256 MB allocated and touched between calls; the figures are medians. Where
it does not (it is quadratic in the number of occurrences), it runs once in a child process
stopped after OLD_CAP seconds, or not at all, and the new figures come from a run of their own.
Besides the cases of the fault, the table holds the paths that must not get slower: a large body
without the key, a near miss that is a naive search's worst case, and a short body with and
without the key in it.
"""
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
    ("small", "one 200-byte body, key once (per call)", 20000, 15, "interleaved"),
    ("smallmasked", "one 200-byte body, key masked (per call)", 20000, 15, "interleaved"),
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
    return f"{seconds * 1e9:.0f} ns" if seconds < 1e-4 else f"{seconds * 1e3:.1f} ms" if seconds < 1 else f"{seconds:.2f} s"


def main():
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
    print("   * the previous result differs: it redacts inside words and inside its own marks;")
    print("   not run: quadratic, about 16 times the 16 MiB figure)")


if __name__ == "__main__":
    main()
