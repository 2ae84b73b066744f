"""On a cluster started the way one is deployed: a scheduler and two workers, each a
process of its own started with the `dask scheduler` and `dask worker` commands on
loopback, each worker allowed well under half the raster's size. A client reads a
GeoTIFF lazily in chunks, shades it and writes the grey levels to a GeoTIFF under a
distributed lock. The file must hold the bytes `merva shade` writes for the same GeoTIFF,
and no worker may have been restarted for want of memory."""
import json
import os
import shutil
import subprocess
import sys
import time

import numpy as np
import pytest
import rasterio
import rioxarray
from affine import Affine
from dask.distributed import Client, Lock

import merva.xarray as mx
from support import program, run

ROWS, COLS = 16000, 16000                  # Float32: 977 MiB
CHUNK = 1024
MEMORY_LIMIT = 400 * 2**20                 # per worker; an idle worker holds about 220 MiB
NODATA = -9999.0

pytestmark = pytest.mark.cluster


def make_dem():
    """Hills and ridges, with voids across chunk borders and a row of NaN."""
    dem = np.empty((ROWS, COLS), np.float32)
    x = np.arange(COLS, dtype=np.float32)
    for r0 in range(0, ROWS, 2048):
        y = np.arange(r0, min(ROWS, r0 + 2048), dtype=np.float32)[:, None]
        dem[r0:r0 + len(y)] = (1000.0 + 200.0 * np.cos(y / 450.0) * np.sin(x / 300.0)
                               + 30.0 * np.sin(y / 53.0) + 20.0 * np.sin(x / 37.0))
    for r, c in [(CHUNK - 2, CHUNK - 1), (5 * CHUNK, 3 * CHUNK + 1), (ROWS - 3, 7 * CHUNK)]:
        dem[r:r + 3, c:c + 2] = NODATA
    dem[9 * CHUNK - 1, 100:9000] = np.nan
    return dem


def memory_high_water():
    """This process's peak resident memory in bytes (of its own address space)."""
    with open("/proc/self/status") as status:
        line = next(line for line in status if line.startswith("VmHWM:"))
    return int(line.split()[1]) * 1024


@pytest.fixture
def scratch(tmp_path):
    """tmp_path, emptied afterwards: pytest keeps the last runs' directories, and this
    test's hold over a gigabyte."""
    yield tmp_path
    for path in tmp_path.iterdir():
        path.unlink()


def dask_command(role):
    """The command that starts a scheduler or worker: Debian's `dask scheduler` and `dask
    worker`, or the same module run by this Python where that command is missing."""
    if shutil.which("dask"):
        return ["dask", role]
    return [sys.executable, "-m", f"distributed.cli.dask_{role}"]


def started(scheduler_file):
    """Whether the scheduler has written its address (the file may be half written)."""
    try:
        return "address" in json.loads(scheduler_file.read_text())
    except (OSError, ValueError):
        return False


@pytest.fixture
def cluster(tmp_path_factory):
    """The scheduler's file of a scheduler and two workers started as processes; each
    worker's GDAL block cache set by its environment, as on a cluster of one's own."""
    directory = tmp_path_factory.mktemp("cluster")
    scheduler_file = directory / "scheduler.json"
    # The workers import this module to run memory_high_water; they find it as they find
    # merva, on their PYTHONPATH.
    path = os.pathsep.join(filter(None, [os.environ.get("PYTHONPATH"), os.path.dirname(__file__)]))
    env = {**os.environ, "GDAL_CACHEMAX": "32", "PYTHONPATH": path}
    common = ["--scheduler-file", str(scheduler_file), "--no-dashboard"]
    processes = [subprocess.Popen(dask_command("scheduler") + common + ["--host", "127.0.0.1",
                                                                         "--port", "0"],
                                  env=env, cwd=directory, stderr=subprocess.DEVNULL)]
    try:
        for k in range(2):
            processes.append(subprocess.Popen(
                dask_command("worker") + common + [
                    "--host", "127.0.0.1", "--nthreads", "1", "--name", f"worker-{k}",
                    "--memory-limit", str(MEMORY_LIMIT), "--local-directory", str(directory)],
                env=env, cwd=directory, stderr=subprocess.DEVNULL))
        deadline = time.monotonic() + 60
        while not started(scheduler_file):
            assert time.monotonic() < deadline, "the scheduler did not start"
            time.sleep(0.2)
        yield scheduler_file
    finally:
        for process in reversed(processes):
            process.terminate()
        for process in processes:
            try:
                process.wait(30)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()


def test_two_workers_shade_a_geotiff_as_merva_shade_does(scratch, cluster):
    source = scratch / "dem.tif"
    with rasterio.open(source, "w", driver="GTiff", width=COLS, height=ROWS, count=1,
                       dtype="float32", crs="EPSG:32633", nodata=NODATA, tiled=True,
                       blockxsize=512, blockysize=512,
                       transform=Affine(30.0, 0.0, 500000.0, 0.0, -30.0, 4000000.0)) as out:
        out.write(make_dem(), 1)
    run([program("MERVA_BIN"), "-q", "shade", "dem.tif", "-o", "expected.tif"], scratch)

    # An idle worker's 220 MiB lie above dask's spill threshold (60%), so the workers log
    # warnings about unmanaged memory, and spill and pause as they are meant to.
    with Client(scheduler_file=str(cluster)) as client:
        client.wait_for_workers(2, timeout=60)
        workers = sorted(client.scheduler_info()["workers"])
        started = time.perf_counter()
        raster = rioxarray.open_rasterio(source, chunks={"y": CHUNK, "x": CHUNK})
        mx.shade(raster).rio.to_raster(scratch / "relief.tif", tiled=True,
                                       lock=Lock("relief.tif", client=client))
        seconds = time.perf_counter() - started
        peaks = client.run(memory_high_water)
        assert sorted(client.scheduler_info()["workers"]) == workers, "a worker was restarted"

    print(f"\n{len(workers)} workers, {MEMORY_LIMIT / 2**20:.0f} MiB each, raster "
          f"{ROWS * COLS * 4 / 2**20:.0f} MiB: {seconds:.1f} s, peak memory "
          + ", ".join(f"{p / 2**20:.0f} MiB" for p in peaks.values()))
    assert all(peak < MEMORY_LIMIT for peak in peaks.values())
    with rasterio.open(scratch / "relief.tif") as relief, \
            rasterio.open(scratch / "expected.tif") as expected:
        assert relief.nodata == 0 and relief.dtypes == ("uint8",)
        assert relief.transform == expected.transform and relief.crs == expected.crs
        assert relief.read(1).tobytes() == expected.read(1).tobytes()
