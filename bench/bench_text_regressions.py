"""Cases of the text components that got slower or bigger once and are easy to lose again:

- htmlToText on a 5 MB page of accented prose and on the ASCII one, channels written by
  json.dumps with its defaults (every accented letter arrives as a \\u escape that the JSON
  reader turns back into UTF-8), and the accented page as raw UTF-8 (ensure_ascii=False, as
  orjson writes it): seconds per call;
- documentSplitter by characters in windows of 1 character (overlap 0) over 20 MB of ASCII
  and of accented prose, and of 2 (overlap 1) over the ASCII one: the peak growth of a fresh process over the call (VmHWM, reset by
  clear_refs); windows of 4 characters over text whose pieces are all different (the worst
  case for sharing equal pieces) and the usual 1000/100 windows: seconds per call.

Each figure is a function of the module (`brenvik`), for the goals script:
html_seconds(brenvik, "accented"), splitter_seconds(brenvik, "size1"), splitter_peak(brenvik)
(the peak only means something in a process that has made no call before; splitter_peak_child
runs it in a fresh one). Run as a script, it compares builds in one interleaved run, a
long-lived worker process per build (never two builds in one process):

    bench/.venv/bin/python bench/bench_text_regressions.py --builds OLD/python,NEW/python \\
        [--rounds 15] [--between] [--thp-off] [--only htmlToText]

--between: before each timed call the worker does what a user's process does between calls,
reading a large JSON text into Python objects and dropping them (about 200 MB touched).
--thp-off: every process runs with transparent huge pages switched off (PR_SET_THP_DISABLE),
to tell what the kernel's huge pages add to a figure.
"""
import argparse
import gc
import json
import os
import random
import statistics
import subprocess
import sys
import time

from harness import status

MB = 1024 * 1024
HERE = os.path.dirname(os.path.abspath(__file__))
HTML = '{"from":"h","into":"o"}'
SPLITS = {  # case: (size, overlap, text)
    "size1": (1, 0, "ascii 20"),
    "size4-distinct": (4, 0, "distinct 5"),
    "size1000": (1000, 100, "ascii 10"),
}

_inputs = {}


def _cached(key, make):
    if key not in _inputs:
        _inputs[key] = make()
    return _inputs[key]


def html_channels(kind):
    """"ascii", "accented" (\\u escapes) or "accented-utf8" (raw UTF-8)."""
    from bench_components import html_page
    raw = kind.endswith("-utf8")
    return _cached(("html", kind), lambda: json.dumps({"h": html_page(5 * MB, kind.removesuffix("-utf8"))},
                                                      ensure_ascii=not raw))


def distinct_text(target_bytes):
    """Words of four CJK characters drawn from 20,000: nearly every 4-character window is new."""
    rng = random.Random(7)
    chars = [chr(0x4E00 + i) for i in range(20000)]
    n = target_bytes // 3
    return "".join(rng.choice(chars) for _ in range(n))


def text_channels(spec):
    kind, mb = spec.split()
    from bench_components import prose

    def make():
        text = distinct_text(int(mb) * MB) if kind == "distinct" else prose(kind, int(mb) * MB)
        return json.dumps({"t": text})
    return _cached(("text", spec), make)


def split_params(size, overlap):
    return json.dumps({"from": "t", "into": "o", "by": "chars", "size": size, "overlap": overlap})


def other_work():
    """What a user's process does between calls: a large JSON text read into Python objects
    and dropped."""
    import orjson
    text = _cached("other", lambda: orjson.dumps([f"record {i} " + "x" * 90 for i in range(1_500_000)]))
    orjson.loads(text)


def seconds(call, calls, between):
    """Median seconds of `calls` calls, each after a garbage collection (and the other work)."""
    times = []
    for _ in range(calls):
        if between:
            other_work()
        gc.collect()
        start = time.perf_counter()
        call()
        times.append(time.perf_counter() - start)
    return statistics.median(times)


def html_seconds(module, kind, calls=9, between=False):
    """htmlToText on the 5 MB page of `kind` (as html_channels), str to str."""
    channels = html_channels(kind)
    return seconds(lambda: module.run_component("htmlToText", HTML, channels), calls, between)


def splitter_seconds(module, case, calls=5, between=False):
    size, overlap, spec = SPLITS[case]
    params, channels = split_params(size, overlap), text_channels(spec)
    return seconds(lambda: module.run_component("documentSplitter", params, channels), calls, between)


def splitter_peak(module, kind="ascii", size=1, overlap=0, mb=20):
    """Bytes the resident peak grows by over one documentSplitter call by characters on `mb`
    MB of prose, from the channels str to the result str. Call it in a fresh process."""
    channels = text_channels(f"{kind} {mb}")
    params = split_params(size, overlap)
    rss = status("VmRSS")
    with open("/proc/self/clear_refs", "w") as f:
        f.write("5")  # VmHWM starts again from the current size
    out = module.run_component("documentSplitter", params, channels)
    peak = status("VmHWM") - rss
    del out
    return peak


def _child_env(build, thp_off):
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in (build, HERE) if p))
    env["BENCH_THP_OFF"] = "1" if thp_off else ""
    return env


