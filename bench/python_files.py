#!/usr/bin/python3
"""merva.files.write_tiles on a LocalCluster of worker processes with one thread each,
against `merva shade -j 1` on the same Float32 GeoTIFF (in the page cache).

    PYTHONPATH=build/python /usr/bin/python3 bench/python_files.py RASTER [-w 1,2,4,8]
        [--chunk CELLS] [-n RUNS] [--merva build/merva/merva] [--compress DEFLATE|none]

For each count of workers: the median time of writing the relief as tiles plus a VRT,
cells/s per worker, the speed-up on one worker and each worker's peak resident memory;
before them `merva shade -j 1` writing a plain GeoTIFF. The first run checks that the
VRT reads back to merva shade's bytes. Targets: one worker within 0.7x of merva's rate
(rate >= 0.7 x merva's), N workers >= 0.8 N x one worker. Exit status 0 when met, 3
when not, 1 when the VRT differs. The machine may be shared with other work: the load
average is printed.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

import numpy as np
import rasterio
from dask.distributed import Client, LocalCluster

import merva.files as mf


def peak_rss():
    """This worker's peak resident memory in MiB."""
    with open("/proc/self/status") as status:
        return int(next(l for l in status if l.startswith("VmHWM:")).split()[1]) / 1024


def timed_merva(merva, raster, out, runs):
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        subprocess.run([merva, "-q", "shade", "-j", "1", raster, "-o", out], check=True)
        times.append(time.perf_counter() - start)
    return statistics.median(times)


def timed_tiles(workers, args, scratch, expected):
    """(median seconds, peak MiB per worker, identical) on a cluster of `workers`."""
    env = {"GDAL_CACHEMAX": "64"}
    with LocalCluster(n_workers=workers, threads_per_worker=1, processes=True, env=env,
                      dashboard_address=None, memory_limit=0) as cluster, Client(cluster) as client:
        times, identical = [], True
        for run in range(args.runs):
            out = os.path.join(scratch, f"tiles-{workers}-{run}")
            start = time.perf_counter()
            vrt = mf.write_tiles(args.raster, out, chunks=args.chunk, compress=args.compress)
            times.append(time.perf_counter() - start)
            if run == 0 and expected is not None:
                with rasterio.open(vrt) as relief:
                    identical = bool(np.array_equal(relief.read(1), expected))
            shutil.rmtree(out)
        peaks = client.run(peak_rss)
    return statistics.median(times), max(peaks.values()), identical


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("raster")
    parser.add_argument("-w", "--workers", default="1,2,4,8")
    parser.add_argument("--chunk", default="auto", help="cells a side, or auto (the default)")
    parser.add_argument("-n", "--runs", type=int, default=3)
    parser.add_argument("--merva", default="build/merva/merva")
    parser.add_argument("--compress", default="none")
    parser.add_argument("--no-check", action="store_true", help="skip the comparison")
    args = parser.parse_args()
    args.compress = None if args.compress.lower() == "none" else args.compress
    args.chunk = args.chunk if args.chunk == "auto" else int(args.chunk)
    counts = [int(w) for w in args.workers.split(",")]
    with rasterio.open(args.raster) as dem:
        cells = dem.width * dem.height
    print(f"{args.raster}: {cells / 1e6:.0f} M cells, chunks {args.chunk}, tiles compressed "
          f"{args.compress}, {os.cpu_count()} cores, load {os.getloadavg()[0]:.1f} (shared "
          "machine)")
    status = 0
    with tempfile.TemporaryDirectory(dir=os.path.dirname(os.path.abspath(args.raster))) as scratch:
        reference = os.path.join(scratch, "merva.tif")
        merva = timed_merva(args.merva, args.raster, reference, args.runs)
        expected = None
        if not args.no_check:
            with rasterio.open(reference) as relief:
                expected = relief.read(1)
        print(f"merva shade -j 1: {merva:.2f} s, {cells / merva / 1e6:.0f} M cells/s")
        one = None
        for workers in counts:
            seconds, peak, identical = timed_tiles(workers, args, scratch, expected)
            rate = cells / seconds / workers
            one = one or cells / seconds
            scaling = cells / seconds / one
            verdict = []
            if workers == 1 and seconds > merva / 0.7:
                verdict.append("MISSED 0.7x merva")
            if workers > 1 and scaling < 0.8 * workers:
                verdict.append(f"MISSED {0.8 * workers:.1f}x")
            if not identical:
                verdict.append("DIFFERS")
                status = 1
            elif verdict and status == 0:
                status = 3
            print(f"{workers} worker(s): {seconds:.2f} s, {rate / 1e6:.0f} M cells/s per worker "
                  f"({rate * merva / cells:.2f}x merva -j 1), scaling {scaling:.2f}x, peak RSS "
                  f"{peak:.0f} MiB per worker {' '.join(verdict) or 'ok'}", flush=True)
    return status


if __name__ == "__main__":
    sys.exit(main())
