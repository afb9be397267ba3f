#!/usr/bin/env python3
"""Turns the record of a benchmark run (run.py's JSON) into docs/benchmarks.md
and its chart. Every figure and every statement about the machine, the build
and the run comes from the record; what holds anywhere is fixed text.

    report.py RUN.json BENCHMARKS.md BENCHMARKS.svg

A ratio is libhashmap's time (or heap bytes per entry) over the peer's in
the same run; each cell gives the median of the runs' ratios and, in
brackets, the lowest and highest. Below 1, libhashmap is faster or smaller.
"""
import json
import math
import os
import statistics
import sys
from collections import defaultdict

OURS = "libhashmap"
FLOOR = "design floor"
PEERS = [FLOOR, "std::unordered_map", "boost::unordered_map", "boost::unordered_flat_map",
         "absl::flat_hash_map", "GHashTable", "uthash"]
WORKLOADS = ["insert", "hit", "miss", "erase", "wordcount"]
SHAPES = {"short": "short keys (10 bytes)", "path": "path-like keys (60 bytes)",
          "words": "dictionary words"}
TARGET_SIZES = [10_000, 100_000, 1_000_000]

# The library's goals: (peer, workload) -> the highest median ratio that
# meets it, at 10^4 to 10^6 keys of every shape. "bytes" is the heap bytes
# per entry after the insert workload.
TARGETS = {
    ("std::unordered_map", "insert"): 0.90, ("std::unordered_map", "hit"): 0.80,
    ("std::unordered_map", "miss"): 0.95, ("std::unordered_map", "erase"): 0.80,
    ("std::unordered_map", "bytes"): 1.00,
    ("boost::unordered_map", "insert"): 1.00, ("boost::unordered_map", "hit"): 1.00,
    ("boost::unordered_map", "erase"): 1.00, ("boost::unordered_map", "bytes"): 1.00,
    (FLOOR, "insert"): 1.25, (FLOOR, "hit"): 1.25, (FLOOR, "miss"): 1.25,
    (FLOOR, "erase"): 1.25, (FLOOR, "wordcount"): 1.25,
}
# The growth pause, at the benchmark's 10^7 keys: libhashmap's worst insert
# over a peer's, or over what its doubling cannot go below. The median of
# the rounds must be at most the first limit and, where there is a second,
# every round under it.
GROWTH_TARGETS = {"std::unordered_map": (0.35, 0.40), "floor of the doubling": (2.0, None)}
GROWTH_NAMES = {"libhashmap": OURS, "std::unordered_map": "std::unordered_map",
                "boost::unordered_map": "boost::unordered_map", "floor": FLOOR}


# ---- reading the record --------------------------------------------------------

def cells_of(run):
    """(map, workload, shape, n) -> {"ns": ..., "bytes": ...} of one run."""
    cells = {}
    for bench in run["benchmarks"]:
        if bench.get("run_type") == "aggregate":
            continue
        map_name, workload, shape, n = bench.get("run_name", bench["name"]).rsplit("/", 3)
        cell = {"ns": bench["ns_per_op"]}
        if "bytes_per_entry" in bench:
            cell["bytes"] = bench["bytes_per_entry"]
        cells[(map_name, workload, shape, int(n))] = cell
    return cells


class Results:
    def __init__(self, record):
        self.record = record
        self.runs = [cells_of(run) for run in record["runs"]]
        keys = set().union(*self.runs) if self.runs else set()
        self.maps = {k[0] for k in keys}
        self.sizes = sorted({k[3] for k in keys})
        self.shapes = [s for s in SHAPES if any(k[2] == s for k in keys)]
        self.peers = [p for p in PEERS if p in self.maps]

    def values(self, map_name, workload, shape, n, field="ns"):
        return [run[(map_name, workload, shape, n)][field] for run in self.runs
                if field in run.get((map_name, workload, shape, n), {})]

    def ratios(self, peer, workload, shape, n, field="ns"):
        """libhashmap over the peer, paired run by run."""
        out = []
        for run in self.runs:
            ours = run.get((OURS, workload, shape, n), {}).get(field)
            theirs = run.get((peer, workload, shape, n), {}).get(field)
            if ours is not None and theirs:
                out.append(ours / theirs)
        return out


