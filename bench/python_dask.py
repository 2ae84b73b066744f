#!/usr/bin/python3
"""merva.xarray.shade with dask on a 20000 x 20000 Float32 GeoTIFF read lazily in chunks:
one worker process against two, each with one thread and a memory limit well below the
raster's size.

    PYTHONPATH=build/python /usr/bin/python3 bench/python_dask.py [-n RUNS] [-s SIZE] [-d DIR]
                                          [--chunk CELLS] [--memory-limit BYTES]

Each timed run opens the GeoTIFF with rioxarray.open_rasterio(chunks=...), shades it and
writes the grey levels with rio.to_raster under a distributed Lock, on a LocalCluster
started beforehand. Prints each run, the medians, the speed-up of two workers, each
worker's peak resident memory against its limit, whether every output equals
merva.shade of the whole array, and, as a measure of the cores free at the time, the
CPU seconds per second that two threads of merva.shade got on the raster just before.
Exit status 0 when two workers are at least 1.6 times as fast as one and stay under
their limit, 3 when not, 1 when an output differs.
"""
import argparse
import os
import statistics
import sys
import tempfile
import time
from pathlib import Path

import numpy as np
import rasterio
import rioxarray
from affine import Affine
from dask.distributed import Client, LocalCluster, Lock
from rasterio.windows import Window

import merva
import merva.xarray as mx

sys.path.insert(0, str(Path(__file__).resolve().parent))
from python_shade import on_two_threads, strip_of_dem  # noqa: E402

TARGET = 1.6
SPACING = 30.0


def write_dem(path, n):
    """The benchmark's terrain as a tiled Float32 GeoTIFF, 1000 rows at a time."""
    with rasterio.open(path, "w", driver="GTiff", width=n, height=n, count=1, dtype="float32",
                       crs="EPSG:32633", tiled=True, blockxsize=512, blockysize=512,
                       transform=Affine(SPACING, 0, 500000, 0, -SPACING, 4000000)) as out:
        for r0 in range(0, n, 2000):
            rows = min(2000, n - r0)
            out.write(strip_of_dem(n, r0, rows), 1, window=Window(0, r0, n, rows))


def memory_high_water():
    """This process's peak resident memory in bytes (of its own address space)."""
    with open("/proc/self/status") as status:
        return int(next(l for l in status if l.startswith("VmHWM:")).split()[1]) * 1024


def run_on(workers, args, source, output, expected):
    """Timed runs on a cluster of `workers` processes: (times, peaks, identical, restarted)."""
    times, identical = [], True
    with LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                      host="127.0.0.1", memory_limit=args.memory_limit, dashboard_address=None,
                      env={"GDAL_CACHEMAX": "64"}) as cluster, Client(cluster) as client:
        addresses = sorted(client.scheduler_info()["workers"])
        for k in range(args.n):
            output.unlink(missing_ok=True)
            os.sync()
            start = time.perf_counter()
            raster = rioxarray.open_rasterio(source, chunks={"y": args.chunk, "x": args.chunk})
            mx.shade(raster).rio.to_raster(output, tiled=True, lock=Lock("out", client=client))
            times.append(time.perf_counter() - start)
            print(f"{workers} worker(s), run {k + 1}: {times[-1]:.2f} s "
                  f"(load average {os.getloadavg()[0]:.2f})", flush=True)
            with rasterio.open(output) as relief:
                identical &= bool(np.array_equal(relief.read(1), expected))
        peaks = list(client.run(memory_high_water).values())
        restarted = sorted(client.scheduler_info()["workers"]) != addresses
    return times, peaks, identical, restarted


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("-n", type=int, default=3, help="timed runs per cluster (default 3)")
    parser.add_argument("-s", type=int, default=20000, help="raster size (default 20000)")
    parser.add_argument("-d", type=Path, help="keep the GeoTIFF in this directory and reuse it")
    parser.add_argument("--chunk", type=int, default=2048, help="chunk size in cells (2048)")
    parser.add_argument("--memory-limit", type=int, default=2**30,
                        help="bytes per worker (default 1 GiB)")
    args = parser.parse_args()

    scratch = tempfile.TemporaryDirectory(prefix="merva-dask-bench-")
    directory = args.d / f"python-dask-{args.s}" if args.d else Path(scratch.name)
    directory.mkdir(parents=True, exist_ok=True)
    source, output = directory / "dem.tif", Path(scratch.name) / "relief.tif"
    if not source.exists():
        write_dem(source, args.s)
    with rasterio.open(source) as dem:
        values = dem.read(1)
    expected = merva.shade(values, SPACING, SPACING)
    cpu, start = time.process_time(), time.perf_counter()
    on_two_threads(values)
    cores = (time.process_time() - cpu) / (time.perf_counter() - start)
    del values
    size = args.s * args.s * 4
    print(f"raster {args.s} x {args.s} Float32 ({size / 2**20:.0f} MiB), chunks {args.chunk} x "
          f"{args.chunk}, memory limit {args.memory_limit / 2**20:.0f} MiB per worker")

    results = {w: run_on(w, args, source, output, expected) for w in (1, 2)}
    medians = {w: statistics.median(r[0]) for w, r in results.items()}
    speedup = medians[1] / medians[2]
    for w, (times, peaks, identical, restarted) in results.items():
        print(f"{w} worker(s): median {medians[w]:.2f} s (fastest {min(times):.2f} s), "
              "peak memory per worker "
              + ", ".join(f"{p / 2**20:.0f} MiB" for p in peaks)
              + f" (limit {args.memory_limit / 2**20:.0f} MiB)"
              + (", a worker was restarted" if restarted else "")
              + f", result {'identical' if identical else 'DIFFERENT'}")
    print(f"two workers {speedup:.2f} x as fast as one (target >= {TARGET}); two threads of "
          f"merva.shade got {cores:.2f} cores before the runs")
    if not all(r[2] for r in results.values()):
        return 1
    under_limit = all(p < args.memory_limit and not r[3] for r in results.values() for p in r[1])
    return 0 if speedup >= TARGET and under_limit else 3


if __name__ == "__main__":
    sys.exit(main())
