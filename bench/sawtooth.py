#!/usr/bin/env python3
"""Insertion across one doubling period, libhashmap beside
std::unordered_map: runs bench_sawtooth (eight sizes from 2^17 to 2^18 keys,
each map filled anew, the two in turn, pinned to one CPU) and writes its
section into DOCUMENT.md between its markers.

    sawtooth.py BENCH_SAWTOOTH DOCUMENT.md [--repeats=N]
"""
import argparse
import datetime
import json
import statistics
import subprocess

from trace_overhead import write_section

BEGIN = "<!-- sawtooth -->"
END = "<!-- /sawtooth -->"
LOAD_FACTOR = 0.75


def figure(values):
    return f"{statistics.median(values):.1f} ({min(values):.1f} to {max(values):.1f})"


def doubled_past(keys):
    """Whether libhashmap's last doubling came within the last eighth of the
    keys: the table doubles when it holds more than 0.75 of its buckets."""
    capacity = 16
    last = 0
    for size in range(1, keys + 1):
        if size - 1 > LOAD_FACTOR * capacity:
            capacity *= 2
            last = size
    return last, capacity


def section(result, repeats):
    lines = [BEGIN, "", "## Insertion across a doubling period", "",
             f"Each size is a new map filled with that many distinct short keys, its creation "
             f"included (`bench/bench_sawtooth.cpp`, FNV-1a for both maps, pinned to "
             f"{result['pinned']}), {repeats} times for each map in turn; nanoseconds per "
             "insertion as the median, then the lowest and the highest, and the ratio pair by "
             "pair.", "",
             "| keys | libhashmap ns | std::unordered_map ns | libhashmap / std | "
             "libhashmap's last doubling |", "|---|---|---|---|---|"]
    ratios_by_size = []
    for row in result["sizes"]:
        ratios = [a / b for a, b in zip(row["libhashmap"], row["std"])]
        ratios_by_size.append((row["keys"], statistics.median(ratios)))
        last, capacity = doubled_past(row["keys"])
        lines.append(f"| {row['keys']} | {figure(row['libhashmap'])} | {figure(row['std'])} | "
                     f"{statistics.median(ratios):.2f} ({min(ratios):.2f} to {max(ratios):.2f}) | "
                     f"at key {last}, to {capacity} buckets |")
    low = min(r for _, r in ratios_by_size)
    high = max(r for _, r in ratios_by_size)
    lines += ["", f"Over the period the ratio ran from {low:.2f} to {high:.2f}: a figure at one "
              "size says where that size falls against each map's growth as much as which map "
              "is faster. libhashmap doubles past 0.75 of its buckets (196,608 keys here), and "
              "the sizes just past that pay for moving every entry.", "",
              f"Run on {datetime.date.today().isoformat()} with "
              "`cmake --build build/bench --target bench-sawtooth`.", "", END]
    return "\n".join(lines) + "\n"


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("program")
    parser.add_argument("document")
    parser.add_argument("--repeats", type=int, default=31)
    args = parser.parse_args()
    out = subprocess.run([args.program, f"--repeats={args.repeats}"], check=True,
                         stdout=subprocess.PIPE, text=True).stdout
    result = json.loads(out)
    text = section(result, args.repeats)
    write_section(args.document, text, BEGIN, END)
    print(text)


if __name__ == "__main__":
    main()