# ---- formatting ------------------------------------------------------------------

def sig2(value):
    """A ratio to two significant digits, trailing zero kept: 1.0, 0.83, 12."""
    if value == 0:
        return "0"
    if abs(value) >= 100:
        return f"{value:.0f}"
    return f"{value:#.2g}".rstrip(".")


def sig3(value):
    """A measured amount to three significant digits: 231, 9.70, 0.125."""
    if abs(value) >= 1000:
        return f"{value:,.0f}"
    return f"{value:#.3g}".rstrip(".")


def spread(values, digits=sig2):
    if not values:
        return "–"
    if len(values) == 1:
        return digits(values[0])
    return f"{digits(statistics.median(values))} ({digits(min(values))}–{digits(max(values))})"


def power(n):
    exponent = len(str(n)) - 1
    return f"10^{exponent}" if n == 10 ** exponent else str(n)


def judge(values, limit):
    """met: the median is at or below the target; missed: the whole range is
    above it; unclear: the median is above it but the range reaches it."""
    if statistics.median(values) <= limit:
        return "met"
    return "missed" if min(values) > limit else "unclear"


# ---- the document ----------------------------------------------------------------

def contexts(record):
    return [run.get("context", {}) for run in record["runs"]]


def run_description(record):
    machine = record["machine"]
    settings = record["settings"]
    ctx = contexts(record)
    first = ctx[0] if ctx else {}
    runs = settings["runs"]
    memory = (f", {machine['memory_kib'] / 1048576:.0f} GiB of memory"
              if machine.get("memory_kib") else "")
    lines = [
        f"- Machine: {machine['cpu']}, {machine['logical_cpus']} logical CPUs "
        f"({machine['usable_cpus']} usable by the run){memory}; {machine['system']}, "
        f"Linux {machine['kernel']}.",
        f"- Run: {machine['date']}; `bench_maps` in {runs} processes, "
        f"each with the maps in another shuffled order and every benchmark run for at least "
        f"{settings['min_time']} s; `bench_growth` {runs} times for each map, in a shuffled "
        f"order in each round.",
    ]
    pins = [c.get("pinned", "not recorded") for c in ctx]
    pins += [g.get("pinned", "not recorded") for g in record["growth"]]
    pinned = [p for p in pins if p.startswith("cpu ")]
    if len(pinned) == len(pins):
        lines.append(f"- Pinning: each of the {len(pins)} processes pinned itself to one CPU "
                     "(`sched_setaffinity`) for its whole run.")
    else:
        reasons = sorted({p for p in pins if not p.startswith("cpu ")})
        lines.append(f"- Pinning: {len(pinned)} of the {len(pins)} processes pinned themselves "
                     f"to one CPU; the others could not ({'; '.join(reasons)}).")
    lines.append(f"- Build: g++ {first.get('compiler', '?')}, `{first.get('flags', '?')}`; "
                 f"libhashmap {first.get('libhashmap', '?')}.")
    versions = [f"Boost {first['boost'].replace('_', '.')}" if "boost" in first else None,
                f"Abseil {first['abseil']}" if "abseil" in first else None,
                f"GLib {first['glib']}" if "glib" in first else None,
                f"uthash {first['uthash']}" if "uthash" in first else None,
                "Google Benchmark (Debian's build, which reports itself as a "
                f"{first['library_build_type']} build; it times from outside the maps)"
                if "library_build_type" in first else None]
    lines.append("- Peers, as Debian packages them: " + ", ".join(v for v in versions if v) + ".")
    words = first.get("words", "")
    if words.startswith("skipped"):
        lines.append("- The dictionary words were not benchmarked: "
                     "/usr/share/dict/words was missing (Debian's `wamerican` provides it).")
    return lines


