"""merva shade, the command, and merva.xarray.shade write the same grey levels, byte for
byte, over the raster's full extent, for either storage orientation, geographic and
projected rasters, voids, a z factor and computed edges."""
import os

import numpy as np
import pytest
import rasterio
import rioxarray
from affine import Affine

import merva.xarray as mx
from support import program, run, terrain, write_raster

NORTH_UP = Affine(25.0, 0.0, 500000.0, 0.0, -30.0, 4000000.0)
SOUTH_UP = Affine(25.0, 0.0, 500000.0, 0.0, 30.0, 3999000.0)
EAST_TO_WEST = Affine(-25.0, 0.0, 501000.0, 0.0, -30.0, 4000000.0)
DEGREES = Affine(1 / 1200, 0.0, -84.5, 0.0, -1 / 1200, 37.0)


def with_voids(values, nodata):
    values = values.copy()
    values[3, 4] = nodata
    values[10, 0] = np.nan if values.dtype.kind == "f" else nodata
    return values


@pytest.mark.parametrize("values, transform, crs, nodata, options", [
    (terrain(31, 23), NORTH_UP, "EPSG:32633", None, []),
    (with_voids(terrain(31, 23), -9999.0), NORTH_UP, "EPSG:32633", -9999.0, []),
    (terrain(31, 23), SOUTH_UP, "EPSG:32633", None, []),
    (terrain(31, 23), EAST_TO_WEST, "EPSG:2227", None, []),
    (terrain(40, 37), DEGREES, "EPSG:4326", None, []),
    (with_voids((terrain(31, 23) / 4).astype(np.int16), -32768), NORTH_UP, None, -32768, []),
    (terrain(31, 23).astype(np.float64) / 3, NORTH_UP, "EPSG:32633", None, ["-z", "2.5"]),
    (with_voids(terrain(31, 23), -9999.0), NORTH_UP, "EPSG:32633", -9999.0, ["-compute_edges"]),
    (with_voids(terrain(31, 23), -9999.0), SOUTH_UP, "EPSG:32633", -9999.0, ["-compute_edges"]),
])
def test_same_bytes_as_merva_shade(tmp_path, values, transform, crs, nodata, options):
    write_raster(tmp_path / "dem.tif", values, transform, crs, nodata)
    run([program("MERVA_BIN"), "-q", "shade", "dem.tif", "-o", "relief.tif", *options], tmp_path)
    z = float(options[1]) if "-z" in options else 1.0
    expected = mx.shade(rioxarray.open_rasterio(tmp_path / "dem.tif"), z=z,
                        edges="-compute_edges" in options)
    with rasterio.open(tmp_path / "relief.tif") as relief:
        assert (relief.width, relief.height) == (values.shape[1], values.shape[0])
        assert relief.transform == transform and relief.nodata == 0
        assert relief.read(1).tobytes() == expected.values.tobytes()
