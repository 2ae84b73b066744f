"""On a real cluster: two worker processes, each allowed well under half the raster's size,
read a GeoTIFF lazily in chunks, shade it and write the grey levels to a GeoTIFF under a
distributed lock. The file must hold the grey levels of the whole array, shaded at once,
and no worker may have been restarted for want of memory."""
import time

import numpy as np
import pytest
import rasterio
import rioxarray
from affine import Affine
from dask.distributed import Client, LocalCluster, Lock

import merva
import merva.xarray as mx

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


def test_two_workers_shade_a_geotiff_larger_than_their_memory(scratch):
    dem = make_dem()
    source = scratch / "dem.tif"
    with rasterio.open(source, "w", driver="GTiff", width=COLS, height=ROWS, count=1,
                       dtype="float32", crs="EPSG:32633", nodata=NODATA, tiled=True,
                       blockxsize=512, blockysize=512,
                       transform=Affine(30.0, 0.0, 500000.0, 0.0, -30.0, 4000000.0)) as out:
        out.write(dem, 1)
    expected = merva.shade(dem, 30.0, 30.0, nodata=NODATA)
    del dem

    # GDAL's block cache would otherwise grow to 5% of the machine's memory per worker.
    # An idle worker's 220 MiB lie above dask's spill threshold (60%), so the workers log
    # warnings about unmanaged memory, and spill and pause as they are meant to.
    with LocalCluster(n_workers=2, threads_per_worker=1, processes=True, host="127.0.0.1",
                      memory_limit=MEMORY_LIMIT, dashboard_address=None,
                      env={"GDAL_CACHEMAX": "32"}) as cluster, Client(cluster) as client:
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
    with rasterio.open(scratch / "relief.tif") as relief:
        assert relief.nodata == 0 and relief.dtypes == ("uint8",)
        np.testing.assert_array_equal(relief.read(1), expected)