SETUP = """\
## How each map is set up

Every map stores its own copy of each key with a `void *` value and hashes
with the same 64-bit FNV-1a, so the figures compare tables, not hashes.

- **libhashmap**: `hm_create(128, fnv1a, 0.75f)`, then `hm_put`, `hm_get`,
  `hm_delete` and, for the word count, `hm_get_or_put_if_absent`. It starts
  at 128 buckets. Its keys are NUL-terminated: it measures each one with
  `strlen` when it copies it, and calls the hash through a function pointer,
  where the C++ peers get the length with the `std::string_view` they are
  given and inline the hash.
- **design floor** (`bench/floor_map.h`): libhashmap's design with nothing
  around it: the same entries (key inline in one allocation), the same
  128-bucket start, chains, tail appends, one string comparison per entry,
  growth rule and split, but compiled into the benchmark with the hash
  inlined and no checks. libhashmap over the floor is the cost of the API
  and the library boundary; what is left between the floor and the
  open-addressing maps is the design.
- **std::unordered_map** and **boost::unordered_map**:
  `<std::string, void *>` with the FNV-1a functor and a transparent equality,
  `max_load_factor(0.75f)`, and their default start (one bucket for
  libstdc++'s). `try_emplace`, `find`, and `erase` of the found iterator.
  A key of up to 15 bytes lives inside the node (the string's small buffer);
  a longer one takes a second allocation.
- **boost::unordered_flat_map** and **absl::flat_hash_map**: open addressing,
  the same types and calls; their maximum load factors are their own and
  cannot be set. Boost mixes the hash further, since the functor does not
  declare itself avalanching.
- **GHashTable**: `g_hash_table_new_full` with FNV-1a cut to 32 bits,
  `g_str_equal` and `g_free` for the keys; `g_hash_table_insert` of a
  `g_strdup` copy (it looks the key up itself), `g_hash_table_lookup`,
  `g_hash_table_remove`.
- **uthash**: one `malloc` per entry holding the handle and the key inline,
  `HASH_ADD_KEYPTR`, `HASH_FIND`, `HASH_DEL`, FNV-1a cut to 32 bits. uthash
  does not check for a present key, so its insert looks the key up first, as
  its users do.
"""

WORKLOADS_TEXT = """\
## Workloads and keys

For *n* keys of a shape, each workload reports nanoseconds per operation:

- **insert**: create a map and insert the *n* distinct keys; the time
  includes the growth of the table from its start.
- **hit**: *n* successful lookups, in shuffled order, in a map holding the
  keys.
- **miss**: *n* lookups of other keys of the same shape, none present.
- **erase**: remove all *n* keys, in shuffled order.
- **wordcount**: count 4*n* words, each one of the *n* keys drawn with
  Zipf frequencies (the key of rank *r* in proportion to 1/*r*), with one
  lookup-or-insert per word.
- **bytes/entry**: the heap that the filled map holds, over *n*: glibc's
  `mallinfo2()` `uordblks` (the arena) plus `hblkhd` (blocks mapped on their
  own, as large tables are), read before and after a separate, untimed fill.

The keys of a shape are 2*n* distinct strings: the first *n* are stored and
the other *n* are the misses. The probe keys lie one after another in the
order they are used, so reading them costs every map the same.

- **short**: `k` and nine decimal digits of a 64-bit Mersenne Twister draw
  modulo 10^9 (10 bytes); a repeated draw is replaced by `extra-` with a
  counter and the key.
- **path**: `/` and four components drawn from twelve directory names, then
  `/file-N.txt`, padded with `x` before `.txt` to 60 bytes.
- **words**: the first 2*n* distinct words of `/usr/share/dict/words` in
  sorted order; beyond its end, key *j* is word *j* mod *W*, `-`, word
  (⌊*j*/*W*⌋ + 7*j*) mod *W* and the decimal *j*, for the *W* dictionary
  words. The keys are shuffled before they are split.
"""


def growth_ratios(record):
    """Run by run: libhashmap's worst insert over each growth peer's, and
    over the floor of its doubling (touch plus array write)."""
    by_run = defaultdict(dict)
    for g in record["growth"]:
        by_run[g["run"]][g["map"]] = g
    ratios = defaultdict(list)
    for run in by_run.values():
        ours = run.get("libhashmap")
        if not ours:
            continue
        for name, peer in run.items():
            if name != "libhashmap":
                ratios[name].append(ours["worst_ns"] / peer["worst_ns"])
        floor = ours.get("floor")
        if floor:
            ratios["floor of the doubling"].append(
                ours["worst_ns"] / 1e6 / (floor["touch_ms"] + floor["array_ms"]))
    return ratios


