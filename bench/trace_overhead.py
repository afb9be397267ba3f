#!/usr/bin/env python3
"""What hashmap-check --run costs the program it traces: each workload runs
untraced and traced in alternated rounds (A B, B A, ...), and the report
gives the traced time over the untraced, pair by pair, as the median with
the lowest and the highest.

    trace_overhead.py HASHMAP_CHECK WORDFREQ LOOKUPS MANY_MAPS ANAGRAMS DOCUMENT.md
                      [--rounds=N] [--megabytes=M] [--text=PATH]

The workloads: wordfreq over M megabytes of text (words drawn from the
dictionary with Zipf's law, seed 1; one hm_get_or_put_if_absent() per word,
nearly all of them finding the word), the lookup-heavy trace_lookups
(five million hm_get() calls on a map of 2^17 keys), trace_many_maps (10^5
maps of five keys from three functions, each made, filled, read and
destroyed) and anagrams over the dictionary (a map for each set of
anagrams). For trace_many_maps the section also gives the time added per
map, the peak memory on 10^6 maps of the tool and the program it traced, and the time
and peak of 10^7 maps. The section goes into
DOCUMENT.md between its markers, where report.py keeps it.
"""
import argparse
import datetime
import os
import random
import statistics
import subprocess
import sys
import time

BEGIN = "<!-- trace-overhead -->"
END = "<!-- /trace-overhead -->"


def make_text(path, megabytes):
    """Words with Zipf's law over the dictionary, ten to a line."""
    target = megabytes * 1000 * 1000
    if os.path.exists(path) and os.path.getsize(path) >= target:
        return
    words = []
    if os.path.exists("/usr/share/dict/words"):
        with open("/usr/share/dict/words", encoding="utf-8", errors="replace") as f:
            words = [w.strip() for w in f if w.strip().isalpha()]
    if not words:
        words = [f"word{i}" for i in range(50000)]
    rng = random.Random(1)
    rng.shuffle(words)
    weights = [1.0 / (rank + 1) for rank in range(len(words))]
    written = 0
    with open(path, "w") as out:
        while written < target:
            chunk = rng.choices(words, weights=weights, k=100000)
            lines = "\n".join(" ".join(chunk[i:i + 10]) for i in range(0, len(chunk), 10)) + "\n"
            out.write(lines)
            written += len(lines)


def timed(command):
    return run_whole(command)[0]


def run_whole(command):
    """The seconds a command took and its peak resident memory in bytes:
    the largest of the process and the children it waited for."""
    start = time.perf_counter()
    process = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    stderr = process.stderr.read()
    process.stderr.close()
    _, status, usage = os.wait4(process.pid, 0)
    elapsed = time.perf_counter() - start
    process.returncode = os.waitstatus_to_exitcode(status)
    if process.returncode != 0:
        sys.exit(f"trace_overhead.py: {command[0]} failed ({process.returncode}): "
                 f"{stderr.decode(errors='replace')}")
    return elapsed, usage.ru_maxrss * 1024


def measure(plain, traced, rounds):
    """Untraced and traced times, alternating which goes first."""
    timed(plain)  # a warm-up of the caches and the file
    times = {"plain": [], "traced": []}
    for round_ in range(rounds):
        order = [("plain", plain), ("traced", traced)]
        if round_ % 2:
            order.reverse()
        for name, command in order:
            times[name].append(timed(command))
    ratios = [t / p for t, p in zip(times["traced"], times["plain"])]
    return times, ratios


def figure(values, digits=2):
    return (f"{statistics.median(values):.{digits}f} "
            f"({min(values):.{digits}f} to {max(values):.{digits}f})")


DEFAULT_ROUNDS = 21


def command(rounds):
    """The command that made the section, as a reader would run it again."""
    if rounds == DEFAULT_ROUNDS:
        return "`cmake --workflow --preset bench-trace`"
    return f"`bench/trace_overhead.py --rounds={rounds}` on the release build"


