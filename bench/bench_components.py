"""The text components against their peers, same input in the same process, with the C++
phases of our call beside them (bench_components.cpp: JSON reading, building, the call, JSON
writing), so that a table says where our time goes.

- bm25Retriever over 1k, 10k and 100k synthetic short documents (Zipf vocabulary, fixed seed),
  3-word query, top 10, against rank_bm25 (BM25Okapi + get_top_n) and bm25s (tokenize + index +
  retrieve); build plus one query on all sides, the peers' query alone beside it; peak memory
  growth per side in a child process.
- The word tokenizer on English-like text through the evaluator (tokenF1 of two texts) and
  keywordRetriever (index build), against the same work in Python (re.findall + Counter).
- documentSplitter by characters and by sentences on 10 MB of ASCII prose and of prose with
  accented letters, against plain Python slicing doing the same cuts (alone, with json.dumps,
  and from the same channels str to the same str), langchain-text-splitters and
  semantic-text-splitter (their own cut rules, for scale), cost per MB from 1 MB to 20 MB, peak
  growth against the result.
- htmlToText on a 5 MB page (both proses) against the same-output baseline (regex tag strip and
  the four entity replacements), selectolax and BeautifulSoup for scale; languageDetector on
  1,000 short texts against langdetect (speed only).
Every comparison is timed in interleaved rounds and reported as medians (harness.interleaved).
The growth from 10 MB to 100 MB is in bench_goals.py."""
import collections
import json
import os
import random
import re
import subprocess
import sys
import tempfile
import time

import brenvik
from harness import build_cpp_bench, interleaved, per_call, table

MB = 1024 * 1024
SEED = 42

# ---- inputs ------------------------------------------------------------------------------


def zipf_vocabulary(rng, size=20000):
    letters = "abcdefghijklmnopqrstuvwxyz"
    vocab = ["".join(rng.choice(letters) for _ in range(rng.randint(3, 9))) for _ in range(size)]
    weights = [1.0 / (r + 1) ** 1.1 for r in range(size)]
    return vocab, weights


def short_documents(n):
    rng = random.Random(SEED)
    vocab, weights = zipf_vocabulary(rng)
    docs = [" ".join(rng.choices(vocab, weights, k=rng.randint(8, 20))) for _ in range(n)]
    query = " ".join(rng.choices(vocab[:2000], weights[:2000], k=3))
    return docs, query


ENGLISH = ("the of and to a in is it you that he was for on are with as I his they be at one have this from or "
           "had by hot word but what some we can out other were all there when up use your how said an each she "
           "which do their time if will way about many then them write would like so these her long make thing see "
           "him two has look more day could go come did number sound no most people my over know water than call "
           "first who may down side been now find any new work part take get place made live where after back little "
           "only round man year came show every good me give our under name very through just form sentence great "
           "think say help low line differ turn cause much mean before move right boy old too same tell does set three "
           "want air well also play small end put home read hand port large spell add even land here must big high "
           "such follow act why ask men change went light kind off need house picture try us again animal point mother "
           "world near build self earth father retrieval ranking document language model agent graph 2024 42").split()


def english_text(target_bytes, seed=SEED):
    """English-like prose: Zipf-weighted common words, capitalised sentence starts, commas,
    three terminators, paragraphs."""
    rng = random.Random(seed)
    weights = [1.0 / (r + 1) for r in range(len(ENGLISH))]
    out, size = [], 0
    while size < target_bytes:
        words = rng.choices(ENGLISH, weights, k=rng.randint(5, 20))
        words[0] = words[0].capitalize()
        if len(words) > 6 and rng.random() < 0.4:
            words[rng.randint(2, len(words) - 3)] += ","
        s = " ".join(words) + rng.choice("...?!")
        if rng.random() < 0.1:
            s += "\n\n"
        else:
            s += " "
        out.append(s)
        size += len(s)
    return "".join(out)