def splitter_peak_child(build, kind="ascii", size=1, overlap=0, mb=20, thp_off=False):
    """splitter_peak in a fresh process importing brenvik from `build` (None: as this one does)."""
    out = subprocess.run([sys.executable, os.path.abspath(__file__), "--peak", kind, str(size), str(overlap), str(mb)],
                         check=True, capture_output=True, text=True, env=_child_env(build or "", thp_off))
    return int(out.stdout.split()[0])


# ---- the script: builds side by side --------------------------------------------------------

TIMED = [("htmlToText 5 MB accented page", "html accented"),
         ("htmlToText 5 MB accented page, raw UTF-8", "html accented-utf8"),
         ("htmlToText 5 MB ASCII page", "html ascii"),
         ("documentSplitter size 1, 20 MB", "split size1"),
         ("documentSplitter size 4, 5 MB distinct", "split size4-distinct"),
         ("documentSplitter 1000/100, 10 MB", "split size1000")]
PEAKS = [("ascii", 1, 0), ("accented", 1, 0), ("ascii", 2, 1)]


def _thp_off_here():
    if os.environ.get("BENCH_THP_OFF") == "1":
        import ctypes
        if ctypes.CDLL(None).prctl(41, 1, 0, 0, 0) != 0:  # PR_SET_THP_DISABLE
            raise OSError("prctl(PR_SET_THP_DISABLE) failed")


def _worker():
    """Reads "<what> <case> <between>" lines, answers each with the median seconds."""
    import brenvik
    print("ready", flush=True)
    for line in sys.stdin:
        what, case, between = line.split()
        fn = html_seconds if what == "html" else splitter_seconds
        calls = 9 if what == "html" else 3
        print(fn(brenvik, case, calls=calls, between=between == "1"), flush=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--builds", default="", help="comma-separated directories holding brenvik (default: PYTHONPATH's)")
    ap.add_argument("--rounds", type=int, default=11)
    ap.add_argument("--between", action="store_true")
    ap.add_argument("--thp-off", action="store_true")
    ap.add_argument("--only", default="", help="time only the cases whose label holds this text, and no peaks")
    ap.add_argument("--worker", action="store_true", help=argparse.SUPPRESS)
    ap.add_argument("--peak", nargs=4, help=argparse.SUPPRESS)
    args = ap.parse_args()
    _thp_off_here()
    if args.worker:
        return _worker()
    if args.peak:
        import brenvik
        kind, size, overlap, mb = args.peak
        print(splitter_peak(brenvik, kind, int(size), int(overlap), int(mb)))
        return
    builds = [b for b in args.builds.split(",") if b] or [None]
    names = [b or "PYTHONPATH" for b in builds]
    workers = []
    for b in builds:
        env = _child_env(b or os.environ.get("PYTHONPATH", ""), args.thp_off)
        workers.append(subprocess.Popen([sys.executable, os.path.abspath(__file__), "--worker"], env=env,
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True))
    for w in workers:
        if w.stdout.readline().strip() != "ready":
            raise RuntimeError("a worker failed to start")
    timed = [(label, case) for label, case in TIMED if args.only in label]
    times = {(case, n): [] for _, case in timed for n in names}
    for r in range(args.rounds):
        order = list(range(len(builds))) if r % 2 == 0 else list(reversed(range(len(builds))))
        for _, case in timed:
            for i in order:
                workers[i].stdin.write(f"{case} {int(args.between)}\n")
                workers[i].stdin.flush()
                times[case, names[i]].append(float(workers[i].stdout.readline()))
    for w in workers:
        w.stdin.close()
        w.wait()
    peaks = {(p, n): [] for p in PEAKS for n in names}
    for r in range(0 if args.only else 3):
        for p in PEAKS:
            for i in (range(len(builds)) if r % 2 == 0 else reversed(range(len(builds)))):
                peaks[p, names[i]].append(splitter_peak_child(builds[i], *p, thp_off=args.thp_off))
    mode = ("after other work" if args.between else "in a loop") + (", THP off" if args.thp_off else "")
    print(f"\nms per call, median of {args.rounds} interleaved rounds ({mode}); ratio: each build / the first")
    print(f"{'case':<42}" + "".join(f"{n[-34:]:>36}" for n in names))
    for label, case in timed:
        first = statistics.median(times[case, names[0]])
        cells = []
        for n in names:
            t = times[case, n]
            m = statistics.median(t)
            cells.append(f"{m * 1e3:9.2f} [{min(t) * 1e3:.2f}-{max(t) * 1e3:.2f}] {m / first:5.2f}x")
        print(f"{label:<42}" + "".join(f"{c:>36}" for c in cells))
    if args.only:
        return
    print("\ndocumentSplitter by characters on 20 MB of prose: peak growth of a fresh process, MB (median of 3)")
    for kind, size, overlap in PEAKS:
        label = f"{kind}, size {size}, overlap {overlap}"
        print(f"{label:<42}" + "".join(f"{statistics.median(peaks[(kind, size, overlap), n]) / MB:>36.0f}" for n in names))


if __name__ == "__main__":
    main()
