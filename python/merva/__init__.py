"""Shaded relief and draping of elevation grids by the rules of the MERVA terrain tools.

``shade`` gives for a 2-D array of elevations the grey levels ``merva shade`` gives for a
raster of the same values and spacings, cell for cell; ``drape`` the elevations under grid
positions as segdrape looks them up. Both take numpy arrays and numpy masked arrays (the
mask marks voids); ``shade`` also takes a dask array, which it shades lazily, and an
xarray DataArray, which it hands to ``merva.xarray``. ``merva.geopandas.drape`` drapes
a GeoDataFrame's lines and points as ``merva drape`` does (GeoPandas is imported only
with that module).
"""
from __future__ import annotations

from typing import TYPE_CHECKING, Any, Optional, overload

import numpy as np
import numpy.typing as npt

from . import _dispatch
from ._dispatch import MervaWarning, Reading
from ._version import __version__

if TYPE_CHECKING:  # for the signatures only: neither is needed to shade a numpy array
    import dask.array
    import xarray

__all__ = ["shade", "color", "drape", "MervaWarning", "__version__"]


@overload
def shade(dem: "xarray.DataArray", dx: float, dy: float, *, nodata: None = None,
          z: float = 1.0, threads: Optional[int] = None, edges: bool = False,
          colors: None = None, blend: str = "multiply",
          opacity: float = 1.0) -> "xarray.DataArray": ...
@overload
def shade(dem: "dask.array.Array", dx: float, dy: float, *, nodata: Optional[float] = None,
          z: float = 1.0, threads: Optional[int] = None, edges: bool = False,
          colors: None = None, blend: str = "multiply",
          opacity: float = 1.0) -> "dask.array.Array": ...
@overload
def shade(dem: npt.ArrayLike, dx: float, dy: float, *, nodata: Optional[float] = None,
          z: float = 1.0, threads: Optional[int] = None, edges: bool = False,
          colors: Optional[str] = None, blend: str = "multiply",
          opacity: float = 1.0) -> npt.NDArray[np.uint8]: ...


def shade(dem: Any, dx: float, dy: float, *, nodata: Optional[float] = None,
          z: float = 1.0, threads: Optional[int] = None, edges: bool = False,
          colors: Optional[str] = None, blend: str = "multiply", opacity: float = 1.0) -> Any:
    """Grey levels of a shaded relief, a new uint8 array of ``dem``'s shape.

    ``dem``: 2-D array of elevations (rows, cells of a row), any float or integer type and
    memory order; a numpy masked array's mask marks voids; a dask array gives a lazy dask
    array, shaded chunk by chunk (one thread each) with the whole array's result; a
    DataArray is shaded by ``merva.xarray.shade`` with these spacings. ``dx``: spacing
    from one cell of a row to the next, ``dy``: from one row to the next, in the unit of
    the elevations (metres), positive and finite. ``nodata``: the value of void cells,
    compared as GDAL compares a band's no-data value of the array's type (reals within
    two single-precision epsilons of their sum); cells that are not finite are voids
    too. ``z``: vertical exaggeration, a finite number above 0, applied to the elevations
    (in double precision, rounded once to single). ``threads``: the threads an in-memory array is shaded on, None for all
    cores; the GIL is released meanwhile. ``edges``: shade the outer ring and the cells
    next to a void too, from extrapolated neighbours as gdaldem ``-compute_edges`` does
    (``merva shade -compute_edges``).

    ``colors``: a colour file or built-in ramp (as for ``color``) whose colour relief the
    relief lights, as ``merva shade --color`` does, by ``blend`` ("multiply", "overlay",
    "soft-light", "hsv") at ``opacity`` (0: the colours alone, 1: the full blend): a
    uint8 array (3, rows, cells), for numpy and masked arrays.

    A cell gets 1 to 91, or 0 on the outer ring, next to a void, and where its light is
    not a number; a grid below 3 x 3 cells is all outer ring. With ``edges`` only a void
    (and a cell whose light is not a number) gets 0 on a grid of at least 3 x 3 cells.
    Cells left without a grey level (an undefined normal, e.g. where z makes elevations
    infinite) are counted in a ``MervaWarning`` when shaded (on compute, for a dask
    array). Raises TypeError for an array that is not of numbers or an argument that is
    not a number, ValueError for other dimensions, a grid without cells, a bad spacing, z
    or threads.
    """
    dx, dy = _dispatch.spacing(dx, "dx"), _dispatch.spacing(dy, "dy")
    z = _dispatch.factor(z)
    if colors is not None:
        opacity = _dispatch.number(opacity, "opacity")
        if not 0.0 <= opacity <= 1.0:
            raise ValueError(f"opacity must be from 0 to 1, got {opacity!r}")
        nodata = None if nodata is None else _dispatch.real(nodata, "nodata")
        return _colored(dem, colors, nodata, False, "interpolate", threads, blend=blend, d1=dy,
                        d2=dx, z=z, opacity=opacity, edges=_dispatch.flag(edges, "edges"))
    if _dispatch.is_dataarray(dem):
        if nodata is not None:
            raise TypeError("nodata= is not taken with a DataArray: its voids come from its "
                            "own nodata value, NaN and masks")
        from . import xarray as merva_xarray
        return merva_xarray.shade(dem, spacing=(dx, dy), z=z, threads=threads, edges=edges)
    nodata = None if nodata is None else _dispatch.real(nodata, "nodata")
    return _dispatch.shade_signed(dem, dy, dx, Reading(nodata=nodata, z=z), threads, edges)