# Words of French, German, Spanish, Portuguese, Nordic and Czech prose with their accented
# letters (two-byte UTF-8; the Czech ones beyond Latin-1, so Python holds such a str at two
# bytes a character), mixed with the English list: about one word in four has one.
ACCENTED = ("café déjà naïve über straße élève façade être crème résumé Zürich señor mañana Ångström "
            "fiancée coöperate piñata São Paulo açaí jalapeño Köln Düsseldorf Málaga Bogotá Genève "
            "garçon hôtel forêt théâtre école été première société prévu réalité qualité sécurité "
            "Mädchen Größe Übung schön müssen würde können Fußball Straßenbahn Brötchen "
            "niño año corazón canción información también está aquí después más "
            "coração não então também órgão ação região "
            "smörgåsbord fjäll Malmö Århus blåbær øl "
            "příliš žluťoučký kůň úpěl ďábelské ódy").split()


def accented_text(target_bytes, seed=SEED):
    """Prose as english_text makes it, with European accented words among the English ones."""
    rng = random.Random(seed)
    vocab = ENGLISH + ACCENTED
    weights = [1.0 / (r + 1) for r in range(len(ENGLISH))] + [0.03] * len(ACCENTED)
    out, size = [], 0
    while size < target_bytes:
        words = rng.choices(vocab, weights, k=rng.randint(5, 20))
        words[0] = words[0].capitalize()
        if len(words) > 6 and rng.random() < 0.4:
            words[rng.randint(2, len(words) - 3)] += ","
        s = " ".join(words) + rng.choice("...?!") + ("\n\n" if rng.random() < 0.1 else " ")
        out.append(s)
        size += len(s.encode())
    return "".join(out)


def prose(kind, target_bytes, seed=SEED):
    """"ascii" (english_text) or "accented" (accented_text) prose of about `target_bytes` UTF-8 bytes."""
    return (accented_text if kind == "accented" else english_text)(target_bytes, seed)


def html_page(target_bytes, kind="ascii"):
    rng = random.Random(SEED)
    parts, size = ["<!DOCTYPE html><html><head><title>Bench page</title></head><body>"], 0
    while size < target_bytes:
        para = prose(kind, 400, seed=rng.randint(0, 10 ** 9)).replace("&", "&amp;")
        block = (f'<div class="post" id="p{size}"><h2>Title &amp; more</h2><p>{para}</p>'
                 f'<ul><li><a href="/x?a=1&amp;b=2">link &lt;one&gt;</a></li><li>&quot;two&quot;</li></ul></div>\n')
        parts.append(block)
        size += len(block)
    parts.append("</body></html>")
    return "".join(parts)


# ---- the C++ phases of our call ----------------------------------------------------------


def phases(kind, params, channels, reps=5):
    exe = build_cpp_bench("bench_components", ["platform", "graph-model", "graph-runtime", "components"])
    with tempfile.TemporaryDirectory() as d:
        pp, cp = os.path.join(d, "p.json"), os.path.join(d, "c.json")
        with open(pp, "w") as f:
            f.write(params)
        with open(cp, "w") as f:
            f.write(channels)
        out = subprocess.run([exe, kind, pp, cp, str(reps)], check=True, capture_output=True, text=True).stdout
    return json.loads(out)


def print_phases(label, ph):
    total = ph["parse_params"] + ph["parse_channels"] + ph["build"] + ph["call"] + ph["write"]
    print(f"  our phases ({label}): read params {ph['parse_params']:.1f} ms, read channels {ph['parse_channels']:.1f} ms, "
          f"build {ph['build']:.1f} ms, call {ph['call']:.1f} ms, write {ph['write']:.1f} ms "
          f"(JSON layer {ph['parse_params'] + ph['parse_channels'] + ph['write']:.1f} of {total:.1f} ms); "
          f"output {ph['out_bytes'] / MB:.1f} MB")
    print(f"  our peak resident growth by the end of each phase ({label}): read params +{ph['heap_parse_params']:.0f} MB, "
          f"read channels +{ph['heap_parse_channels']:.0f}, build +{ph['heap_build']:.0f}, call +{ph['heap_call']:.0f}, "
          f"write +{ph['heap_write']:.0f} MB")


# ---- peak memory in a child ----------------------------------------------------------------

