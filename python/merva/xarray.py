"""Shaded relief and draping of rasters as rioxarray opens them, in memory or with dask.

``shade(da)`` gives the grey levels ``merva shade`` writes for the same raster: spacings
from the raster's transform in metres, either storage orientation, voids from its nodata
value and NaN, 0 on the outer ring and next to voids. On a dask-backed DataArray it stays
lazy, each chunk shaded with a border of one cell from its neighbours, so any chunking
gives the result of the whole array, on a distributed cluster as well.
"""
import functools
import math

import dask.array
import numpy as np
import rioxarray  # noqa: F401  (the .rio accessor)
import xarray as xr
from affine import Affine

from . import _as_read, _core, _finite, _in_single, _is_nodata
from . import drape as _drape_grid

__all__ = ["shade", "drape", "spacing"]

METRES_PER_DEGREE = 111200.0

# Attributes that describe how elevations are stored, not grey levels.
_VALUE_ENCODING = ("_FillValue", "missing_value", "fill_value", "nodata", "scale_factor",
                   "add_offset")


def shade(da, *, z=1.0, latitude=None):
    """The grey levels (uint8) of a raster's shaded relief, as a DataArray like ``da``.

    ``da``: one band of elevations with x and y dimensions (a band dimension of size 1 is
    squeezed out), a transform without rotation and optionally a CRS. ``z``: factor applied
    to the elevations. ``latitude``: for a geographic CRS, the latitude at which degrees
    along a row become metres (default: the raster's mean latitude). The result keeps the
    coordinates, CRS and attributes and declares nodata 0.
    """
    raster = _one_band(da)
    transform = _transform(raster)
    d1, d2 = spacing(raster, latitude=latitude, transform=transform)
    nodata = raster.rio.nodata
    z = _finite(z, "z")
    if isinstance(raster.data, dask.array.Array):
        grey = _shade_lazily(raster.data, d1, d2, nodata, z)
    else:
        grey = _shade_in_memory(raster.values, d1, d2, nodata, z)
    attrs = {k: v for k, v in raster.attrs.items() if k not in _VALUE_ENCODING}
    out = xr.DataArray(grey, coords=raster.coords, dims=raster.dims, name=raster.name,
                       attrs=attrs)
    out = out.rio.write_transform(transform)
    if raster.rio.crs is not None:
        out = out.rio.write_crs(raster.rio.crs)
    return out.rio.write_nodata(0)


def spacing(da, *, latitude=None, transform=None):
    """``(d1, d2)``: the signed spacings in metres, in single precision, as merva shade
    reads them: d1 from one row to the next (negative for a raster stored south-up), d2
    from one cell of a row to the next (negative for one stored east to west).

    A projected CRS's units are converted to metres; a geographic CRS's degrees become
    metres at 111200 m per degree between rows, times the cosine of ``latitude`` (default:
    the raster's mean latitude) along a row, rounded to the centimetre. Without a CRS the
    units are taken as metres.
    """
    t = _transform(da) if transform is None else transform
    between_rows, along_row = _metres(t, da.rio.height, da.rio.crs, latitude)
    return (between_rows if t.e < 0 else -between_rows, along_row if t.a > 0 else -along_row)


