"""merva.drape: the cell that holds a grid position, the grid's edges, voids, the
elevations as stored, and the same elevations as segdrape on the sample."""
import math

import dask.array
import numpy as np
import pytest
import rioxarray  # noqa: F401  (the .rio accessor)
import xarray as xr

import merva
from support import EXAMPLES, program, read_grid_file, run

DEM = np.arange(1.0, 13.0, dtype=np.float32).reshape(3, 4)   # 3 rows of 4 cells
NAN = math.nan
BELOW_3 = math.nextafter(3.0, 0.0)   # rounds to 3 in single precision


@pytest.mark.parametrize("x, y, expected", [
    (1.0, 1.0, 1.0),            # cell k spans positions k up to k + 1
    (1.999, 1.0, 1.0),
    (2.0, 1.0, 2.0),
    (4.999, 3.999, 12.0),
    (2.5, 2.0, 6.0),
    (BELOW_3, 1.0, 3.0),        # positions are taken in single precision
    (5.0, 1.0, NAN),            # past the last cell
    (1.0, 4.0, NAN),
    (0.999, 1.0, NAN),          # before the first
    (-0.5, 1.0, NAN),           # truncated toward zero: not cell -1 + 1
    (1.0, 0.5, NAN),
    (NAN, 1.0, NAN),
    (1.0, math.inf, NAN),
    (3e10, 1.0, NAN),           # beyond 32 bits
])
def test_cell_holding_a_position(x, y, expected):
    z = merva.drape(DEM, np.array([x]), np.array([y]))
    assert z.dtype == np.float64
    np.testing.assert_array_equal(z, [expected])


def test_result_has_the_shape_of_the_positions():
    x = np.array([[1.5, 2.5, 3.5], [4.5, 9.0, 1.0]])
    y = np.array([[1.0, 2.0, 3.0], [3.0, 1.0, 2.0]])
    np.testing.assert_array_equal(merva.drape(DEM, x, y), [[1, 6, 11], [12, NAN, 5]])


@pytest.mark.parametrize("dem, nodata, void", [
    (DEM.copy(), None, NAN),
    (DEM.copy(), None, math.inf),             # an infinity measures no ground
    (DEM.astype(np.float64), None, -math.inf),
    (DEM.copy(), -9999.0, -9999.0),
    (DEM.copy(), 0.1, 0.1),                   # compared in single precision
    (DEM.astype(np.int16), -32768, -32768),
    (DEM.astype(np.float64), 0.1, 0.1),
])
def test_voids_give_nan(dem, nodata, void):
    dem[1, 2] = void
    z = merva.drape(dem, np.array([3.5, 2.5]), np.array([2.5, 2.5]), nodata=nodata)
    np.testing.assert_array_equal(z, [NAN, 6.0])


@pytest.mark.parametrize("value", [16777217, -(2**31), 2**40 + 1])
def test_elevations_come_back_as_stored(value):
    dem = np.full((2, 2), value, dtype=np.int64)
    assert merva.drape(dem, [1.5], [2.5])[0] == value


def test_same_elevations_as_segdrape_on_the_sample(tmp_path):
    for name in ("DEM.asc", "MERVA.seg"):
        (tmp_path / name).write_bytes((EXAMPLES / name).read_bytes())
    run([program("SEGDRAPE_BIN")], tmp_path)
    _, dem = read_grid_file(EXAMPLES / "DEM.asc")
    segments = np.array((EXAMPLES / "MERVA.seg").read_text().split()[1:], float).reshape(-1, 4)
    records = (tmp_path / "segdrape.dat").read_text().splitlines()[1:]
    z = np.array([[int(r[18:23]), int(r[42:47])] for r in records], float)
    np.testing.assert_array_equal(merva.drape(dem.astype(np.int32), segments[:, [0, 2]],
                                              segments[:, [1, 3]]), z)


@pytest.mark.parametrize("dem, x, y, error, message", [
    (DEM, [1.0, 2.0], [1.0], ValueError, r"x and y must have the same shape, got \(2,\) and \(1,\)"),
    (DEM, [[1.0, 2.0]], [1.0, 2.0], ValueError, "same shape"),
    (np.zeros(4), [1.0], [1.0], ValueError, "2-D array of elevations"),
    (np.array([["a"]]), [1.0], [1.0], TypeError, "float or integer array"),
    (DEM, None, None, TypeError, "x must be an array of numbers, got None"),
    (DEM, [1.0], ["2"], TypeError, "y must be an array of numbers"),
    (DEM, [1.0], [1.0], TypeError, "nodata must be a number"),
])
def test_bad_input_raises(dem, x, y, error, message):
    nodata = "none" if "nodata" in message else None
    with pytest.raises(error, match=message):
        merva.drape(dem, x, y, nodata=nodata)


def test_masked_cells_are_voids():
    dem = np.ma.masked_array(DEM.astype(np.int16), mask=DEM == 7)
    z = merva.drape(dem, np.array([3.5, 2.5]), np.array([2.5, 2.5]))
    np.testing.assert_array_equal(z, [NAN, 6.0])


def test_dask_array_and_dataarray_give_the_arrays_elevations():
    dem = np.arange(1.0, 31.0, dtype=np.float32).reshape(5, 6)
    dem[3, 4] = -9999.0
    x = np.array([[1.5, 5.2, 6.9], [0.5, 3.0, 7.0]])
    y = np.array([[1.0, 4.5, 5.9], [2.0, 3.0, 1.0]])
    expected = merva.drape(dem, x, y, nodata=-9999.0)
    lazy = dask.array.from_array(dem, chunks=2)
    np.testing.assert_array_equal(merva.drape(lazy, x, y, nodata=-9999.0), expected)
    raster = xr.DataArray(dem, dims=("y", "x")).rio.write_nodata(-9999.0)
    np.testing.assert_array_equal(merva.drape(raster, x, y), expected)
    np.testing.assert_array_equal(merva.drape(raster.chunk(3), x, y), expected)
