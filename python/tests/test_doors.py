"""One meaning of a raster through every door: merva.shade on the raster's elevations and
voids as GDAL reports them, and merva.xarray.shade on the raster opened with rioxarray,
give the grey levels `merva shade` writes, on rasters that encode voids and units each
their own way."""
import subprocess
import warnings

import numpy as np
import pytest
import rasterio
import rioxarray
from rasterio.enums import ColorInterp
from rasterio.transform import Affine

import merva
import merva.xarray

from support import program

ROWS, COLS = 6, 7
NORTH_UP = (500000.0, 10.0, 0.0, 4000060.0, 0.0, -10.0)


def _case(name, cells, dtype="float32", transform=NORTH_UP, nodata=None, scale=1.0,
          offset=0.0, mask=None, numpy_door=True, xarray_door=True):
    """A raster of the table: `cells` are (row, column, stored value, is a void) over a
    terrain that rises unevenly; `mask` None, "band" (a mask band) or "alpha";
    `xarray_door` False where rioxarray gives the voids only with masked=True."""
    return pytest.param(dict(cells=cells, dtype=dtype, transform=transform, nodata=nodata,
                             scale=scale, offset=offset, mask=mask, numpy_door=numpy_door,
                             xarray_door=xarray_door), id=name)


CASES = [
    _case("no-data value", [(2, 3, -9999, True)], nodata=-9999),
    _case("mask band", [(3, 2, 50, True)], mask="band", xarray_door=False),
    _case("alpha band", [(2, 4, 60, True)], dtype="uint8", mask="alpha", xarray_door=False),
    _case("NaN under another no-data value", [(1, 1, np.nan, True), (4, 5, -9999, True)],
          nodata=-9999),
    _case("infinities", [(2, 2, np.inf, True), (3, 5, -np.inf, True)]),
    _case("decimetres with scale and offset",
          [(1, 3, 517, False), (2, 2, -32768, True), (3, 3, 893, False)], dtype="int16",
          nodata=-32768, scale=0.1, offset=100.0),
    _case("float64 no-data single precision cannot hold", [(2, 3, -1e300, True)],
          dtype="float64", nodata=-1e300),
    _case("south-up", [(1, 4, -9999, True)], nodata=-9999,
          transform=(500000.0, 10.0, 0.0, 4000000.0, 0.0, 10.0), numpy_door=False),
    _case("east to west", [(4, 1, -9999, True)], nodata=-9999,
          transform=(500070.0, -10.0, 0.0, 4000060.0, 0.0, -10.0), numpy_door=False),
]


def _stored(case):
    rows, cols = np.mgrid[0:ROWS, 0:COLS]
    values = 40.0 + 3 * rows * rows + 5 * cols - rows * cols
    for r, c, v, _ in case["cells"]:
        values[r, c] = v
    return values


def _write(path, case):
    stored = _stored(case)
    alpha = case["mask"] == "alpha"
    with rasterio.open(path, "w", driver="GTiff", width=COLS, height=ROWS, count=2 if alpha else 1,
                       dtype=case["dtype"], transform=Affine.from_gdal(*case["transform"]),
                       nodata=case["nodata"], **({"alpha": "YES"} if alpha else {})) as raster:
        raster.write(stored.astype(case["dtype"]), 1)
        if case["scale"] != 1.0 or case["offset"] != 0.0:
            raster.scales = (case["scale"],) * raster.count
            raster.offsets = (case["offset"],) * raster.count
        valid = np.full((ROWS, COLS), 255, np.uint8)
        for r, c, _, is_void in case["cells"]:
            if is_void:
                valid[r, c] = 0
        if alpha:
            raster.colorinterp = [ColorInterp.gray, ColorInterp.alpha]
            raster.write(valid, 2)
        elif case["mask"] == "band":
            raster.write_mask(valid)
    return path


def _merva_shade(tmp_path, path):
    out = tmp_path / "relief.tif"
    run = subprocess.run([program("MERVA_BIN"), "-q", "shade", str(path), "-o", str(out)],
                         capture_output=True, text=True)
    assert run.returncode == 0, run.stderr
    with rasterio.open(out) as relief:
        return relief.read(1)


@pytest.mark.parametrize("options", [{}, {"masked": True}, {"mask_and_scale": True}])
@pytest.mark.parametrize("case", CASES)
def test_xarray_shade_gives_merva_shades_grey_levels(tmp_path, case, options):
    path = _write(tmp_path / "dem.tif", case)
    expected = _merva_shade(tmp_path, path)
    with rioxarray.open_rasterio(path, **options) as dem, warnings.catch_warnings():
        warnings.simplefilter("ignore")   # of the mask band not read without masked=True
        relief = merva.xarray.shade(dem.sel(band=1))
    if not options and not case["xarray_door"]:
        # Not in the DataArray: the README says to open such rasters with masked=True.
        assert not np.array_equal(relief.values, expected)
        return
    np.testing.assert_array_equal(relief.values, expected)


@pytest.mark.parametrize("case", CASES)
def test_shade_of_the_elevations_gdal_reports_gives_merva_shades(tmp_path, case):
    """The numpy door given what GDAL reports of the raster: elevations in the band's
    units, in double precision, NaN where GDAL's mask says no data."""
    if not case["numpy_door"]:
        pytest.skip("merva.shade takes a grid stored north-up (positive spacings)")
    path = _write(tmp_path / "dem.tif", case)
    expected = _merva_shade(tmp_path, path)
    with rasterio.open(path) as raster:
        stored = raster.read(1).astype(np.float64)
        valid = raster.read_masks(1) != 0
        elevations = stored * raster.scales[0] + raster.offsets[0]
    elevations[~valid] = np.nan
    t = case["transform"]
    np.testing.assert_array_equal(merva.shade(elevations, abs(t[1]), abs(t[5])), expected)


def test_memory_error_reaches_the_caller():
    """An array too big for memory is numpy's MemoryError, not a crash or another error."""
    with pytest.raises(MemoryError):
        merva.shade(np.broadcast_to(np.float64(1.0), (1 << 24, 1 << 24)), 1.0, 1.0)