def drape(da, x, y):
    """Elevations (float64) of a raster under map points ``x``, ``y`` in its CRS, as
    arrays of their shape: each from the cell that holds the point, NaN outside the
    raster or over a void. A dask-backed raster is read only where the points fall.
    """
    raster = _one_band(da)
    t = _transform(raster)
    x, y = np.broadcast_arrays(np.asarray(x, dtype=np.float64), np.asarray(y, dtype=np.float64))
    columns = (x - t.c) / t.a + 1.0
    rows = (y - t.f) / t.e + 1.0
    if not isinstance(raster.data, dask.array.Array):
        return _drape_grid(raster.values, columns, rows, nodata=raster.rio.nodata)
    height, width = raster.shape
    cells = _core._cell_numbers(columns, rows, height, width)
    inside = cells >= 0
    values = raster.data.vindex[cells[inside] // width, cells[inside] % width].compute()
    voids = np.isnan(values) if values.dtype.kind == "f" else np.zeros(values.shape, bool)
    if raster.rio.nodata is not None:
        voids |= _is_nodata(values, raster.rio.nodata)
    elevations = np.full(cells.shape, np.nan)
    elevations[inside] = np.where(voids, np.nan, values)
    return elevations


def _one_band(da):
    """``da`` as a 2-D (y, x) DataArray; ValueError unless it holds one band."""
    if not isinstance(da, xr.DataArray):
        raise TypeError(f"a raster must be an xarray.DataArray, got {type(da).__name__}")
    x_dim, y_dim = da.rio.x_dim, da.rio.y_dim
    extra = [d for d in da.dims if d not in (x_dim, y_dim)]
    if any(da.sizes[d] != 1 for d in extra):
        raise ValueError(f"a raster must hold one band, got dimensions {dict(da.sizes)}")
    return da.squeeze(extra).transpose(y_dim, x_dim)


def _transform(da):
    """The raster's transform: the stored GeoTransform where the coordinates still
    agree with it (its exact figures), else the one the coordinates give (after a flip
    or a slice in memory). ValueError for a rotated one or a zero cell size."""
    stored = _stored_transform(da)
    if stored is not None and (stored.b != 0.0 or stored.d != 0.0):
        raise ValueError("the raster's grid is rotated; make it north-up first, e.g. with gdalwarp")
    try:
        derived = da.rio.transform(recalc=True)
    except Exception:  # no coordinates to derive it from
        derived = stored if stored is not None else da.rio.transform()
    t = stored if stored is not None and _agree(stored, derived) else derived
    if t.a == 0.0 or t.e == 0.0:
        raise ValueError("the raster's transform has a zero cell size")
    return t


def _stored_transform(da):
    grid_mapping = da.coords.get(da.rio.grid_mapping)
    if grid_mapping is None or "GeoTransform" not in grid_mapping.attrs:
        return None
    return Affine.from_gdal(*(float(v) for v in grid_mapping.attrs["GeoTransform"].split()))


def _agree(a, b):
    """Whether two transforms place the cells alike, to a millionth of a cell."""
    return all(math.isclose(p, q, rel_tol=1e-9) for p, q in ((a.a, b.a), (a.e, b.e))) and all(
        abs(p - q) <= 1e-6 * abs(step) for p, q, step in ((a.c, b.c, a.a), (a.f, b.f, a.e)))


def _metres(t, height, crs, latitude):
    """Unsigned spacings (between rows, along a row) in metres, as float32."""
    row_step, column_step = abs(t.e), abs(t.a)
    if crs is not None and crs.is_geographic:
        mean_latitude = t.f + t.e * height / 2.0
        lat = (mean_latitude if latitude is None else latitude) * math.pi / 180.0
        return (np.float32(_centimetres(METRES_PER_DEGREE * row_step)),
                np.float32(_centimetres(METRES_PER_DEGREE * column_step * math.cos(lat))))
    metres_per_unit = crs.linear_units_factor[1] if crs is not None and crs.is_projected else 1.0
    return np.float32(row_step * metres_per_unit), np.float32(column_step * metres_per_unit)


def _centimetres(metres):
    """Metres rounded to the centimetre, halves away from zero (as C's round)."""
    hundredths = metres * 100.0
    whole = math.trunc(hundredths)
    if abs(hundredths - whole) >= 0.5:
        whole += math.copysign(1.0, hundredths)
    return whole / 100.0


def _shade_in_memory(values, d1, d2, nodata, z):
    values, nodata, z = _as_read(values, nodata, z)
    return _core._shade(values, float(d1), float(d2), nodata, z)


def _shade_lazily(data, d1, d2, nodata, z):
    """The grey levels of a dask array, lazily. Each chunk is shaded with a border of one
    cell taken from its neighbours; beyond the raster the border is NaN, a void, so that
    the outer ring gets 0 as on the whole array."""
    values = data.map_blocks(_in_single, nodata, z, dtype=np.float32,
                             meta=np.empty((0, 0), np.float32))
    kernel = functools.partial(_shade_block, d1=float(d1), d2=float(d2))
    return values.map_overlap(kernel, depth=1, boundary=np.nan, dtype=np.uint8,
                              meta=np.empty((0, 0), np.uint8))


def _shade_block(block, d1, d2):
    # A function of this module, which pickles by name for dask's workers; the core's
    # own functions do not pickle.
    return _core._shade(block, d1, d2)