def growth_goal_rows(record):
    ratios = growth_ratios(record)
    keys = record["growth"][0]["keys"] if record["growth"] else 0
    rows = []
    for against, (median_limit, round_limit) in GROWTH_TARGETS.items():
        values = ratios.get(against)
        if not values:
            continue
        met = statistics.median(values) <= median_limit
        limit = f"≤ {sig2(median_limit)}"
        if round_limit is not None:
            met = met and max(values) < round_limit
            limit += f", every round < {sig2(round_limit)}"
        rows.append(f"| {against} | worst insert at {power(keys)} | {limit} | {spread(values)} "
                    f"| {'yes' if met else 'no'} |")
    return rows


def targets_section(results):
    out = ["## Goals", "",
           "This library's goals, measured against the chained maps that users would",
           "otherwise pick and against its own design floor, at 10^4, 10^5 and 10^6 keys",
           "of every shape: the median ratio must not exceed the limit. A goal is",
           "*missed* in a cell when even the lowest of its ratios lies above the limit,",
           "and *unclear* when the median lies above it but the range reaches it.", "",
           "| against | workload | limit | worst median | met | unclear in | missed in |",
           "|---|---|---|---|---|---|---|"]
    for (peer, workload), limit in TARGETS.items():
        field = "bytes" if workload == "bytes" else "ns"
        cells = []
        for shape in results.shapes:
            for n in TARGET_SIZES:
                if n not in results.sizes:
                    continue
                values = results.ratios(peer, "insert" if field == "bytes" else workload,
                                        shape, n, field)
                if values:
                    cells.append((values, shape, n))
        if not cells:
            continue
        verdicts = [(judge(v, limit), v, shape, n) for v, shape, n in cells]
        worst = max(statistics.median(v) for v, _, _ in cells)

        def where(kind):
            listed = [f"{shape} {power(n)} ({spread(v)})" for verdict, v, shape, n in verdicts
                      if verdict == kind]
            return ", ".join(listed) or "–"

        met = sum(1 for verdict, *_ in verdicts if verdict == "met")
        label = "bytes/entry" if field == "bytes" else workload
        comparison = "< 1" if field == "bytes" else f"≤ {limit:.2f}"
        out.append(f"| {peer} | {label} | {comparison} | {sig2(worst)} | {met} of {len(cells)} "
                   f"| {where('unclear')} | {where('missed')} |")
    growth = growth_goal_rows(results.record)
    if growth:
        out += ["", "And the growth pause (see below), libhashmap's worst insert over the "
                    "peer's, run by run:", "",
                "| against | what | limit | median (range) | met |", "|---|---|---|---|---|"]
        out += growth
    return out + [""]


def shape_tables(results):
    out = []
    for shape in results.shapes:
        out += [f"## {SHAPES[shape]}", "",
                "| workload | keys | libhashmap ns/op | " + " | ".join(results.peers) + " |",
                "|---|---|---|" + "---|" * len(results.peers)]
        for workload in WORKLOADS:
            for n in results.sizes:
                ours = results.values(OURS, workload, shape, n)
                if not ours:
                    continue
                cells = [spread(results.ratios(p, workload, shape, n)) for p in results.peers]
                out.append(f"| {workload} | {power(n)} | {spread(ours, sig3)} | " + " | ".join(cells)
                           + " |")
        for n in results.sizes:
            ours = results.values(OURS, "insert", shape, n, "bytes")
            if not ours:
                continue
            cells = [spread(results.ratios(p, "insert", shape, n, "bytes"))
                     for p in results.peers]
            out.append(f"| bytes/entry | {power(n)} | {spread(ours, sig3)} B | " + " | ".join(cells)
                       + " |")
        out.append("")
    return out