def color(dem: Any, colors: str, *, nodata: Optional[float] = None, alpha: bool = False,
          exact: bool = False, nearest: bool = False, threads: Optional[int] = None) -> np.ndarray:
    """The colour relief of a 2-D numpy or masked array, as ``merva color`` and gdaldem
    color-relief colour it: a uint8 array (3 or with ``alpha`` 4 bands, rows, cells).

    ``colors``: a colour file in gdaldem color-relief's syntax, or the name of a built-in
    ramp ("terrain", "arid", "ocean", "grey"). ``nodata`` as for ``shade``: a void is
    coloured by the no-data value (its ``nv`` entry), NaN without one. ``exact``: only
    cells equal to an entry get its colour (``-exact_color_entry``); ``nearest``: the
    nearest entry's (``-nearest_color_entry``). Raises ValueError for a colour file
    that is wrong, OSError for one that cannot be read.
    """
    if exact and nearest:
        raise ValueError("exact and nearest cannot both be chosen")
    nodata = None if nodata is None else _dispatch.real(nodata, "nodata")
    mode = "exact" if exact else "nearest" if nearest else "interpolate"
    return _colored(dem, colors, nodata, _dispatch.flag(alpha, "alpha"), mode, threads)


def _colored(dem: Any, colors: str, nodata: Optional[float], alpha: bool, mode: str,
             threads: Optional[int], **blend: Any) -> np.ndarray:
    from . import _core
    text = _core._ramp(colors)
    if text is None:
        with open(colors, encoding="utf-8", errors="replace") as file:
            text = file.read()
    dem = dem if np.ma.isMaskedArray(dem) else np.asarray(dem)
    _dispatch.check_grid(dem)
    stored, mask = _dispatch._stored(dem, Reading(nodata=nodata))
    low = high = 0.0
    if "%" in text:
        cells = _core._elevations(stored, nodata, 1.0, 1.0, 0.0, mask)
        if np.isfinite(cells).any():
            low, high = float(np.nanmin(cells)), float(np.nanmax(cells))
    rgb = _core._color(stored, text, nodata=nodata, mask=mask, alpha=alpha, mode=mode, low=low,
                       high=high, threads=_dispatch._threads(threads), **blend)
    return np.ascontiguousarray(np.moveaxis(rgb, 2, 0))


def drape(dem: Any, x: Any, y: Any, *, nodata: Optional[float] = None) -> npt.NDArray[np.float64]:
    """Elevations (float64) under grid positions, a new array of ``x``'s shape.

    ``x``: position along a row, ``y``: row number, both counted from 1 (cell k spans k up
    to k + 1) and taken in single precision; the elevation is that of the cell holding the
    position, NaN outside the grid or over a void (a value that is not finite, the
    ``nodata`` value as ``shade`` compares it, or masked). ``dem`` as for ``shade``: of a
    dask array only the cells under the positions are read; a DataArray's voids and units
    are its own (see ``merva.xarray.drape`` for map points). Raises TypeError for
    positions or elevations that are not numbers, ValueError when x and y differ in shape.
    """
    nodata = None if nodata is None else _dispatch.real(nodata, "nodata")
    x, y = _dispatch.positions(x, "x"), _dispatch.positions(y, "y")
    reading = Reading(nodata=nodata)
    if _dispatch.is_dataarray(dem):
        if nodata is not None:
            raise TypeError("nodata= is not taken with a DataArray: its voids come from its "
                            "own nodata value, NaN and masks")
        raster = _dispatch.one_band(dem)
        dem, reading = raster.data, _dispatch.dataarray_reading(raster, 1.0)
    return _dispatch.drape_grid(dem, x, y, reading)