PEAK_CHILD = r"""
import json, sys
sys.path[:0] = json.loads(sys.argv[3])
import bench_components as b

def status(field):
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1]) * 1024

work = b.PEAK_WORK[sys.argv[1]](int(sys.argv[2]))  # builds the input, returns the measured step
rss = status("VmRSS")
with open("/proc/self/clear_refs", "w") as f:
    f.write("5")
result = work()
print(status("VmHWM") - rss, result)
"""


def peak_growth(name, arg):
    out = subprocess.run([sys.executable, "-c", PEAK_CHILD, name, str(arg), json.dumps(sys.path)], check=True,
                         capture_output=True, text=True, env=os.environ).stdout.split()
    return int(out[0]), int(out[1])


def _bm25_ours(n):
    docs, query = short_documents(n)
    objs = [{"id": f"d{i}", "content": c} for i, c in enumerate(docs)]
    channels = json.dumps({"q": query})

    def work():
        params = json.dumps({"query": "q", "into": "hits", "k": 10, "docs": objs})
        return len(json.loads(brenvik.run_component("bm25Retriever", params, channels))["hits"])
    return work


def _bm25_rank(n):
    import rank_bm25
    docs, query = short_documents(n)

    def work():
        bm = rank_bm25.BM25Okapi([d.split() for d in docs])
        return len(bm.get_top_n(query.split(), docs, n=10))
    return work


def _bm25_s(n):
    import bm25s
    docs, query = short_documents(n)

    def work():
        r = bm25s.BM25()
        r.index(bm25s.tokenize(docs, stopwords=None, show_progress=False), show_progress=False)
        res, _ = r.retrieve(bm25s.tokenize([query], stopwords=None, show_progress=False), k=10, show_progress=False)
        return res.size
    return work


def _split_ours(mb):
    text = english_text(mb * MB)
    channels = json.dumps({"t": text})

    def work():
        return len(brenvik.run_component("documentSplitter", '{"from":"t","into":"o","by":"chars","size":1000,"overlap":100}',
                                         channels))
    return work


PEAK_WORK = {"bm25-ours": _bm25_ours, "bm25-rank_bm25": _bm25_rank, "bm25-bm25s": _bm25_s, "split-ours": _split_ours}

# ---- the benchmarks ----------------------------------------------------------------------


