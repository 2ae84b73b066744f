"""One meaning of a raster through every door: merva.shade on the raster's elevations and
voids as GDAL reports them, and merva.xarray.shade on the raster opened with rioxarray,
give the grey levels `merva shade` writes, on rasters that encode voids and units each
their own way."""
import subprocess
import warnings
from pathlib import Path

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


TABLE = Path(__file__).resolve().parents[2] / "tests" / "doors_cases.txt"
TRANSFORMS = {"north-up": NORTH_UP,
              "south-up": (500000.0, 10.0, 0.0, 4000000.0, 0.0, 10.0),
              "east-to-west": (500070.0, -10.0, 0.0, 4000060.0, 0.0, -10.0)}


def _case(line):
    """A raster of the table (its header describes the fields): `cells` are (row, column,
    stored value, is a void) over a terrain that rises unevenly; `mask` None, "band" (a
    mask band) or "alpha"; `doors` those that cannot see it."""
    name, dtype, nodata, scale, offset, mask, transform, cells, doors = (
        f.strip() for f in line.split("|"))
    cells = [(int(r), int(c), float(v), kind == "void")
             for r, c, v, kind in (cell.split() for cell in cells.split(","))]
    case = dict(cells=cells, dtype="uint8" if dtype == "Byte" else dtype.lower(),
                transform=TRANSFORMS[transform], nodata=None if nodata == "-" else float(nodata),
                scale=float(scale), offset=float(offset), mask=None if mask == "none" else mask,
                numpy_door="numpy" not in doors, xarray_door="xarray-unmasked" not in doors)
    return pytest.param(case, id=name)


CASES = [_case(line) for line in TABLE.read_text().splitlines()
         if line.strip() and not line.startswith("#")]


def _stored(case):
    rows, cols = np.mgrid[0:ROWS, 0:COLS]
    values = 40.0 + 3 * rows * rows + 5 * cols - rows * cols
    for r, c, v, _ in case["cells"]:
        values[r, c] = v
    with np.errstate(over="ignore", invalid="ignore"):
        return values.astype(case["dtype"])


def _write(path, case):
    stored = _stored(case)
    alpha = case["mask"] == "alpha"
    with rasterio.open(path, "w", driver="GTiff", width=COLS, height=ROWS, count=2 if alpha else 1,
                       dtype=case["dtype"], transform=Affine.from_gdal(*case["transform"]),
                       nodata=case["nodata"], **({"alpha": "YES"} if alpha else {})) as raster:
        raster.write(stored, 1)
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


def _voids(case):
    voids = np.zeros((ROWS, COLS), bool)
    for r, c, _, is_void in case["cells"]:
        voids[r, c] = is_void
    return voids


def _plain(case):
    """Whether the stored values and their no-data value are all a raster says: no mask
    band, no scale or offset."""
    return case["mask"] is None and case["scale"] == 1.0 and case["offset"] == 0.0


@pytest.mark.parametrize("door", ["numpy", "masked", "dask", "dask masked"])
@pytest.mark.parametrize("case", CASES)
def test_every_array_door_shades_the_stored_values_as_merva_shade(tmp_path, case, door):
    """The stored values themselves, with the raster's no-data value (numpy, dask) or
    masked where the value is the no-data value as GDAL compares it (masked arrays)."""
    if not case["numpy_door"] or not _plain(case):
        pytest.skip("merva.shade takes stored values without a mask band, scale or offset")
    expected = _merva_shade(tmp_path, _write(tmp_path / "dem.tif", case))
    stored, nodata = _stored(case), case["nodata"]
    if "masked" in door:
        with rasterio.open(tmp_path / "dem.tif") as raster:
            stored = np.ma.masked_array(stored, raster.read_masks(1) == 0)
        nodata = None
    if "dask" in door:
        import dask.array as da
        stored = da.from_array(stored, chunks=(4, 3))
    t = case["transform"]
    relief = merva.shade(stored, abs(t[1]), abs(t[5]), nodata=nodata)
    np.testing.assert_array_equal(np.asarray(relief), expected)


@pytest.mark.parametrize("case", CASES)
def test_drape_doors_give_every_cell_its_elevation_or_none(tmp_path, case):
    """merva.drape on the stored values and merva.xarray.drape on the raster: each cell's
    elevation in the band's units, NaN over a void."""
    path = _write(tmp_path / "dem.tif", case)
    stored = _stored(case)
    expected = np.where(_voids(case), np.nan,
                        stored.astype(np.float64) * case["scale"] + case["offset"])
    rows, cols = np.mgrid[0:ROWS, 0:COLS]
    if case["numpy_door"] and _plain(case):
        z = merva.drape(stored, cols + 1.5, rows + 1.5, nodata=case["nodata"])
        np.testing.assert_array_equal(z, expected)
    if not case["xarray_door"]:
        return
    t = case["transform"]
    x, y = t[0] + (cols + 0.5) * t[1], t[3] + (rows + 0.5) * t[5]
    for options in ({}, {"masked": True}, {"mask_and_scale": True}):
        with rioxarray.open_rasterio(path, **options) as dem:
            np.testing.assert_array_equal(merva.xarray.drape(dem.sel(band=1), x, y), expected,
                                          err_msg=str(options))
