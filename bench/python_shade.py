#!/usr/bin/python3
"""merva.shade against the same relief written with numpy array operations
(bench/numpy_relief.py), on one thread, on a 10000 x 10000 float32 grid.

    PYTHONPATH=build/python /usr/bin/python3 bench/python_shade.py [-n RUNS] [-p PEER_RUNS] [-s SIZE]
                                                                   [--strip ROWS]

Prints each run, the medians, how many cells the numpy version gets identical and its
largest difference, and the ratio; also merva.shade on two threads, each shading half the
grid (the GIL is released while the core works). Exit status 0 when merva.shade is at
least 20 times as fast as the numpy version, 3 when not, 1 when any cell differs: the
numpy version follows the core's rules exactly, so a difference is a fault in one of them.
"""
import argparse
import os
import statistics
import sys
import threading
import time
import tracemalloc
from pathlib import Path

import numpy as np

import merva

sys.path.insert(0, str(Path(__file__).resolve().parent))
from numpy_relief import numpy_relief  # noqa: E402

TARGET = 20.0
SPACING = 30.0


def strip_of_dem(n, r0, rows):
    """Rows r0 .. r0 + rows - 1 of an n x n grid of hills, ridges and a little noise."""
    x = np.arange(n, dtype=np.float32)[None, :]
    y = np.arange(r0, r0 + rows, dtype=np.float32)[:, None]
    rng = np.random.default_rng(r0)
    return (1000.0 + 300.0 * np.sin(x / 500.0) * np.cos(y / 700.0)
            + 80.0 * np.sin((x + y) / 90.0) + 15.0 * np.sin(x / 13.0) * np.sin(y / 17.0)
            + 3.0 * rng.standard_normal((rows, n), np.float32)).astype(np.float32)


def make_dem(n):
    """The n x n grid, made 1000 rows at a time to bound the temporaries."""
    dem = np.empty((n, n), np.float32)
    for r0 in range(0, n, 1000):
        rows = min(1000, n - r0)
        dem[r0:r0 + rows] = strip_of_dem(n, r0, rows)
    return dem


def memory_figures(n=5000, target=32 * 2**20):
    """merva.shade's peak memory above its input (numpy's allocations, as tracemalloc
    sees them) on an n x n grid of float32 with z = 1, and float64 and int32 with z =
    2.5: the output plus the conversion's blocks. Prints them; returns whether each is
    within `target` bytes of float32's."""
    dem = make_dem(n)
    peaks = {}
    for label, dtype, z in [("float32, z 1", np.float32, 1.0), ("float64, z 2.5", np.float64, 2.5),
                            ("int32, z 2.5", np.int32, 2.5)]:
        grid = dem.astype(dtype)
        tracemalloc.start()
        merva.shade(grid, SPACING, SPACING, z=z)
        peaks[label] = tracemalloc.get_traced_memory()[1]
        tracemalloc.stop()
        del grid
    base = peaks["float32, z 1"]
    figures = ", ".join(f"{label} {peak / 2**20:.1f} MiB ({(peak - base) / 2**20:+.1f})"
                        for label, peak in peaks.items())
    print(f"peak memory above the input, {n} x {n} (output {n * n / 2**20:.1f} MiB): "
          f"{figures} (target: within {target / 2**20:.0f} MiB of float32's)")
    return all(peak - base <= target for peak in peaks.values())


def timed(function):
    start = time.perf_counter()
    result = function()
    return time.perf_counter() - start, result


def on_two_threads(dem):
    """merva.shade of the two halves of the grid (sharing the rows at the cut), at once."""
    half = dem.shape[0] // 2
    parts = [dem[:half + 1], dem[half - 1:]]
    threads = [threading.Thread(target=merva.shade, args=(p, SPACING, SPACING)) for p in parts]
    for t in threads:
        t.start()
    for t in threads:
        t.join()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("-n", type=int, default=5, help="timed runs of merva.shade")
    parser.add_argument("-p", type=int, default=1, help="timed runs of the numpy version")
    parser.add_argument("-s", type=int, default=10000, help="grid size (default 10000)")
    parser.add_argument("--strip", type=int, default=32,
                        help="rows the numpy version works on at a time (default 32, its "
                             "fastest here; the whole grid at once would need over 10 GB)")
    args = parser.parse_args()

    dem = make_dem(args.s)
    print(f"grid {args.s} x {args.s} float32 ({dem.nbytes / 2**20:.0f} MiB), spacing {SPACING} m")
    merva_times, grey = [], None
    for k in range(args.n):
        seconds, grey = timed(lambda: merva.shade(dem, SPACING, SPACING))
        merva_times.append(seconds)
        print(f"merva.shade run {k + 1}: {seconds:.3f} s ({dem.size / seconds / 1e6:.0f} M cells/s, "
              f"load average {os.getloadavg()[0]:.2f})")
    numpy_times, peer = [], None
    for k in range(args.p):
        seconds, peer = timed(lambda: numpy_relief(dem, SPACING, SPACING, args.strip))
        numpy_times.append(seconds)
        print(f"numpy run {k + 1} ({args.strip}-row strips): {seconds:.3f} s "
              f"(load average {os.getloadavg()[0]:.2f})")
    two_runs = []
    for _ in range(args.n):
        cpu = time.process_time()
        seconds = timed(lambda: on_two_threads(dem))[0]
        two_runs.append((seconds, time.process_time() - cpu))
    two_threads, two_cpu = sorted(two_runs)[len(two_runs) // 2]

    same = int(np.count_nonzero(grey == peer))
    largest = int(np.abs(grey.astype(np.int16) - peer.astype(np.int16)).max())
    merva_median, numpy_median = statistics.median(merva_times), statistics.median(numpy_times)
    ratio = numpy_median / merva_median
    print(f"identical cells: {same} of {grey.size} ({100.0 * same / grey.size:.4f} %), "
          f"largest difference {largest}")
    print(f"median merva.shade {merva_median:.3f} s, numpy {numpy_median:.3f} s: "
          f"{ratio:.1f} x faster (target >= {TARGET:.0f} x)")
    print(f"median merva.shade on two threads (a half each): {two_threads:.3f} s, "
          f"{merva_median / two_threads:.2f} x one thread, {two_cpu / two_threads:.2f} CPU "
          f"seconds per second (2 when both threads run at once on free cores)")
    if same != grey.size:
        return 1
    return 0 if ratio >= TARGET else 3


if __name__ == "__main__":
    # Last, the memory figure: status 4 when it misses its target and all else is met.
    status = main()
    sys.exit(status or (0 if memory_figures() else 4))
