#!/usr/bin/python3
"""merva.shade against the same relief written with numpy array operations
(bench/numpy_relief.py) and as plain loops compiled by numba (bench/numba_relief.py), on
a 6000 x 6000 float32 grid.

    PYTHONPATH=build/python /usr/bin/python3 bench/python_shade.py [-n RUNS] [-p PEER_RUNS] [-s SIZE]
                                                   [--strip ROWS] [--merva build/merva/merva]

Times merva.shade on one thread (threads=1) and on all cores (threads=None: the core's
strips on every core, the GIL released), the numpy version on one thread, the numba
version on one thread and with `prange` on numba's threads (all cores), and `merva shade
-j N` (N the cores) on the same grid as a plain GeoTIFF. Prints each run with the load
average and the CPU time the process got, the medians, how many cells each peer gets
identical and its largest difference, the ratio of the one-thread CPU times, and the
ratios of the wall times: numpy / merva.shade (target >= 20), numba on one thread /
merva.shade (target >= 8), numba's prange / merva.shade on all cores (target >= 4), and
merva.shade on all cores / merva shade -j N, reading and writing its files included
(target <= 1.2).
Exit status 0 when every target is met, 3 when one is missed, 1 when any cell differs:
the peers follow the core's rules exactly, so a difference is a fault in one of them.
Last, merva.shade's peak memory above its input on 5000 x 5000 float32, and float64 and
int32 with z: status 4 when another type's exceeds float32's by over 32 MiB.
Needs numba (Debian's python3-numba).
"""
import argparse
import os
import statistics
import sys
import tempfile
import time
import tracemalloc
from pathlib import Path

import numpy as np

import merva

sys.path.insert(0, str(Path(__file__).resolve().parent))
from numpy_relief import numpy_relief  # noqa: E402
from numba_relief import numba_relief  # noqa: E402

NUMPY_TARGET, NUMBA_TARGET, PRANGE_TARGET, COMMAND_TARGET = 20.0, 8.0, 4.0, 1.2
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


def command_runs(command, dem, runs, tmp):
    """The median wall time of `merva shade -j N` (N the cores) on `dem` as a plain
    GeoTIFF, or None without the command."""
    import subprocess
    import rasterio
    from rasterio.transform import Affine
    if not command or not os.path.exists(command):
        print("merva shade: not timed (give --merva PATH)")
        return None
    path, out = os.path.join(tmp, "dem.tif"), os.path.join(tmp, "relief.tif")
    with rasterio.open(path, "w", driver="GTiff", width=dem.shape[1], height=dem.shape[0],
                       count=1, dtype="float32", crs="EPSG:32616",
                       transform=Affine(SPACING, 0, 500000, 0, -SPACING, 5000000)) as raster:
        raster.write(dem, 1)
    jobs = str(os.cpu_count() or 1)
    return timed_runs(f"merva shade -j {jobs}", runs, lambda: subprocess.run(
        [command, "-q", "shade", "-j", jobs, path, "-o", out], check=True))[0]


CPU_MEDIANS = {}


def timed_runs(label, runs, function):
    """Times `runs` calls of function; prints each with the CPU time the process got.
    Returns the median wall time and the last result; keeps the median CPU time in
    CPU_MEDIANS[label]."""
    times, cpu_times, result = [], [], None
    for k in range(runs):
        cpu = time.process_time()
        seconds, result = timed(function)
        cpu_times.append(time.process_time() - cpu)
        times.append(seconds)
        print(f"{label} run {k + 1}: {seconds:.3f} s, CPU {cpu_times[-1]:.3f} s "
              f"(load average {os.getloadavg()[0]:.2f})")
    CPU_MEDIANS[label] = statistics.median(cpu_times)
    return statistics.median(times), result


def compare(name, peer, grey):
    """Prints how many cells `peer` gets identical to merva.shade's; True when all."""
    same = int(np.count_nonzero(grey == peer))
    largest = int(np.abs(grey.astype(np.int16) - peer.astype(np.int16)).max())
    print(f"{name}: identical cells {same} of {grey.size} ({100.0 * same / grey.size:.4f} %), "
          f"largest difference {largest}")
    return same == grey.size


