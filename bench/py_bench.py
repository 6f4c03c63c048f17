#!/usr/bin/env python3
"""Times the Python SDK road and compares it with the same runs driven from C++.

Python side: quick_run("t") (solo preset, 4 turns) calls per second, and the
time of one quick_run("t", turns=255). C++ side: the program py_runs_bench
(bench/py_runs_bench.cpp, built with -DZEVRA_BUILD_BENCH=ON), which runs
block_on_harness_session with a MockAgent "py-agent" the same way.

Usage: python3 bench/py_bench.py [--cpp PATH] [--seconds S] [--one-core]
"""

import argparse
import json
import os
import statistics
import subprocess
import sys
import time

import _zevra_sdk as z

HERE = os.path.dirname(os.path.abspath(__file__))
DEFAULT_CPP = os.path.join(HERE, "..", "build", "py", "bench", "py_runs_bench")


def time_calls(fn, seconds):
    """Runs fn repeatedly for about `seconds`; gives per-call seconds of each batch."""
    fn()  # warm up
    samples = []
    end = time.perf_counter() + seconds
    while time.perf_counter() < end:
        n = 0
        start = time.perf_counter()
        while n < 50 or time.perf_counter() - start < 0.1:
            fn()
            n += 1
        samples.append((time.perf_counter() - start) / n)
    return samples


def python_figures(seconds):
    quick = time_calls(lambda: z.quick_run("t"), seconds)
    long_runs = []
    z.quick_run("t", turns=255)
    end = time.perf_counter() + seconds
    while time.perf_counter() < end or len(long_runs) < 5:
        start = time.perf_counter()
        z.quick_run("t", turns=255)
        long_runs.append(time.perf_counter() - start)
    return statistics.median(quick), statistics.median(long_runs)


def cpp_figures(path, seconds, one_core):
    cmd = [path, "--benchmark_format=json", f"--benchmark_min_time={seconds}", "--benchmark_repetitions=3",
           "--benchmark_report_aggregates_only=true"]
    if one_core:
        cmd = ["taskset", "-c", "0"] + cmd
    out = subprocess.run(cmd, check=True, capture_output=True, text=True).stdout
    times = {}
    for b in json.loads(out)["benchmarks"]:
        if b.get("aggregate_name") != "median":
            continue
        scale = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}[b["time_unit"]]
        times[b["run_name"].split("/")[0]] = b["real_time"] * scale
    return times["BM_HarnessSession4Turns"], times["BM_HarnessSession255Turns"]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--cpp", default=DEFAULT_CPP, help="path of the py_runs_bench program")
    ap.add_argument("--seconds", type=float, default=3.0)
    ap.add_argument("--one-core", action="store_true", help="pin both sides to CPU 0")
    args = ap.parse_args()

    if args.one_core:
        os.sched_setaffinity(0, {0})
    py4, py255 = python_figures(args.seconds)
    print(f"python  quick_run('t')            {1 / py4:10.0f} calls/s  ({py4 * 1e6:8.1f} us/call)")
    print(f"python  quick_run('t', turns=255) {py255 * 1e3:10.2f} ms")

    if not os.path.exists(args.cpp):
        print(f"(C++ side not run: {args.cpp} not found; build with -DZEVRA_BUILD_BENCH=ON)")
        return 0
    c4, c255 = cpp_figures(args.cpp, args.seconds, args.one_core)
    print(f"c++     session, 4 turns          {1 / c4:10.0f} calls/s  ({c4 * 1e6:8.1f} us/call)")
    print(f"c++     session, 255 turns        {c255 * 1e3:10.2f} ms")
    print(f"python overhead: 4 turns {100 * (py4 / c4 - 1):+.1f}%, 255 turns {100 * (py255 / c255 - 1):+.1f}%")
    return 0


if __name__ == "__main__":
    sys.exit(main())
