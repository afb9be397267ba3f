#!/usr/bin/env python3
"""Insertion across one doubling period, libhashmap beside
std::unordered_map: runs bench_sawtooth (eight sizes from 2^17 to 2^18 keys,
each map filled anew, the two in turn, pinned to one CPU), writes its
section into DOCUMENT.md between its markers, and draws the two maps'
nanoseconds per insertion beside DOCUMENT.md as sawtooth.svg.

    sawtooth.py BENCH_SAWTOOTH DOCUMENT.md [--repeats=N]
"""
import argparse
import datetime
import json
import os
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
             "pair. The chart, [sawtooth.svg](sawtooth.svg), draws the same figures.", "",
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


def chart(result):
    """An SVG of each map's nanoseconds per insertion against the keys: the
    median as a point on a line, the lowest to the highest as a bar, and
    libhashmap's doubling as a dashed line."""
    width, height = 640, 360
    left, right, top, bottom = 64, 24, 40, 56
    sizes = result["sizes"]
    keys = [row["keys"] for row in sizes]
    values = [v for row in sizes for v in row["libhashmap"] + row["std"]]
    low_y, high_y = 0.0, max(values) * 1.1
    low_x, high_x = min(keys), max(keys)

    def x_of(k):
        return left + (k - low_x) / (high_x - low_x) * (width - left - right)

    def y_of(v):
        return height - bottom - (v - low_y) / (high_y - low_y) * (height - top - bottom)

    out = [f'<svg xmlns="http://www.w3.org/2000/svg" width="{width}" height="{height}" '
           f'viewBox="0 0 {width} {height}" font-family="sans-serif" font-size="12">',
           f'<rect width="{width}" height="{height}" fill="white"/>',
           f'<text x="{width / 2}" y="20" text-anchor="middle" font-size="14">'
           'Insertion across one doubling period: ns per insertion</text>']
    step = 10 ** int(f"{high_y:e}".split("e")[1])
    step = step if high_y / step >= 4 else step / 2
    tick = 0.0
    while tick <= high_y:
        y = y_of(tick)
        out.append(f'<line x1="{left}" y1="{y:.1f}" x2="{width - right}" y2="{y:.1f}" '
                   'stroke="#ddd"/>')
        out.append(f'<text x="{left - 6}" y="{y + 4:.1f}" text-anchor="end">{tick:g}</text>')
        tick += step
    for k in keys:
        out.append(f'<text x="{x_of(k):.1f}" y="{height - bottom + 16}" '
                   f'text-anchor="middle">{k // 1000}k</text>')
    out.append(f'<text x="{width / 2}" y="{height - 12}" text-anchor="middle">keys in the map '
               '(thousands)</text>')
    doubling = int(LOAD_FACTOR * 2 ** 18)
    if low_x < doubling < high_x:
        x = x_of(doubling)
        out.append(f'<line x1="{x:.1f}" y1="{top}" x2="{x:.1f}" y2="{height - bottom}" '
                   'stroke="#888" stroke-dasharray="4 3"/>')
        out.append(f'<text x="{x + 4:.1f}" y="{top + 12}" fill="#555">libhashmap doubles past '
                   f'{doubling:,} keys</text>')
    for name, colour, offset in (("libhashmap", "#c0392b", -3), ("std", "#2c6fbb", 3)):
        points = []
        for row in sizes:
            x = x_of(row["keys"]) + offset
            median = statistics.median(row[name])
            out.append(f'<line x1="{x:.1f}" y1="{y_of(min(row[name])):.1f}" x2="{x:.1f}" '
                       f'y2="{y_of(max(row[name])):.1f}" stroke="{colour}"/>')
            points.append(f"{x:.1f},{y_of(median):.1f}")
            out.append(f'<circle cx="{x:.1f}" cy="{y_of(median):.1f}" r="3" fill="{colour}"/>')
        out.append(f'<polyline points="{" ".join(points)}" fill="none" stroke="{colour}"/>')
    legend = (("libhashmap", "#c0392b"), ("std::unordered_map", "#2c6fbb"))
    for i, (name, colour) in enumerate(legend):
        y = top + 8 + 16 * i
        out.append(f'<rect x="{left + 10}" y="{y - 8}" width="10" height="10" fill="{colour}"/>')
        out.append(f'<text x="{left + 26}" y="{y + 1}">{name}</text>')
    out.append("</svg>")
    return "\n".join(out) + "\n"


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
    with open(os.path.join(os.path.dirname(os.path.abspath(args.document)), "sawtooth.svg"),
              "w", encoding="utf-8") as svg:
        svg.write(chart(result))
    print(text)


if __name__ == "__main__":
    main()