def section(results, rounds, megabytes, per_map, peak, largest):
    lines = [BEGIN, "", "## What `hashmap-check --run` costs the traced program", "",
             f"Each workload ran untraced and traced (`hashmap-check --run --output=FILE -- "
             f"PROGRAM`) in {rounds} alternated rounds, each process timed whole; the ratio is "
             "the traced time over the untraced one, pair by pair: the median, then the lowest "
             "and the highest. The goals: at most 1.10 for wordfreq, 1.25 for the lookup-heavy "
             "run and 3 for anagrams, and at most 2 us added a map on the program of small maps, "
             "with the creation stacks, the sites and the candidates that --run gives.", "",
             "| workload | untraced s | traced s | traced / untraced |", "|---|---|---|---|"]
    for name, (times, ratios) in results.items():
        lines.append(f"| {name} | {figure(times['plain'])} | {figure(times['traced'])} | "
                     f"{figure(ratios)} |")
    lines += ["", f"On the program of 10^5 small maps, tracing added {per_map} us a map (the "
              "traced time less the untraced, pair by pair, over the maps: the median, then the "
              f"lowest and the highest). On 10^6 such maps the peak memory of the tool, or of the "
              f"program it traced where that was larger, was {peak}, and 10^7 such maps were traced "
              f"to the end in {largest}: the interposer writes one line for the maps it destroys "
              "alike, and the tool folds the lines into their sites as it reads them."]
    widest = max(max(t["plain"]) / min(t["plain"]) for t, _ in results.values())
    lines += ["", f"The same untraced run took up to {widest:.1f} times as long in one round as in "
              "another: the ratios pair rounds run one after the other, and their median is the "
              "figure to quote."]
    lines += ["", f"wordfreq reads {megabytes} MB of dictionary words drawn with Zipf's law "
              "(`bench/trace_overhead.py`), one `hm_get_or_put_if_absent` a word, nearly all of "
              "them finding it; the lookup-heavy run is `bench/trace_lookups.c`, five million "
              "`hm_get` calls that find their keys in a map of 2^17; `bench/trace_many_maps.c` "
              "makes 10^5 maps of five keys; anagrams reads `/usr/share/dict/words`. Run on "
              f"{datetime.date.today().isoformat()} with {command(rounds)}.",
              "", END]
    return "\n".join(lines) + "\n"


def write_section(path, text, begin=BEGIN, end=END):
    """`text` into the document at `path`, in place of what stands between
    the markers, or at its end where they are not there yet."""
    old = ""
    if os.path.exists(path):
        with open(path) as f:
            old = f.read()
    if begin in old and end in old:
        new = old[:old.index(begin)] + text + old[old.index(end) + len(end) + 1:]
    else:
        new = old + ("\n" if old and not old.endswith("\n\n") else "") + text
    with open(path, "w") as f:
        f.write(new)


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("check")
    parser.add_argument("wordfreq")
    parser.add_argument("lookups")
    parser.add_argument("many_maps")
    parser.add_argument("anagrams")
    parser.add_argument("document")
    parser.add_argument("--rounds", type=int, default=DEFAULT_ROUNDS)
    parser.add_argument("--megabytes", type=int, default=100)
    parser.add_argument("--text", default=None)
    arguments = parser.parse_args()
    text = arguments.text or os.path.join(os.path.dirname(os.path.abspath(arguments.lookups)),
                                          f"trace-text-{arguments.megabytes}MB.txt")
    make_text(text, arguments.megabytes)
    report = os.path.join(os.path.dirname(os.path.abspath(arguments.lookups)), "trace-report.txt")
    results = {}
    many_maps = "10^5 maps of 5 keys"
    words = "/usr/share/dict/words"
    workloads = [(f"wordfreq, {arguments.megabytes} MB of text",
                  [arguments.wordfreq, "-n", "1", text]),
                 ("lookup-heavy, 5e6 hm_get", [arguments.lookups]),
                 (many_maps, [arguments.many_maps, "100000", "3"])]
    if os.path.exists(words):
        workloads.append(("anagrams over the dictionary", [arguments.anagrams, words]))
    for name, program in workloads:
        traced = [arguments.check, "--run", f"--output={report}", "--"] + program
        results[name] = measure(program, traced, arguments.rounds)
        times, ratios = results[name]
        print(f"{name}: traced / untraced {figure(ratios)}")
    times, _ = results[many_maps]
    per_map = figure([(t - p) / 1e5 * 1e6 for t, p in zip(times["traced"], times["plain"])], 1)
    _, peak = run_whole([arguments.check, "--run", f"--output={report}", "--",
                         arguments.many_maps, "1000000", "3"])
    peak = f"{peak / 1e6:.0f} MB"
    seconds, largest_peak = run_whole([arguments.check, "--run", f"--output={report}", "--",
                                       arguments.many_maps, "10000000", "3"])
    largest = f"{seconds:.1f} s with a peak of {largest_peak / 1e6:.0f} MB"
    print(f"{many_maps}: {per_map} us added a map; 10^6 maps: peak memory {peak}; "
          f"10^7 maps: {largest}")
    write_section(arguments.document,
                  section(results, arguments.rounds, arguments.megabytes, per_map, peak, largest))
    print(f"trace_overhead.py: wrote its section of {arguments.document}")


if __name__ == "__main__":
    main()