def last_doubling(keys, capacity=128, max_load_factor=0.75):
    """The insert (from 0) that last doubles a table from hm_create(128, h,
    0.75) filled with `keys` keys, and the capacity it doubles it to."""
    at = None
    while True:
        # The first size above the factor: the insert made at that size grows.
        size = math.floor(max_load_factor * capacity) + 1
        if size >= keys:
            return at, capacity
        at, capacity = size, capacity * 2


def growth_section(record):
    growth = record["growth"]
    if not growth:
        return []
    keys = growth[0]["keys"]
    clock = statistics.median(g["clock_read_ns"] for g in growth)
    by_map = defaultdict(list)
    for g in growth:
        by_map[g["map"]].append(g)
    out = ["## The growth pause", "",
           f"`bench_growth` inserts {keys:,} short keys (`k` and nine digits of i·3^18 mod 10^9)",
           "into one map, created as above, and reads the clock after every insert. A chained",
           "table that doubles relinks all its entries inside one insert: the worst insert is",
           "that pause. Each map ran in a process of its own, so the peak resident set is",
           f"its own (the keys and the {keys:,} recorded latencies included). Every latency",
           f"includes one clock read, {clock:.0f} ns here. Medians of the runs, with the",
           "lowest and highest in brackets.", "",
           "| map | p50 ns | p99 ns | p99.9 ns | worst insert ms | total s | peak RSS MiB "
           "| bytes/entry |",
           "|---|---|---|---|---|---|---|---|"]
    for map_name in ["libhashmap", "floor", "std::unordered_map", "boost::unordered_map"]:
        rows = by_map.get(map_name)
        if not rows:
            continue

        def figure(field, scale=1.0):
            return spread([r[field] * scale for r in rows], sig3)

        out.append(f"| {GROWTH_NAMES[map_name]} | {figure('p50_ns')} | {figure('p99_ns')} "
                   f"| {figure('p999_ns')} | {figure('worst_ns', 1e-6)} | {figure('total_s')} "
                   f"| {figure('peak_rss_kib', 1 / 1024)} | {figure('bytes_per_entry')} |")
    ratios = growth_ratios(record)
    for peer in ["std::unordered_map", "boost::unordered_map"]:
        if ratios.get(peer):
            out += ["", f"libhashmap's worst insert over {peer}'s, run by run: "
                        f"{spread(ratios[peer])}."]
    worst_at = sorted({g["worst_at"] for g in by_map.get("libhashmap", [])})
    doubling, capacity = last_doubling(keys)
    if worst_at == [doubling]:
        out += ["", f"In every run libhashmap's worst was insert number {doubling:,} (from 0), "
                    f"the one that doubled the table to {capacity:,} buckets."]
    out += floor_table(by_map.get("libhashmap", []), ratios.get("floor of the doubling"))
    return out + [""]


def floor_table(rows, ratios):
    floors = [r for r in rows if "floor" in r]
    if not floors:
        return []
    entries = floors[0]["floor"]["entries"]
    old_buckets = floors[0]["floor"]["old_buckets"]
    entry_mib = floors[0]["bytes_per_entry"] * entries / 2 ** 20
    array_mib = 2 * old_buckets * 8 / 2 ** 20

    def figure(values):
        return spread(values, sig3)

    def part(field):
        return [r["floor"][field] for r in floors]

    together = [r["floor"]["touch_ms"] + r["floor"]["array_ms"] for r in floors]
    return ["", "### Against its floor", "",
            "What that doubling cannot go below, measured in the same processes after the",
            f"fill, on the {entries:,} entries it moved (about {entry_mib:.0f} MiB with their",
            "share of the heap). The doubling reads every entry's `next` and stored hash in",
            "the order of the old buckets, relinks it, and writes every slot of a new array;",
            "the touch below reads the same two fields in the same order, asking for the",
            "entries 16 ahead as the doubling does, and the array write is a fresh",
            "`calloc` written through once, one page fault at a time. Medians of the runs.",
            "", "| step | ms |", "|---|---|",
            f"| the doubling insert | {figure([r['worst_ns'] / 1e6 for r in floors])} |",
            f"| streaming read of the entries, in address order | {figure(part('stream_ms'))} |",
            f"| touch of each entry in the doubling's order | {figure(part('touch_ms'))} |",
            f"| first write of a fresh array of {2 * old_buckets:,} buckets "
            f"({array_mib:.0f} MiB) | {figure(part('array_ms'))} |",
            f"| touch and array write | {figure(together)} |",
            "", f"The doubling insert over touch and array write, run by run: "
                f"{spread(ratios)}."]