def ratio_line(what, peer, merva_time, target):
    """Prints the ratio of two medians against its target; True when met."""
    ratio = peer / merva_time
    print(f"{what}: {peer:.3f} s / {merva_time:.3f} s = {ratio:.1f} x (target >= {target:.0f} x)")
    return ratio >= target


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("-n", type=int, default=5, help="timed runs of merva.shade and of numba")
    parser.add_argument("-p", type=int, default=1,
                        help="timed runs of the numpy version (0: not run)")
    parser.add_argument("-s", type=int, default=6000, help="grid size (default 6000)")
    parser.add_argument("--merva", default=str(Path(__file__).resolve().parents[1] / "build" /
                                               "merva" / "merva"),
                        help="the merva command to time (default build/merva/merva)")
    parser.add_argument("--strip", type=int, default=32,
                        help="rows the numpy version works on at a time (default 32, its "
                             "fastest here; the whole grid at once would need over 10 GB)")
    args = parser.parse_args()

    import numba
    dem = make_dem(args.s)
    print(f"grid {args.s} x {args.s} float32 ({dem.nbytes / 2**20:.0f} MiB), spacing {SPACING} m, "
          f"numba {numba.__version__} with {numba.get_num_threads()} threads for prange")
    merva_median, grey = timed_runs("merva.shade", args.n,
                                    lambda: merva.shade(dem, SPACING, SPACING, threads=1))
    print(f"  ({dem.size / merva_median / 1e6:.0f} M cells/s)")
    all_median, all_grey = timed_runs("merva.shade, all cores", args.n,
                                      lambda: merva.shade(dem, SPACING, SPACING))
    all_cpu = CPU_MEDIANS["merva.shade, all cores"]
    print(f"  ({dem.size / all_median / 1e6:.0f} M cells/s)")
    with tempfile.TemporaryDirectory() as tmp:
        command_median = command_runs(args.merva, dem, args.n, tmp)

    corner = np.ascontiguousarray(dem[:64, :64])  # compiled for C-ordered arrays, before timing
    numba_relief(corner, SPACING, SPACING)
    numba_relief(corner, SPACING, SPACING, parallel=True)
    numba_median, numba_grey = timed_runs("numba, one thread", args.n,
                                          lambda: numba_relief(dem, SPACING, SPACING))
    prange_median, prange_grey = timed_runs(
        "numba, prange", args.n, lambda: numba_relief(dem, SPACING, SPACING, parallel=True))
    numpy_median, numpy_grey = None, None
    if args.p > 0:
        numpy_median, numpy_grey = timed_runs(
            f"numpy ({args.strip}-row strips)", args.p,
            lambda: numpy_relief(dem, SPACING, SPACING, args.strip))

    identical = compare("merva.shade, all cores", all_grey, grey)
    identical &= compare("numba, one thread", numba_grey, grey)
    identical &= compare("numba, prange", prange_grey, grey)
    if numpy_grey is not None:
        identical &= compare("numpy", numpy_grey, grey)
    print(f"median merva.shade {merva_median:.3f} s; on all {os.cpu_count()} cores "
          f"{all_median:.3f} s, {merva_median / all_median:.2f} x one thread, "
          f"{all_cpu / all_median:.2f} CPU seconds per second")
    cpu_ratio = CPU_MEDIANS["numba, one thread"] / CPU_MEDIANS["merva.shade"]
    print(f"CPU time on one thread, numba / merva.shade: {CPU_MEDIANS['numba, one thread']:.3f} s / "
          f"{CPU_MEDIANS['merva.shade']:.3f} s = {cpu_ratio:.1f} x (what the machine's other work "
          "does not change)")
    met = ratio_line("numba one thread / merva.shade", numba_median, merva_median, NUMBA_TARGET)
    met &= ratio_line(f"numba prange ({numba.get_num_threads()} threads) / merva.shade on all "
                      "cores", prange_median, all_median, PRANGE_TARGET)
    if command_median is not None:
        ratio = all_median / command_median
        print(f"merva.shade on all cores / merva shade -j {os.cpu_count()}: {all_median:.3f} s / "
              f"{command_median:.3f} s = {ratio:.2f} x (target <= {COMMAND_TARGET})")
        met &= ratio <= COMMAND_TARGET
    if numpy_median is not None:
        met &= ratio_line("numpy / merva.shade", numpy_median, merva_median, NUMPY_TARGET)
    if not identical:
        return 1
    return 0 if met else 3


if __name__ == "__main__":
    # Last, the memory figure: status 4 when it misses its target and all else is met.
    status = main()
    sys.exit(status or (0 if memory_figures() else 4))
