"""Peak memory and time of single calls on inputs that are mostly one large container:

- a non-root array of 5 million empty objects, `{"a": [{}, ...]}` (15 MB), through
  run_component("fieldExtractor", {"from":"a","into":"o"}); goal: peak at most 8x the text.
- csvParser with header:true on a header of 10 million empty names and no data row
  ("," * 10_000_000 + "\\n", an 8-byte result); goal: peak and time at most those of the
  engine before the header was ordered through ObjectBuilder (520-580 MB, 0.4-1.4 s).
- and beside them, so that a fix of the first two shows what it costs elsewhere: the same
  array as the root (read with _brenvik_testing.json_parse), csvParser on a header of 10
  million empty names with one short row, and csvParser on a header of 1 million distinct
  names with 3 rows (a build that sets a row's members one by one takes minutes on this one).
The inputs are made as the first measurements of these regressions made them; how a text is
made changes what the heap holds when the call starts, and so the peak it shows.

Each row is a function that takes the brenvik module and the _brenvik_testing module and
returns (seconds, peak bytes, input bytes) of one first call in the calling process: the peak
is the growth of VmHWM over VmRSS across the call (with /proc/self/clear_refs "5" resetting
the mark first), so it means something only in a fresh process. `measure(name, path)` runs one
row in a fresh child process whose PYTHONPATH holds `path` (the directory of a build's brenvik
and _brenvik_testing modules).

    python bench/bench_peaks.py [--runs N] [--rows a,b] BUILD [BUILD ...]

runs every row in N fresh children per build, the builds alternating, and prints the median
time and peak of each, and the ratio of each build's to the first build's.
"""
import argparse
import os
import statistics
import subprocess
import sys
import time

from harness import status

MB = 1024 * 1024
PASS = '{"from":"a","into":"o"}'
CSV = '{"from":"t","into":"o","header":true}'


def first_call(run, size):
    """(seconds, peak growth in bytes, input bytes) of run(), measured in this process."""
    rss = status("VmRSS")
    with open("/proc/self/clear_refs", "w") as f:
        f.write("5")  # the peak (VmHWM) starts again from the current size
    start = time.perf_counter()
    out = run()
    seconds = time.perf_counter() - start
    peak = status("VmHWM") - rss
    del out
    return seconds, peak, size


def tiny_objects_text(count=5_000_000):
    return "[" + ",".join(["{}"] * count) + "]"


def nonroot_array(brenvik, testing):
    text = '{"a": [' + ",".join(["{}"] * 5_000_000) + "]}"
    return first_call(lambda: brenvik.run_component("fieldExtractor", PASS, text), len(text))


def root_array(brenvik, testing):
    text = tiny_objects_text()
    return first_call(lambda: testing.json_parse(text), len(text))


def csv_channel(csv):
    # The channel's JSON text, written by hand: json.dumps of 10 MB of commas is slow to make.
    return '{"t": "' + csv.replace("\n", "\\n") + '"}'


def csv_empty_header(brenvik, testing):
    text = csv_channel("," * 10_000_000 + "\n")
    return first_call(lambda: brenvik.run_component("csvParser", CSV, text), len(text))


def csv_empty_header_one_row(brenvik, testing):
    text = csv_channel("," * 10_000_000 + "\n" + "x,y\n")
    return first_call(lambda: brenvik.run_component("csvParser", CSV, text), len(text))


def csv_wide_rows(brenvik, testing):
    names = ",".join(f"c{i}" for i in range(1_000_000))
    row = ",".join(str(i % 97) for i in range(1_000_000))
    text = csv_channel(names + "\n" + row + "\n" + row + "\n" + row + "\n")
    return first_call(lambda: brenvik.run_component("csvParser", CSV, text), len(text))


ROWS = {
    "non-root array of 5M {} through fieldExtractor (goal: peak <= 8x text)": nonroot_array,
    "the same array as the root, json_parse": root_array,
    "csvParser, header of 10M empty names, no row (goal: <= 580 MB, <= 1.4 s)": csv_empty_header,
    "csvParser, header of 10M empty names, one row": csv_empty_header_one_row,
    "csvParser, header of 1M names, 3 rows of 1M fields": csv_wide_rows,
}

CHILD = r"""
import sys
sys.path.insert(0, sys.argv[1])
import brenvik, _brenvik_testing
import bench_peaks
print(*bench_peaks.ROWS[sys.argv[2]](brenvik, _brenvik_testing))
"""


def measure(name, path):
    """(seconds, peak bytes, input bytes) of row `name` in a fresh process on the build at `path`."""
    env = dict(os.environ, PYTHONPATH=path)
    out = subprocess.run([sys.executable, "-c", CHILD, os.path.dirname(os.path.abspath(__file__)), name],
                         env=env, check=True, capture_output=True, text=True).stdout.split()
    return float(out[0]), int(out[1]), int(out[2])


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--rows", default="", help="comma-separated row numbers (from 1); all by default")
    ap.add_argument("builds", nargs="+", help="directories holding a build's brenvik module")
    args = ap.parse_args()
    names = list(ROWS)
    if args.rows:
        names = [names[int(i) - 1] for i in args.rows.split(",")]
    for name in names:
        got = {b: [] for b in args.builds}
        for r in range(args.runs):
            for b in (args.builds if r % 2 == 0 else reversed(args.builds)):
                got[b].append(measure(name, b))
        print(name)
        first = None
        for b in args.builds:
            t = statistics.median(x[0] for x in got[b])
            p = statistics.median(x[1] for x in got[b])
            size = got[b][0][2]
            tr = f"{min(x[0] for x in got[b]) * 1e3:.0f}-{max(x[0] for x in got[b]) * 1e3:.0f}"
            pr = f"{min(x[1] for x in got[b]) / MB:.0f}-{max(x[1] for x in got[b]) / MB:.0f}"
            line = (f"  {b:<50} time {t * 1e3:8.1f} ms ({tr})  peak {p / MB:8.1f} MB ({pr}), "
                    f"{p / size:5.2f}x the input")
            if first is None:
                first = (t, p)
            else:
                line += f"   vs first: time {t / first[0]:.2f}x, peak {p / first[1]:.2f}x"
            print(line)


if __name__ == "__main__":
    main()