def bench_bm25():
    import bm25s
    import rank_bm25

    rows, ours_by_n = [], {}
    for n in (1_000, 10_000, 100_000):
        docs, query = short_documents(n)
        objs = [{"id": f"d{i}", "content": c} for i, c in enumerate(docs)]
        channels = json.dumps({"q": query})
        params = json.dumps({"query": "q", "into": "hits", "k": 10, "docs": objs})
        out = json.loads(brenvik.run_component("bm25Retriever", params, channels))
        assert len(out["hits"]) == 10 and len(out["hitsDiscarded"]) == n - 10

        def ours_all():
            p = json.dumps({"query": "q", "into": "hits", "k": 10, "docs": objs})
            return json.loads(brenvik.run_component("bm25Retriever", p, channels))

        def rank_all():
            bm = rank_bm25.BM25Okapi([d.split() for d in docs])
            return bm.get_top_n(query.split(), docs, n=10)

        def s_all():
            r = bm25s.BM25()
            r.index(bm25s.tokenize(docs, stopwords=None, show_progress=False), show_progress=False)
            return r.retrieve(bm25s.tokenize([query], stopwords=None, show_progress=False), k=10, show_progress=False)

        # The peers' indexes kept from a build before: a caller that queries many times.
        kept_rank = rank_bm25.BM25Okapi([d.split() for d in docs])
        kept_s = bm25s.BM25()
        kept_s.index(bm25s.tokenize(docs, stopwords=None, show_progress=False), show_progress=False)
        t = interleaved({
            "ours": ours_all,
            "ours_call": lambda: brenvik.run_component("bm25Retriever", params, channels),
            "rank": rank_all,
            "bm25s": s_all,
            "rank_query": lambda: kept_rank.get_top_n(query.split(), docs, n=10),
            "bm25s_query": lambda: kept_s.retrieve(bm25s.tokenize([query], stopwords=None, show_progress=False),
                                                   k=10, show_progress=False),
        }, rounds=3 if n == 100_000 else 5)
        ours_by_n[n] = t["ours"]
        label = f"{n // 1000}k docs"
        rows += [
            (f"{label} vs rank_bm25", t["ours"] * 1e3, "BM25Okapi+get_top_n", t["rank"] * 1e3),
            (f"{label} vs bm25s", t["ours"] * 1e3, "tokenize+index+retrieve", t["bm25s"] * 1e3),
            (f"{label} vs rank_bm25 kept index", t["ours"] * 1e3, "get_top_n on kept index", t["rank_query"] * 1e3),
            (f"{label} vs bm25s kept index", t["ours"] * 1e3, "retrieve on kept index", t["bm25s_query"] * 1e3),
            (f"{label} run_component alone", t["ours_call"] * 1e3, "BM25Okapi+get_top_n", t["rank"] * 1e3),
        ]
        if n == 100_000:
            ph = phases("bm25Retriever", params, channels)
    table("bm25Retriever, build plus one 3-word query, top 10, milliseconds per run (median of interleaved rounds).\n"
          "  ours end to end: json.dumps of the params (docs inline) + run_component (reads the JSON, tokenizes every\n"
          "  document, builds the postings, scores, ranks every document and writes all of them as JSON: 10 kept, the\n"
          "  rest in the discarded list with provenance) + json.loads of its result. 'run_component alone': the call\n"
          "  on params dumped before, no json.loads. rank_bm25: str.split of every document, BM25Okapi, get_top_n\n"
          "  (10 texts back). bm25s: its tokenizer, index, tokenize the query, retrieve (10 ids back). 'kept index':\n"
          "  the peer's query alone on an index built before (we have no kept index: every call builds its own).",
          "ms", rows)
    print(f"  growth 100k/10k: {ours_by_n[100_000] / ours_by_n[10_000]:.1f}x for 10x the documents (linear is 10)")
    print_phases("100k docs", ph)
    print("  goal: >= 3x rank_bm25 and >= 3x bm25s at every size (build plus query on both sides)")

    print("\nPeak memory growth, bm25Retriever build plus one query over 100k documents (child process, VmHWM)")
    for name, label in (("bm25-ours", "ours (dumps + run_component + loads)"), ("bm25-rank_bm25", "rank_bm25"),
                        ("bm25-bm25s", "bm25s")):
        grow, _ = peak_growth(name, 100_000)
        print(f"  {label:<40} +{grow / MB:7.1f} MB")
    print("  goal: ours below rank_bm25's")


def bench_tokenizer():
    expected = english_text(5 * MB, seed=1)
    actual = english_text(5 * MB, seed=2)
    size = (len(expected) + len(actual)) / MB
    channels = json.dumps({"e": expected, "a": actual})
    params = '{"expectedFrom":"e","actualFrom":"a","into":"s"}'
    word = re.compile(r"[^\W_]+")

    def python_f1():
        e = word.findall(expected.lower())
        a = word.findall(actual.lower())
        remaining = collections.Counter(e)
        common = 0
        for t in a:
            if remaining[t] > 0:
                remaining[t] -= 1
                common += 1
        p, r = common / len(a), common / len(e)
        return 2 * p * r / (p + r)
    assert abs(python_f1() - json.loads(brenvik.run_component("evaluator", params, channels))["s"]) < 1e-12
    t = interleaved({"ours": lambda: brenvik.run_component("evaluator", params, channels), "peer": python_f1})
    ours, peer = t["ours"], t["peer"]

    docs = [english_text(2000, seed=i) for i in range(5000)]
    kparams = json.dumps({"query": "q", "into": "o", "k": 10, "docs": [{"id": str(i), "content": d} for i, d in enumerate(docs)]})
    ksize = sum(len(d) for d in docs) / MB

    def python_sets():
        return [set(word.findall(d.lower())) for d in docs]
    t = interleaved({"ours": lambda: brenvik.run_component("keywordRetriever", kparams, '{"q":"retrieval ranking model"}'),
                     "peer": python_sets})
    kours, kpeer = t["ours"], t["peer"]
    table("Word tokenizer on English-like text, milliseconds per run (median of interleaved rounds).\n"
          "  evaluator tokenF1 of two 5 MB texts: ours run_component (reads the channels JSON, tokenizes both, counts);\n"
          "  peer: re.findall(r'[^\\W_]+') over str.lower() of both, collections.Counter, the same count.\n"
          "  keywordRetriever over 5,000 documents of 2 kB: ours run_component (reads the params JSON, token sets,\n"
          "  one query, top 10); peer: a set of re.findall tokens per document.", "ms", [
              (f"evaluator tokenF1 {size:.0f} MB", ours * 1e3, "re.findall + Counter", peer * 1e3),
              (f"keywordRetriever {ksize:.0f} MB", kours * 1e3, "re.findall + set", kpeer * 1e3),
          ])
    print(f"  MB/s through the evaluator: ours {size / ours:.0f}, peer {size / peer:.0f}; "
          f"through keywordRetriever: ours {ksize / kours:.0f}, peer {ksize / kpeer:.0f}  (goal: >= 300 MB/s)")
    print_phases("evaluator", phases("evaluator", params, channels))


