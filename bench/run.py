#!/usr/bin/env python3
"""Runs the benchmarks several times, each in a process of its own, and
keeps everything that the report states in one JSON record.

    run.py BENCH_MAPS BENCH_GROWTH OUT.json [--runs=N] [--sizes=LIST]
           [--min-time=SECONDS] [--growth-keys=N]

bench_maps runs N times, each time with the maps in another shuffled order
(--order-seed); bench_growth runs N times for each of its maps, the maps
taken in a shuffled order in each round. The record holds the machine, the
settings, every run's Google Benchmark output and every growth result.
"""
import argparse
import datetime
import json
import os
import platform
import random
import subprocess
import sys
import tempfile


def machine():
    """What the report says about the machine, read off it now."""
    cpu = "unknown"
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    cpu = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    memory_kib = None
    try:
        with open("/proc/meminfo") as f:
            for line in f:
                if line.startswith("MemTotal:"):
                    memory_kib = int(line.split()[1])
    except OSError:
        pass
    system = platform.system()
    try:
        with open("/etc/os-release") as f:
            for line in f:
                if line.startswith("PRETTY_NAME="):
                    system = line.split("=", 1)[1].strip().strip('"')
    except OSError:
        pass
    return {
        "cpu": cpu,
        "logical_cpus": os.cpu_count(),
        "usable_cpus": len(os.sched_getaffinity(0)),
        "memory_kib": memory_kib,
        "system": system,
        "kernel": platform.release(),
        "date": datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC"),
    }


def run_maps(program, seed, sizes, min_time):
    with tempfile.NamedTemporaryFile(suffix=".json") as out:
        command = [program, f"--order-seed={seed}", f"--sizes={sizes}",
                   f"--benchmark_min_time={min_time}", f"--benchmark_out={out.name}",
                   "--benchmark_out_format=json"]
        subprocess.run(command, check=True, stdout=subprocess.DEVNULL)
        with open(out.name) as f:
            return json.load(f)


def run_growth(program, map_name, keys):
    result = subprocess.run([program, f"--map={map_name}", f"--keys={keys}"], check=True,
                            stdout=subprocess.PIPE, text=True)
    return json.loads(result.stdout)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("bench_maps")
    parser.add_argument("bench_growth")
    parser.add_argument("out")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--sizes", default="1000,10000,100000,1000000")
    parser.add_argument("--min-time", default="0.1")
    parser.add_argument("--growth-keys", type=int, default=10_000_000)
    args = parser.parse_args()
    if args.runs < 1 or args.growth_keys < 2:
        parser.error("--runs needs 1 or more, --growth-keys 2 or more")

    record = {"machine": machine(),
              "settings": {"runs": args.runs, "sizes": args.sizes, "min_time": args.min_time,
                           "growth_keys": args.growth_keys},
              "runs": [], "growth": []}
    growth_maps = subprocess.run([args.bench_growth, "--list"], check=True, stdout=subprocess.PIPE,
                                 text=True).stdout.split()
    shuffle = random.Random(0)
    for run in range(1, args.runs + 1):
        print(f"run.py: bench_maps, run {run} of {args.runs}", file=sys.stderr, flush=True)
        record["runs"].append(run_maps(args.bench_maps, run, args.sizes, args.min_time))
        maps = growth_maps[:]
        shuffle.shuffle(maps)
        for map_name in maps:
            print(f"run.py: bench_growth {map_name}, run {run} of {args.runs}", file=sys.stderr,
                  flush=True)
            result = run_growth(args.bench_growth, map_name, args.growth_keys)
            result["run"] = run
            record["growth"].append(result)
    os.makedirs(os.path.dirname(os.path.abspath(args.out)), exist_ok=True)
    with open(args.out, "w") as f:
        json.dump(record, f, indent=1)
    print(f"run.py: wrote {args.out}", file=sys.stderr)


if __name__ == "__main__":
    main()
