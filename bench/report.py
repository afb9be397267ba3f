#!/usr/bin/env python3
"""Turns one run of bench_maps (its JSON output) into a markdown table of
ratios, libhashmap / peer, for every workload, size and key shape, and into
an SVG chart drawn with gnuplot.

    report.py bench.json benchmarks.md benchmarks.svg

A ratio below 1 means libhashmap takes less time (or memory) than the peer.
"""
import json
import os
import platform
import shutil
import subprocess
import sys
import tempfile
from collections import defaultdict

OURS = "libhashmap"
PEERS = [
    "std::unordered_map",
    "boost::unordered_map",
    "boost::unordered_flat_map",
    "absl::flat_hash_map",
    "GHashTable",
    "uthash",
]
OPEN_ADDRESSING = ["boost::unordered_flat_map", "absl::flat_hash_map"]
BEST_OPEN = "best open addressing"
WORKLOADS = ["insert", "hit", "miss", "erase", "wordcount"]
SHAPES = {"short": "short keys (about 10 bytes)", "path": "path-like keys (about 60 bytes)",
          "words": "real words from /usr/share/dict/words"}

# The targets: (peer, workload) -> highest ratio allowed, at 10^4 to 10^6 keys.
TARGETS = {
    ("std::unordered_map", "insert"): 0.90, ("std::unordered_map", "hit"): 0.80,
    ("std::unordered_map", "miss"): 0.95, ("std::unordered_map", "erase"): 0.80,
    ("std::unordered_map", "bytes"): 0.999999,
    ("boost::unordered_map", "insert"): 1.00, ("boost::unordered_map", "hit"): 1.00,
    ("boost::unordered_map", "erase"): 1.00, ("boost::unordered_map", "bytes"): 0.999999,
    (BEST_OPEN, "hit"): 1.25,
}
TARGET_SIZES = [10_000, 100_000, 1_000_000]


def load(path):
    """(map, workload, shape, n) -> {"ns": ..., "bytes": ...}, from medians when repeated."""
    with open(path) as f:
        run = json.load(f)
    results = {}
    for bench in run["benchmarks"]:
        if bench.get("run_type") == "aggregate" and bench.get("aggregate_name") != "median":
            continue
        name = bench.get("run_name", bench["name"])
        map_name, workload, shape, n = name.rsplit("/", 3)
        entry = {"ns": bench["ns_per_op"]}
        if "bytes_per_entry" in bench:
            entry["bytes"] = bench["bytes_per_entry"]
        results[(map_name, workload, shape, int(n))] = entry
    return run.get("context", {}), results


def with_best_open(results):
    """Adds a pseudo-peer holding, per cell, the fastest open-addressing map."""
    cells = defaultdict(list)
    for (map_name, workload, shape, n), entry in results.items():
        if map_name in OPEN_ADDRESSING:
            cells[(workload, shape, n)].append(entry)
    for (workload, shape, n), entries in cells.items():
        best = {"ns": min(e["ns"] for e in entries)}
        sizes = [e["bytes"] for e in entries if "bytes" in e]
        if sizes:
            best["bytes"] = min(sizes)
        results[(BEST_OPEN, workload, shape, n)] = best
    return results


def ratio(results, peer, workload, shape, n, field="ns"):
    ours = results.get((OURS, workload, shape, n), {}).get(field)
    theirs = results.get((peer, workload, shape, n), {}).get(field)
    if ours is None or not theirs:
        return None
    return ours / theirs


def fmt(value):
    return "–" if value is None else f"{value:.2f}"


def power(n):
    exponent = len(str(n)) - 1
    return f"10^{exponent}" if n == 10 ** exponent else str(n)


def machine(context):
    lines = []
    cpu = None
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    cpu = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    lines.append(f"- CPU: {cpu or 'unknown'}, {context.get('num_cpus', '?')} logical cores "
                 f"at {context.get('mhz_per_cpu', '?')} MHz as reported")
    caches = context.get("caches", [])
    if caches:
        lines.append("- caches: " + ", ".join(
            f"L{c['level']} {c['type'].lower()} {c['size'] // 1024} KiB" for c in caches))
    lines.append(f"- system: {platform.system()} {platform.release()}; "
                 f"run {context.get('date', '?')}, pinned to one core")
    return lines