def python_char_cuts(text, size, overlap):
    """The cuts of documentSplitter by characters, by slicing."""
    step = size - overlap
    out, start, n = [], 0, len(text)
    while start < n:
        out.append(text[start:start + size])
        if start + size >= n:
            break
        start += step
    return out


def python_sentence_cuts(text, size, overlap):
    sentences = [s for s in (p.strip(" \t\n\r\v\f\x85\xa0\u1680\u2000\u2001\u2002\u2003\u2004\u2005\u2006\u2007\u2008"
                                     "\u2009\u200a\u2028\u2029\u202f\u205f\u3000")
                             for p in re.split(r"(?<=[.!?])", text)) if s]
    step = size - overlap
    out, start, n = [], 0, len(sentences)
    while start < n:
        out.append(" ".join(sentences[start:start + size]))
        if start + size >= n:
            break
        start += step
    return out


def bench_splitters():
    from langchain_text_splitters import CharacterTextSplitter, RecursiveCharacterTextSplitter
    from semantic_text_splitter import TextSplitter

    chars = '{"from":"t","into":"o","by":"chars","size":1000,"overlap":100}'
    sents = '{"from":"t","into":"o","by":"sentences","size":5,"overlap":1}'
    rows, rates = [], {}
    for kind in ("ascii", "accented"):
        text = prose(kind, 10 * MB)
        channels = json.dumps({"t": text})
        size_mb = len(text.encode()) / MB
        assert json.loads(brenvik.run_component("documentSplitter", chars, channels))["o"] == python_char_cuts(text, 1000, 100)
        assert json.loads(brenvik.run_component("documentSplitter", sents, channels))["o"] == python_sentence_cuts(text, 5, 1)
        t = interleaved({
            "chars": lambda: brenvik.run_component("documentSplitter", chars, channels),
            "sents": lambda: brenvik.run_component("documentSplitter", sents, channels),
            "slice": lambda: python_char_cuts(text, 1000, 100),
            "slice_json": lambda: json.dumps({"o": python_char_cuts(text, 1000, 100)}),
            "slice_e2e": lambda: json.dumps({"o": python_char_cuts(json.loads(channels)["t"], 1000, 100)}),
            "re_split": lambda: python_sentence_cuts(text, 5, 1),
        }, rounds=5)
        # The splitters of other rules, once each, for scale (seconds per call).
        rec = RecursiveCharacterTextSplitter(chunk_size=1000, chunk_overlap=100)
        char = CharacterTextSplitter(separator=" ", chunk_size=1000, chunk_overlap=100)
        sem = TextSplitter((900, 1000), overlap=100)
        t0 = time.perf_counter(); rec.split_text(text); rec_t = time.perf_counter() - t0
        t0 = time.perf_counter(); char.split_text(text); char_t = time.perf_counter() - t0
        t0 = time.perf_counter(); sem.chunks(text); sem_t = time.perf_counter() - t0
        rows += [
            (f"{kind}: chars vs slicing", t["chars"] * 1e3, "str slicing", t["slice"] * 1e3),
            (f"{kind}: chars vs slicing + dumps", t["chars"] * 1e3, "slicing + json.dumps", t["slice_json"] * 1e3),
            (f"{kind}: chars vs loads+slicing+dumps", t["chars"] * 1e3, "json.loads+slicing+dumps", t["slice_e2e"] * 1e3),
            (f"{kind}: chars vs recursive (scale)", t["chars"] * 1e3, "RecursiveCharacterTS", rec_t * 1e3),
            (f"{kind}: chars vs character (scale)", t["chars"] * 1e3, "CharacterTS(' ')", char_t * 1e3),
            (f"{kind}: chars vs semantic (scale)", t["chars"] * 1e3, "semantic TextSplitter", sem_t * 1e3),
            (f"{kind}: sentences 5/1 vs re.split", t["sents"] * 1e3, "re.split + strip + join", t["re_split"] * 1e3),
        ]
        rates[kind] = (size_mb / t["chars"], size_mb / t["slice"], size_mb / t["sents"])
        if kind == "ascii":
            ascii_channels = channels
    table("documentSplitter on 10 MB of prose, English words (ascii) and with European accented words\n"
          "  (accented: about one word in four, 7.5% of the characters, Latin-1 and Czech letters; the channels made\n"
          "  by json.dumps with its defaults, so they arrive as \\u escapes), milliseconds per run (median of\n"
          "  interleaved rounds). ours: run_component (str in: reads the channels JSON, cuts chunks of 1000\n"
          "  characters with overlap 100 or 5 sentences with overlap 1, writes the chunks as JSON, str out). Python\n"
          "  slicing makes the same cuts (asserted equal) as a list of str; with json.dumps it gives the same JSON\n"
          "  text; with json.loads of the channels first it takes the same str in and gives the same str out.\n"
          "  langchain and semantic-text-splitter cut by their own rules (at separators, chunks of at most 1000\n"
          "  characters, overlap 100) and run once: for scale.",
          "ms", rows)
    for kind, (c, sl, se) in rates.items():
        print(f"  {kind}: MB/s by characters: ours {c:.0f} (goal >= 500), slicing {sl:.0f}; by sentences: ours {se:.0f}")
    print_phases("chars, 10 MB ascii", phases("documentSplitter", chars, ascii_channels))

    per_mb = []
    for mb in (1, 5, 10, 20):
        ch = json.dumps({"t": english_text(mb * MB)})
        per_mb.append((mb, per_call(lambda: brenvik.run_component("documentSplitter", chars, ch), rounds=5) / mb))
    print("  cost per MB by characters (ascii): " + ", ".join(f"{mb} MB: {c * 1e3:.2f} ms" for mb, c in per_mb)
          + f"  (20 MB / 1 MB: {per_mb[-1][1] / per_mb[0][1]:.2f}, flat is 1; 10 MB to 100 MB: bench_goals.py)")
    grow, out_len = peak_growth("split-ours", 10)
    print(f"  peak growth by characters on 10 MB: +{grow / MB:.1f} MB for a {out_len / MB:.1f} MB result "
          f"({grow / out_len:.2f}x; goal <= 2x)")


