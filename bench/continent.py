#!/usr/bin/python3
"""A mosaic of 1-degree tiles as the public DEMs come (3600 x 3600 Float32 GeoTIFFs in
degrees, DEFLATE with the floating-point predictor, 256 x 256 internal tiles, and a VRT
over them), shaded by `merva shade` and by merva.files.write_tiles on 1, 2, 4 and 8
worker processes of one thread each.

    PYTHONPATH=build/python /usr/bin/python3 bench/continent.py [-d DIR] [--tiles ROWSxCOLUMNS]
        [-w 1,2,4,8] [--merva build/merva/merva] [--check K]

The tiles are made once under DIR (default /tmp/merva-continent; made only where the
disk has room for them) and reused. Prints how many tiles and cells, merva shade's time
on the VRT, then for each count of workers the time, cells/s per worker, the speed-up on
one worker and the peak resident memory of a worker, and the total time of the run. K
tiles (default 4, corners and a middle one first) are checked: the dask path's tile and
merva shade's relief of the mosaic, cut to the tile, must both equal merva shade of the
tile with its neighbours (a VRT of up to 3 x 3 tiles), cut to the tile. Every relief is
lit with degrees along a row at the mosaic's middle latitude (--latitude), so that a
tile and the mosaic share their spacings. Exit status 0 when every checked tile is
identical, 1 when one differs. The machine may be shared: the load average is printed.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import time
from concurrent.futures import ProcessPoolExecutor

import numpy as np
import rasterio
from affine import Affine
from dask.distributed import Client, LocalCluster
from rasterio.windows import Window

import merva.files as mf

SIZE = 3600
WEST, NORTH = 5, 55  # the mosaic's north-west corner, in degrees


def tile_name(row, column):
    lat, lon = NORTH - row - 1, WEST + column
    return f"N{lat:02d}E{lon:03d}.tif"


def elevations(row, column):
    """A tile's Float32 terrain: hills continuous from tile to tile (a function of the
    mosaic's cell), with noise of varying strength, from the tile's place alone."""
    y, x = np.mgrid[0:SIZE, 0:SIZE].astype(np.float64)
    y += row * SIZE
    x += column * SIZE
    hills = 800 * np.sin(x / 900) * np.cos(y / 700) + 300 * np.sin((x + 2 * y) / 97)
    cell = (y * 1e5 + x).astype(np.uint64)
    noise = ((cell * np.uint64(0x9E3779B97F4A7C15)) >> np.uint64(40)).astype(np.float64)
    return (1200 + hills + (noise / 2 ** 24 - 0.5) * 8).astype(np.float32)


def make_tile(directory, row, column):
    path = os.path.join(directory, tile_name(row, column))
    if os.path.exists(path):
        return path
    transform = Affine(1 / SIZE, 0, WEST + column, 0, -1 / SIZE, NORTH - row)
    with rasterio.open(path + ".part", "w", driver="GTiff", width=SIZE, height=SIZE, count=1,
                       dtype="float32", crs="EPSG:4326", transform=transform, tiled=True,
                       blockxsize=256, blockysize=256, compress="DEFLATE", predictor=3) as out:
        out.write(elevations(row, column), 1)
    os.rename(path + ".part", path)
    return path


def make_mosaic(directory, rows, columns):
    """The tiles (made where missing, on all cores) and mosaic.vrt over them."""
    os.makedirs(directory, exist_ok=True)
    need = rows * columns * SIZE * SIZE * 4 * 0.8  # DEFLATE keeps about 3/4 of Float32 noise
    free = shutil.disk_usage(directory).free
    if free < 2 * need:
        sys.exit(f"{directory}: {free / 2**30:.1f} GiB free, the tiles need about "
                 f"{need / 2**30:.1f}: give fewer --tiles")
    with ProcessPoolExecutor(min(8, os.cpu_count())) as pool:
        jobs = [pool.submit(make_tile, directory, r, c) for r in range(rows) for c in range(columns)]
        paths = [job.result() for job in jobs]
    vrt = os.path.join(directory, f"mosaic-{rows}x{columns}.vrt")
    subprocess.run(["gdalbuildvrt", "-q", vrt, *paths], check=True)
    return vrt


def peak_rss():
    with open("/proc/self/status") as status:
        return int(next(l for l in status if l.startswith("VmHWM:")).split()[1]) / 1024


def run_merva(merva, source, output, latitude, jobs):
    start = time.perf_counter()
    subprocess.run([merva, "-q", "shade", "-j", str(jobs), "--latitude", repr(latitude), source,
                    "-o", output, "-co", "TILED=YES", "-co", "COMPRESS=DEFLATE"], check=True)
    return time.perf_counter() - start


def run_dask(workers, vrt, output, latitude):
    """(seconds, peak MiB of a worker) of write_tiles on a fresh cluster."""
    with LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                      env={"GDAL_CACHEMAX": "64"}, dashboard_address=None,
                      memory_limit=0) as cluster, Client(cluster) as client:
        client.run(lambda: __import__("merva.files"))
        start = time.perf_counter()
        mf.write_tiles(vrt, output, chunks=SIZE, latitude=latitude)
        seconds = time.perf_counter() - start
        return seconds, max(client.run(peak_rss).values())


def neighbours_relief(args, scratch, row, column, latitude):
    """merva shade of the tile at (row, column) with its neighbours, cut to the tile."""
    rows = range(max(row - 1, 0), min(row + 2, args.rows))
    columns = range(max(column - 1, 0), min(column + 2, args.columns))
    vrt = os.path.join(scratch, f"near-{row}-{column}.vrt")
    subprocess.run(["gdalbuildvrt", "-q", vrt,
                    *[os.path.join(args.dir, tile_name(r, c)) for r in rows for c in columns]],
                   check=True)
    out = os.path.join(scratch, f"near-{row}-{column}.tif")
    run_merva(args.merva, vrt, out, latitude, 4)
    with rasterio.open(out) as relief:
        return relief.read(1, window=Window((column - columns[0]) * SIZE,
                                            (row - rows[0]) * SIZE, SIZE, SIZE))


def sample(rows, columns, k):
    """Corners, the middle, then the rest in order, k in all."""
    first = [(0, 0), (rows - 1, columns - 1), (rows // 2, columns // 2), (0, columns - 1),
             (rows - 1, 0)]
    rest = [(r, c) for r in range(rows) for c in range(columns)]
    chosen = []
    for place in first + rest:
        if place not in chosen:
            chosen.append(place)
    return chosen[:k]


def main():
    began = time.perf_counter()
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("-d", "--dir", default="/tmp/merva-continent")
    parser.add_argument("--tiles", default="8x8")
    parser.add_argument("-w", "--workers", default="1,2,4,8")
    parser.add_argument("--merva", default="build/merva/merva")
    parser.add_argument("--check", type=int, default=4)
    args = parser.parse_args()
    args.rows, args.columns = (int(n) for n in args.tiles.split("x"))
    vrt = make_mosaic(args.dir, args.rows, args.columns)
    cells = args.rows * args.columns * SIZE * SIZE
    latitude = NORTH - args.rows / 2
    counts = [int(w) for w in args.workers.split(",") if int(w) <= os.cpu_count()]
    print(f"{args.rows * args.columns} tiles of {SIZE} x {SIZE} ({cells / 1e9:.2f} G cells) in "
          f"{args.dir}; {os.cpu_count()} cores, load {os.getloadavg()[0]:.1f} (a shared machine)",
          flush=True)
    scratch = os.path.join(args.dir, "runs")
    shutil.rmtree(scratch, ignore_errors=True)
    os.makedirs(scratch)
    jobs = min(8, os.cpu_count())
    mosaic = os.path.join(scratch, "merva.tif")
    seconds = run_merva(args.merva, vrt, mosaic, latitude, jobs)
    print(f"merva shade -j {jobs}: {seconds:.1f} s, {cells / seconds / 1e6:.0f} M cells/s "
          f"({cells / seconds / jobs / 1e6:.0f} M per thread)", flush=True)
    one = None
    for workers in counts:
        out = os.path.join(scratch, f"dask-{workers}")
        seconds, peak = run_dask(workers, vrt, out, latitude)
        rate = cells / seconds
        one = one or rate
        print(f"dask, {workers} worker(s): {seconds:.1f} s, {rate / workers / 1e6:.0f} M cells/s "
              f"per worker, scaling {rate / one:.2f}x, peak RSS {peak:.0f} MiB per worker",
              flush=True)
        if workers != counts[-1]:
            shutil.rmtree(out)
    status = 0
    with rasterio.open(mosaic) as whole:
        for row, column in sample(args.rows, args.columns, args.check):
            expected = neighbours_relief(args, scratch, row, column, latitude)
            with rasterio.open(os.path.join(out, f"relief_{row}_{column}.tif")) as tile:
                same_dask = np.array_equal(tile.read(1), expected)
            same_merva = np.array_equal(
                whole.read(1, window=Window(column * SIZE, row * SIZE, SIZE, SIZE)), expected)
            status |= not (same_dask and same_merva)
            print(f"tile {tile_name(row, column)}: dask {'identical' if same_dask else 'DIFFERS'}, "
                  f"merva shade of the mosaic {'identical' if same_merva else 'DIFFERS'}")
    shutil.rmtree(scratch)
    print(f"total {time.perf_counter() - began:.0f} s")
    return status


if __name__ == "__main__":
    sys.exit(main())