READING = """\
## Reading the results

- A hit in a chained table costs two dependent memory accesses, the bucket
  and then the entry, and each entry of the chain is compared by string. An
  open-addressing map first reads a small array of metadata bytes, which
  stays in cache, and then one slot. Once the table outgrows the caches
  that second access is what separates them, most with short keys, where
  hashing and comparing cost little beside it.
- Entries come one at a time from `malloc`, so where they land depends on
  the state of the heap; the node-based peers share that, the flat maps do
  not.
- The ranges show how much a cell moved between the runs on this machine;
  a median within a range's width of a limit could land on either side of
  it in another run.
"""


def markdown(record, results):
    out = ["# Benchmarks", "",
           "`cmake --workflow --preset bench` ran `bench/run.py`, which ran the benchmark",
           "programs and kept their results in one record; `bench/report.py` wrote this page",
           "and [its chart](benchmarks.svg) from that record alone. Each cell is",
           "**libhashmap / peer**: libhashmap's time per operation (or heap bytes per entry)",
           "over the peer's in the same run, so below 1 means libhashmap is faster or",
           "smaller. Cells give the median of the runs' ratios with the lowest and highest",
           "in brackets; libhashmap's own column gives its time in the same way.", ""]
    out += run_description(record)
    out += ["", "![libhashmap's time and memory over each peer's](benchmarks.svg)", ""]
    out += targets_section(results)
    out += growth_section(record)
    out += [SETUP, WORKLOADS_TEXT, READING]
    out += shape_tables(results)
    return "\n".join(out).rstrip("\n") + "\n"


# ---- the chart ---------------------------------------------------------------------

COLOURS = ["#222222", "#4c78a8", "#72b7b2", "#f58518", "#e45756", "#54a24b", "#b279a2"]


def svg_panel(out, title, groups, series, y0, width, height):
    """Grouped bars of median ratios with min-max whiskers, on a log axis
    from 1/8 to 8. groups: [(label, [values list per series])]."""
    left, right, top, bottom = 70, width - 20, y0 + 34, y0 + height - 64
    low, high = -3, 3  # log2 of the axis ends
    def y(value):
        value = min(max(value, 2 ** low), 2 ** high)
        return bottom - (math.log2(value) - low) / (high - low) * (bottom - top)
    out.append(f'<text x="{left}" y="{y0 + 20}" class="title">{title}</text>')
    for e in range(low, high + 1):
        label = f"{2 ** e:g}" if e >= 0 else f"1/{2 ** -e}"
        cls = "one" if e == 0 else "grid"
        out.append(f'<line x1="{left}" x2="{right}" y1="{y(2 ** e):.1f}" y2="{y(2 ** e):.1f}" '
                   f'class="{cls}"/>')
        out.append(f'<text x="{left - 6}" y="{y(2 ** e) + 4:.1f}" class="tick" '
                   f'text-anchor="end">{label}</text>')
    slot = (right - left) / max(len(groups), 1)
    bar = slot * 0.84 / max(len(series), 1)
    for g, (label, values) in enumerate(groups):
        x0 = left + g * slot + slot * 0.08
        for s, cell in enumerate(values):
            if not cell:
                continue
            median = statistics.median(cell)
            x = x0 + s * bar
            top_y = min(y(median), y(1))
            height_bar = abs(y(median) - y(1))
            out.append(f'<rect x="{x:.1f}" y="{top_y:.1f}" width="{bar * 0.9:.1f}" '
                       f'height="{max(height_bar, 0.5):.1f}" fill="{COLOURS[s % len(COLOURS)]}"/>')
            if len(cell) > 1:
                cx = x + bar * 0.45
                out.append(f'<line x1="{cx:.1f}" x2="{cx:.1f}" y1="{y(min(cell)):.1f}" '
                           f'y2="{y(max(cell)):.1f}" class="whisker"/>')
        center = left + g * slot + slot / 2
        out.append(f'<text class="group" text-anchor="end" '
                   f'transform="translate({center:.1f} {bottom + 12}) rotate(-40)">{label}</text>')
        if g > 0:
            out.append(f'<line x1="{left + g * slot:.1f}" x2="{left + g * slot:.1f}" '
                       f'y1="{top}" y2="{bottom}" class="separator"/>')
    out.append(f'<line x1="{left}" x2="{left}" y1="{top}" y2="{bottom}" class="axis"/>')
    out.append(f'<text class="label" text-anchor="middle" '
               f'transform="translate({left - 48} {(top + bottom) / 2:.0f}) rotate(-90)">'
               f'libhashmap / peer</text>')