def html_baseline(page):
    """The output of htmlToText by regex and str.replace: every tag removed, then the four
    entities decoded (&amp; last, so that "&amp;lt;" gives "&lt;")."""
    text = TAG.sub("", page)
    return text.replace("&lt;", "<").replace("&gt;", ">").replace("&quot;", '"').replace("&amp;", "&")


TAG = re.compile(r"<[^>]*>")


def bench_html_and_language():
    from bs4 import BeautifulSoup
    from selectolax.lexbor import LexborHTMLParser as HTMLParser
    import langdetect

    params_h = '{"from":"h","into":"o"}'
    rows, rates = [], []
    for kind in ("ascii", "accented"):
        page = html_page(5 * MB, kind)
        channels = json.dumps({"h": page})
        size_mb = len(page.encode()) / MB
        assert json.loads(brenvik.run_component("htmlToText", params_h, channels))["o"] == html_baseline(page)
        t = interleaved({
            "ours": lambda: brenvik.run_component("htmlToText", params_h, channels),
            "baseline": lambda: html_baseline(page),
            "baseline_e2e": lambda: json.dumps({"o": html_baseline(json.loads(channels)["h"])}),
            "selectolax": lambda: HTMLParser(page).text(),
        }, rounds=5)
        t0 = time.perf_counter(); BeautifulSoup(page, "html.parser").get_text(); soup = time.perf_counter() - t0
        rows += [
            (f"{kind}: vs regex + 4 replaces", t["ours"] * 1e3, "re.sub + 4 str.replace", t["baseline"] * 1e3),
            (f"{kind}: vs loads+regex+replaces+dumps", t["ours"] * 1e3, "loads+re.sub+replace+dumps", t["baseline_e2e"] * 1e3),
            (f"{kind}: vs selectolax (scale)", t["ours"] * 1e3, "selectolax text()", t["selectolax"] * 1e3),
            (f"{kind}: vs BeautifulSoup (scale)", t["ours"] * 1e3, "bs4 get_text() (once)", soup * 1e3),
        ]
        rates.append(f"{kind}: ours {size_mb / t['ours']:.0f}, regex baseline {size_mb / t['baseline']:.0f}, "
                     f"selectolax {size_mb / t['selectolax']:.0f}")
        if kind == "ascii":
            ascii_channels = channels
    table("htmlToText on a 5 MB page of prose (ascii; accented as for documentSplitter), milliseconds per run\n"
          "  (median of interleaved rounds). ours: run_component (str in: reads the channels JSON, removes every tag,\n"
          "  decodes &lt; &gt; &quot; &amp;, writes the text as JSON, str out). The same-output baseline (asserted equal):\n"
          "  re.sub(r'<[^>]*>', '') then four str.replace on the page str, and the same with json.loads of the channels\n"
          "  before and json.dumps after (same str in, same str out). selectolax (lexbor) HTMLParser(page).text() and\n"
          "  BeautifulSoup(page, 'html.parser').get_text() parse real HTML into a tree and give other text: for scale only.",
          "ms", rows)
    print("  htmlToText MB/s: " + "; ".join(rates))
    print_phases("htmlToText, 5 MB ascii", phases("htmlToText", params_h, ascii_channels))

    rng = random.Random(SEED)
    texts = [english_text(rng.randint(60, 200), seed=i) for i in range(1000)]
    texts_ch = [json.dumps({"t": t}) for t in texts]
    params = '{"from":"t","into":"lang","confidenceInto":"c"}'
    langdetect.DetectorFactory.seed = 0
    t = interleaved({"ours": lambda: [brenvik.run_component("languageDetector", params, c) for c in texts_ch],
                     "peer": lambda: [langdetect.detect(x) for x in texts]}, rounds=3)
    table("languageDetector on 1,000 short English texts, milliseconds per 1,000 (median of interleaved rounds).\n"
          "  ours: one run_component per text (stop-word counts); langdetect.detect per text (a character n-gram\n"
          "  model): speed only, not the same method.", "ms", [
              ("languageDetector x1000", t["ours"] * 1e3, "langdetect.detect", t["peer"] * 1e3),
          ])


def main():
    started = time.perf_counter()
    only = os.environ.get("BENCH_PART", "")
    for name, fn in (("bm25", bench_bm25), ("tokenizer", bench_tokenizer), ("splitters", bench_splitters),
                     ("html", bench_html_and_language)):
        if not only or only == name:
            part_start = time.perf_counter()
            fn()
            print(f"  ({name} took {time.perf_counter() - part_start:.0f} s)")
    print(f"\n(bench_components took {time.perf_counter() - started:.0f} s)")


if __name__ == "__main__":
    main()
