"""Shaded relief and draping of elevation grids by the rules of the MERVA terrain tools.

``shade`` gives for a 2-D array of elevations the grey levels ``merva shade`` gives for a
raster of the same values and spacings, cell for cell; ``drape`` the elevations under grid
positions as segdrape looks them up. ``merva.xarray`` does the same for rasters opened
with rioxarray, in memory or lazily with dask.
"""
import math

import numpy as np

from . import _core

__all__ = ["shade", "drape"]

# Types whose every value single precision holds exactly: after the conversion, the core
# compares their nodata value and applies z as a raster of that type is read.
_EXACT_IN_SINGLE = frozenset(
    np.dtype(t) for t in (np.float32, np.float16, np.int8, np.uint8, np.int16, np.uint16)
)


def shade(dem, dx, dy, *, nodata=None, z=1.0):
    """Grey levels of a shaded relief, a new uint8 array of ``dem``'s shape.

    ``dem``: 2-D array of elevations (rows, cells of a row), of at least 3 x 3 cells, any
    float or integer type and memory order; it is read in single precision. ``dx``: spacing
    from one cell of a row to the next, ``dy``: from one row to the next, in the unit of the
    elevations (metres), positive and finite. ``nodata``: the value of void cells; cells
    that are not a number are voids too. ``z``: factor applied to the elevations (in double
    precision, rounded to single).

    A cell gets 1 to 91, or 0 on the outer ring, next to a void, and where its light is
    not a number. Raises TypeError for an array that is not of numbers, ValueError for
    other dimensions, too few cells, a bad spacing or z.
    """
    values, nodata, z = _as_read(dem, nodata, z)
    return _core.shade(values, dx, dy, nodata=nodata, z=z)


def drape(dem, x, y, *, nodata=None):
    """Elevations (float64) under grid positions, a new array of ``x``'s shape.

    ``x``: position along a row, ``y``: row number, both counted from 1 (cell k spans k up
    to k + 1) and taken in single precision; the elevation is that of the cell holding the
    position, NaN outside the grid or over a void (a value that is not a number, or equal
    to ``nodata``). Raises ValueError when x and y differ in shape.
    """
    return _core.drape(_elevations(dem), x, y, nodata=nodata)


def _elevations(dem):
    """``dem`` as a numpy array of numbers; TypeError for any other."""
    dem = np.asarray(dem)
    if dem.dtype.kind not in "fiu":
        raise TypeError(f"elevations must be a float or integer array, got dtype {dem.dtype}")
    return dem


def _as_read(dem, nodata, z):
    """``(values, nodata, z)`` for the core, which reads values in single precision.

    A type that single precision holds exactly goes as it is. Any other is read here as
    GDAL reads a band of that type: voids compared in the stored type, z applied in
    double precision, then rounded to single with NaN at the voids.
    """
    dem = _elevations(dem)
    if dem.dtype in _EXACT_IN_SINGLE:
        return dem, nodata, z
    return _in_single(dem, nodata, _finite(z, "z")), None, 1.0


def _in_single(dem, nodata, z):
    """float32 elevations of ``dem``: z applied in double precision, NaN at voids."""
    values = dem.astype(np.float64) * z if z != 1.0 else dem
    values = values.astype(np.float32, copy=values is dem and nodata is not None)
    if nodata is not None:
        values[_is_nodata(dem, nodata)] = np.nan
    return values


def _is_nodata(dem, nodata):
    """Where ``dem`` holds ``nodata``, compared in ``dem``'s type."""
    if dem.dtype.kind == "f":
        return dem == dem.dtype.type(nodata)
    return dem == nodata


def _finite(value, name):
    value = float(value)
    if not math.isfinite(value):
        raise ValueError(f"{name} must be a finite number, got {value!r}")
    return value