def chart(results, path):
    series = results.peers
    width, panel = 1500, 330
    panels = [(f"Time, {SHAPES[shape]}: libhashmap over each peer (below 1: libhashmap is faster)",
               [(f"{w} {power(n)}", [results.ratios(p, w, shape, n) for p in series])
                for w in WORKLOADS for n in results.sizes])
              for shape in results.shapes]
    panels.append(("Heap bytes per entry: libhashmap over each peer (below 1: libhashmap is smaller)",
                   [(f"{shape} {power(n)}",
                     [results.ratios(p, "insert", shape, n, "bytes") for p in series])
                    for shape in results.shapes for n in results.sizes]))
    legend_height = 56
    height = legend_height + panel * len(panels) + 10
    out = ['<?xml version="1.0" encoding="UTF-8"?>',
           f'<svg xmlns="http://www.w3.org/2000/svg" width="{width}" height="{height}" '
           f'viewBox="0 0 {width} {height}" '
           'font-family="DejaVu Sans, Helvetica, Arial, sans-serif">',
           "<style>.title{font-size:15px;font-weight:bold;fill:#222}"
           ".tick,.group{font-size:11px;fill:#333}.label,.legend{font-size:12px;fill:#222}"
           ".grid{stroke:#ddd}.one{stroke:#222;stroke-width:1.5;stroke-dasharray:4 3}"
           ".axis{stroke:#555}.separator{stroke:#eee}.whisker{stroke:#000;stroke-width:1}</style>",
           f'<rect width="{width}" height="{height}" fill="#ffffff"/>']
    x = 70
    for s, name in enumerate(series):
        out.append(f'<rect x="{x}" y="14" width="14" height="14" fill="{COLOURS[s % len(COLOURS)]}"/>')
        out.append(f'<text x="{x + 20}" y="26" class="legend">{name}</text>')
        x += 40 + 8 * len(name)
    out.append('<text x="70" y="46" class="legend">Bars: the median of the runs\' ratios; '
               'whiskers: the lowest to the highest. The dashed line is 1.</text>')
    for index, (title, groups) in enumerate(panels):
        svg_panel(out, title, groups, series, legend_height + index * panel, width, panel)
    out.append("</svg>")
    with open(path, "w") as f:
        f.write("\n".join(out) + "\n")


def main(argv):
    if len(argv) != 4:
        sys.exit(__doc__)
    json_path, md_path, svg_path = argv[1:]
    with open(json_path) as f:
        record = json.load(f)
    results = Results(record)
    if not results.runs or OURS not in results.maps:
        sys.exit(f"report.py: {json_path} holds no libhashmap results")
    os.makedirs(os.path.dirname(os.path.abspath(md_path)), exist_ok=True)
    # The section that trace_overhead.py writes stays as it is.
    kept = ""
    if os.path.exists(md_path):
        with open(md_path) as f:
            old = f.read()
        begin, end = "<!-- trace-overhead -->", "<!-- /trace-overhead -->"
        if begin in old and end in old:
            kept = "\n" + old[old.index(begin):old.index(end) + len(end)] + "\n"
    with open(md_path, "w") as f:
        f.write(markdown(record, results) + kept)
    chart(results, svg_path)
    print(f"report.py: wrote {md_path} and {svg_path}")


if __name__ == "__main__":
    main(sys.argv)
