"""merva.files: a raster file shaded by chunks read with their border from the file gives
merva shade's bytes on every chunking, written as tiles and a VRT too, with a worker's
memory set by the chunk, not the raster."""
import json
import subprocess
import sys

import numpy as np
import pytest
import rasterio
import rioxarray
from affine import Affine

import merva.files as mf
from support import program, run, terrain, write_raster

NORTH_UP = Affine(25.0, 0.0, 500000.0, 0.0, -30.0, 4000000.0)
DEGREES = Affine(1 / 1200, 0.0, -84.5, 0.0, -1 / 1200, 37.0)


def relief_of(tmp_path, values, transform, crs, nodata=None, options=()):
    """The DEM written to dem.tif, and merva shade's grey levels of it."""
    write_raster(tmp_path / "dem.tif", values, transform, crs, nodata)
    run([program("MERVA_BIN"), "-q", "shade", "dem.tif", "-o", "relief.tif", *options], tmp_path)
    with rasterio.open(tmp_path / "relief.tif") as relief:
        return relief.read(1)


def with_voids(values, nodata):
    values = values.copy()
    values[0, 5], values[8, 8], values[20, 30] = nodata, nodata, np.nan
    return values


@pytest.mark.parametrize("chunks", [(1, 41), (7, 5), (29, 1), (2, 3), (33, 41), (100, 100)])
@pytest.mark.parametrize("values, transform, crs, nodata", [
    (with_voids(terrain(33, 41), -9999.0), NORTH_UP, "EPSG:32633", -9999.0),
    (terrain(33, 41, seed=2), DEGREES, "EPSG:4326", None),
])
def test_every_chunking_gives_merva_shade(tmp_path, chunks, values, transform, crs, nodata):
    expected = relief_of(tmp_path, values, transform, crs, nodata)
    grey = mf.shade(tmp_path / "dem.tif", chunks=chunks)
    assert grey.data.chunks[0][0] == min(chunks[0], 33)
    assert grey.rio.transform() == transform
    np.testing.assert_array_equal(grey.values, expected)


def test_a_dataarray_of_a_file_and_z(tmp_path):
    values = (terrain(30, 26) / 3).astype(np.int16)
    expected = relief_of(tmp_path, values, NORTH_UP, "EPSG:32633", -32768, ["-z", "2.5"])
    opened = rioxarray.open_rasterio(tmp_path / "dem.tif", chunks=(1, 8, 8))
    np.testing.assert_array_equal(mf.shade(opened, chunks=(4, 9), z=2.5).values, expected)


@pytest.mark.parametrize("driver", ["GTiff", "COG"])
def test_tiles_and_vrt_give_merva_shade(tmp_path, driver):
    expected = relief_of(tmp_path, with_voids(terrain(33, 41), -9999.0), NORTH_UP, "EPSG:32633",
                         -9999.0)
    vrt = mf.write_tiles(tmp_path / "dem.tif", tmp_path / "tiles", chunks=(10, 16), driver=driver)
    assert len(list((tmp_path / "tiles").glob("relief_*.tif"))) == 4 * 3
    with rasterio.open(vrt) as relief, rasterio.open(tmp_path / "relief.tif") as command:
        np.testing.assert_array_equal(relief.read(1), expected)
        assert relief.transform == command.transform and relief.crs == command.crs
        assert relief.nodata == 0


PEAK = """
import json, sys, tracemalloc
import dask, dask.array, rioxarray, xarray
import merva.files as mf, merva.xarray
dask.config.set(scheduler="synchronous")
work = mf.write_tiles(sys.argv[1], sys.argv[2], chunks=512, compress=None, compute=False)
tracemalloc.start()  # what a worker holds: the tasks' arrays, not the graph
work.compute()
print(json.dumps(tracemalloc.get_traced_memory()[1]))
"""


def test_memory_is_set_by_the_chunk(tmp_path):
    peaks = []
    for columns in (10, 20):
        path = tmp_path / f"dem{columns}.tif"
        write_raster(path, np.tile(terrain(1024, 512), (1, columns)), NORTH_UP, "EPSG:32633")
        done = subprocess.run([sys.executable, "-c", PEAK, str(path), str(tmp_path / str(columns))],
                              capture_output=True, text=True, check=True)
        peaks.append(json.loads(done.stdout))
    # Two rows of chunks of 512 x 512 cells (1 MiB as Float32) either way: a few chunks.
    assert peaks[1] <= 1.1 * peaks[0], peaks
    assert peaks[1] < 6 * 512 * 512 * 4, peaks