def markdown(context, results, sizes, shapes, peers):
    out = ["# Benchmarks", "",
           "One run of `bench/bench_maps` (`cmake --workflow --preset bench`), turned into these",
           "tables by `bench/report.py`. Each cell is **libhashmap / peer**: the time per",
           "operation (or the heap bytes per entry) of libhashmap divided by the peer's, so",
           "below 1 means libhashmap is faster or smaller. Every map stores its own copy of",
           "each key and hashes with the same 64-bit FNV-1a; libhashmap is created with",
           "`hm_create(128, hash, 0.75f)` and the peers that take a load factor get 0.75.",
           "Medians of five repetitions, run in random order (Google Benchmark's random",
           "interleaving) so that drifts of the machine spread over every map alike.", "", "Machine:", ""]
    out += machine(context)
    out += ["", "![ratios](benchmarks.svg)", ""]

    out += ["## Targets", "",
            "At 10^4, 10^5 and 10^6 keys, for every key shape: the worst ratio measured,",
            "how many of the cells meet the target, and the cells that miss it.", "",
            "| against | workload | target | worst ratio | cells met | missed in |",
            "|---|---|---|---|---|---|"]
    for (peer, workload), limit in TARGETS.items():
        field = "bytes" if workload == "bytes" else "ns"
        cells = []
        for shape in shapes:
            for n in TARGET_SIZES:
                if n in sizes:
                    value = ratio(results, peer, "insert" if field == "bytes" else workload,
                                  shape, n, field)
                    if value is not None:
                        cells.append((value, shape, n))
        if not cells:
            continue
        worst = max(value for value, _, _ in cells)
        missed = [f"{shape} {power(n)} ({value:.3f})" for value, shape, n in cells if value > limit]
        shown_limit = "< 1" if field == "bytes" else f"≤ {limit:.2f}"
        label = "bytes/entry" if field == "bytes" else workload
        out.append(f"| {peer} | {label} | {shown_limit} | {worst:.2f} | "
                   f"{len(cells) - len(missed)} of {len(cells)} | {', '.join(missed) or '–'} |")
    out.append("")

    out += ["### Reading the results", "",
            "- On this virtual machine the same cell moves by up to about 15% from one",
            "  run to the next, so a ratio within a few hundredths of its target can land",
            "  on either side of it; the tables below show every cell of one run.",
            "- A hit in a chained table costs two dependent memory accesses, the bucket",
            "  slot and then the entry, and every entry of the chain is compared by string.",
            "  An open-addressing map first reads a small array of metadata bytes, which",
            "  stays in cache, and then one slot. Once the table outgrows the caches",
            "  (10^5 entries and up) that second access is what separates them, most for",
            "  short keys, where hashing and comparing cost little beside it. With long",
            "  keys the hash dominates and libhashmap's inline key, which shares its",
            "  allocation with the entry, keeps it level.",
            "- Entries come one at a time from malloc, so where they land depends on the",
            "  state of the heap; the node-based peers share that, the flat maps do not.",
            ""]

    for shape in shapes:
        out += [f"## {SHAPES.get(shape, shape)}", "",
                "| workload | keys | libhashmap ns/op | " + " | ".join(peers) + " |",
                "|---|---|---|" + "---|" * len(peers)]
        for workload in WORKLOADS:
            for n in sizes:
                ours = results.get((OURS, workload, shape, n), {}).get("ns")
                if ours is None:
                    continue
                cells = [fmt(ratio(results, p, workload, shape, n)) for p in peers]
                out.append(f"| {workload} | {power(n)} | {ours:.1f} | " + " | ".join(cells) + " |")
        for n in sizes:
            ours = results.get((OURS, "insert", shape, n), {}).get("bytes")
            if ours is None:
                continue
            cells = [fmt(ratio(results, p, "insert", shape, n, "bytes")) for p in peers]
            out.append(f"| bytes/entry | {power(n)} | {ours:.1f} B | " + " | ".join(cells) + " |")
        out.append("")
    return "\n".join(out) + "\n"


def chart(results, sizes, shapes, svg_path):
    """Clustered bars per shape: ratio to three peers for each workload and size."""
    gnuplot = shutil.which("gnuplot")
    if gnuplot is None:
        print("report.py: gnuplot not found, no chart drawn", file=sys.stderr)
        return
    series = [p for p in ["std::unordered_map", "boost::unordered_map", BEST_OPEN]
              if any(k[0] == p for k in results)]
    with tempfile.TemporaryDirectory() as tmp:
        data_files = []
        for shape in shapes:
            path = os.path.join(tmp, f"{shape}.dat")
            with open(path, "w") as f:
                f.write("label " + " ".join(f'"{s}"' for s in series) + "\n")
                for workload in WORKLOADS:
                    for n in sizes:
                        values = [ratio(results, s, workload, shape, n) for s in series]
                        f.write(f'"{workload} {power(n)}" ' +
                                " ".join("NaN" if v is None else f"{v:.4f}" for v in values) + "\n")
            data_files.append((shape, path))
        script = [
            f"set terminal svg size 1100,{320 * len(data_files)} dynamic font 'sans,10'",
            f"set output '{svg_path}'",
            "set style data histograms", "set style histogram clustered gap 1",
            "set style fill solid 0.8 border -1", "set boxwidth 0.9",
            "set xtics rotate by -45 scale 0",
            "set ylabel 'libhashmap / peer (time), below 1 is faster'",
            "set logscale y 2", "set yrange [0.25:8]", "set grid ytics", "set key top left noenhanced",
            f"set multiplot layout {len(data_files)},1",
        ]
        for shape, path in data_files:
            script.append(f"set title '{SHAPES.get(shape, shape)}'")
            cols = " , ".join(f"'{path}' using {i + 2}:xtic(1) title columnheader"
                              for i in range(len(series)))
            script.append(f"plot {cols}, 1 with lines lc rgb 'black' dt 2 notitle")
        script.append("unset multiplot")
        subprocess.run([gnuplot], input="\n".join(script), text=True, check=True)


def main(argv):
    if len(argv) != 4:
        sys.exit(__doc__)
    json_path, md_path, svg_path = argv[1:]
    context, results = load(json_path)
    results = with_best_open(results)
    sizes = sorted({k[3] for k in results})
    shapes = [s for s in SHAPES if any(k[2] == s for k in results)]
    peers = [p for p in PEERS + [BEST_OPEN] if any(k[0] == p for k in results)]
    os.makedirs(os.path.dirname(os.path.abspath(md_path)), exist_ok=True)
    with open(md_path, "w") as f:
        f.write(markdown(context, results, sizes, shapes, peers))
    chart(results, sizes, shapes, os.path.abspath(svg_path))
    print(f"report.py: wrote {md_path} and {svg_path}")


if __name__ == "__main__":
    main(sys.argv)
