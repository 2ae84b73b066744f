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

import math
import numbers
import sys
import warnings
from typing import TYPE_CHECKING, Any, NamedTuple, Optional, overload

import numpy as np
import numpy.typing as npt

from . import _core
from ._version import __version__

if TYPE_CHECKING:  # for the signatures only: neither is needed to shade a numpy array
    import dask.array
    import xarray

__all__ = ["shade", "drape", "MervaWarning", "__version__"]


class MervaWarning(UserWarning):
    """What merva shade warns of, as a Python warning: cells left without a grey level, and
    elevations that z takes beyond single precision's range."""

# Types whose every value single precision holds exactly: read as they are, unless scaled.
_EXACT_IN_SINGLE = frozenset(
    np.dtype(t) for t in (np.float32, np.float16, np.int8, np.uint8, np.int16, np.uint16)
)

# Cells converted to single precision at a time: the conversion's buffers stay a few MiB
# whatever the grid's size and type.
_BLOCK_CELLS = 1 << 18


class Reading(NamedTuple):
    """How stored values become elevations, as merva shade reads a band: voids where a
    value equals ``nodata`` (compared in the stored type), is not a number or is masked;
    elevations ``value * scale + offset``, times ``z``, in double precision and rounded
    once to single. ``recover``: the values were decoded in single precision from stored
    integers (xarray's ``mask_and_scale``), which are taken back first."""
    nodata: Optional[float] = None
    scale: float = 1.0
    offset: float = 0.0
    z: float = 1.0
    recover: bool = False


@overload
def shade(dem: "xarray.DataArray", dx: float, dy: float, *, nodata: None = None,
          z: float = 1.0) -> "xarray.DataArray": ...
@overload
def shade(dem: "dask.array.Array", dx: float, dy: float, *, nodata: Optional[float] = None,
          z: float = 1.0) -> "dask.array.Array": ...
@overload
def shade(dem: npt.ArrayLike, dx: float, dy: float, *, nodata: Optional[float] = None,
          z: float = 1.0) -> npt.NDArray[np.uint8]: ...


def shade(dem: Any, dx: float, dy: float, *, nodata: Optional[float] = None,
          z: float = 1.0) -> Any:
    """Grey levels of a shaded relief, a new uint8 array of ``dem``'s shape.

    ``dem``: 2-D array of elevations (rows, cells of a row), any float or integer type and
    memory order, read in single precision; a numpy masked array's mask marks voids; a
    dask array gives a lazy dask array, shaded chunk by chunk with the whole array's
    result; a DataArray is shaded by ``merva.xarray.shade`` with these spacings. ``dx``:
    spacing from one cell of a row to the next, ``dy``: from one row to the next, in the
    unit of the elevations (metres), positive and finite. ``nodata``: the value of void
    cells; cells that are not a number are voids too. ``z``: vertical exaggeration, a
    finite number above 0, applied to the elevations (in double precision, rounded to
    single).

    A cell gets 1 to 91, or 0 on the outer ring, next to a void, and where its light is
    not a number; a grid below 3 x 3 cells is all outer ring. Cells left without a grey
    level (an undefined normal, e.g. where z makes elevations infinite) are counted in a
    ``MervaWarning`` when shaded (on compute, for a dask array). Raises TypeError for an
    array that is not of numbers or an argument that is not a number, ValueError for
    other dimensions, a grid without cells, a bad spacing or z.
    """
    dx, dy = _spacing(dx, "dx"), _spacing(dy, "dy")
    z = _factor(z)
    if _is_dataarray(dem):
        if nodata is not None:
            raise TypeError("nodata= is not taken with a DataArray: its voids come from its "
                            "own nodata value, NaN and masks")
        from . import xarray as merva_xarray
        return merva_xarray.shade(dem, spacing=(dx, dy), z=z)
    nodata = None if nodata is None else _real(nodata, "nodata")
    return _shade_signed(dem, dy, dx, Reading(nodata=nodata, z=z))


def drape(dem: Any, x: Any, y: Any, *, nodata: Optional[float] = None) -> np.ndarray:
    """Elevations (float64) under grid positions, a new array of ``x``'s shape.

    ``x``: position along a row, ``y``: row number, both counted from 1 (cell k spans k up
    to k + 1) and taken in single precision; the elevation is that of the cell holding the
    position, NaN outside the grid or over a void (a value that is not a number, equal to
    ``nodata``, or masked). ``dem`` as for ``shade``: of a dask array only the cells under
    the positions are read; a DataArray's voids are its own (see ``merva.xarray.drape``
    for map points). Raises TypeError for positions or elevations that are not numbers,
    ValueError when x and y differ in shape.
    """
    nodata = None if nodata is None else _real(nodata, "nodata")
    x, y = _positions(x, "x"), _positions(y, "y")
    if _is_dataarray(dem):
        if nodata is not None:
            raise TypeError("nodata= is not taken with a DataArray: its voids come from its "
                            "own nodata value, NaN and masks")
        from .xarray import _one_band
        raster = _one_band(dem)
        dem, nodata = raster.data, raster.rio.nodata
    if _is_dask(dem):
        _check_grid(dem)
        return _drape_cells(dem, x, y, nodata)
    if np.ma.isMaskedArray(dem) and np.ma.getmask(dem) is not np.ma.nomask:
        values = np.ma.getdata(dem).astype(np.float64)
        values[np.ma.getmaskarray(dem)] = np.nan
        return _core.drape(_elevations(values), x, y, nodata=nodata)
    return _core.drape(_elevations(np.ma.getdata(dem)), x, y, nodata=nodata)


def _drape_cells(dem: Any, x: np.ndarray, y: np.ndarray, nodata: Optional[float]) -> np.ndarray:
    """drape on a dask array, reading only the cells under the positions."""
    height, width = dem.shape
    cells = _core._cell_numbers(x, y, height, width)
    inside = cells >= 0
    elevations = np.full(cells.shape, np.nan)
    if inside.any():
        values = dem.vindex[cells[inside] // width, cells[inside] % width].compute()
        voids = np.ma.getmaskarray(values)
        values = np.ma.getdata(values)
        if values.dtype.kind == "f":
            voids |= np.isnan(values)
        if nodata is not None:
            voids |= _is_nodata(values, nodata)
        elevations[inside] = np.where(voids, np.nan, values)
    return elevations


def _shade_signed(dem: Any, d1: float, d2: float, reading: Reading) -> Any:
    """The grey levels of a numpy, masked or dask array with signed spacings (d1 between
    rows, d2 along a row, in single precision), lazily for a dask array."""
    if _is_dask(dem):
        _check_cells(dem)
        if min(dem.shape) < 3:   # all outer ring, as in memory; too small to overlap
            import dask.array
            return dask.array.zeros(dem.shape, np.uint8, chunks=dem.chunks)
        return _shade_lazily(dem, d1, d2, reading)
    dem = dem if np.ma.isMaskedArray(dem) else np.asarray(dem)
    _check_cells(dem)
    return _shade_in_memory(dem, d1, d2, reading)


def _check_cells(dem: Any) -> None:
    """As _check_grid, and ValueError for a grid without cells, in memory or on dask."""
    _check_grid(dem)
    if dem.size == 0:
        raise ValueError(f"dem has no cells ({dem.shape[0]} x {dem.shape[1]}): a relief needs "
                         "a grid of elevations")


def _shade_in_memory(dem: np.ndarray, d1: float, d2: float, reading: Reading) -> np.ndarray:
    """The grey levels of an in-memory grid. A C-ordered float32 grid goes to the core as
    it is; any other is converted a block of rows at a time (each with the row above and
    below it), so that the conversion never holds more than a few MiB."""
    height, width = dem.shape
    if height < 3 or width < 3:
        return np.zeros(dem.shape, np.uint8)
    if _core_reads_as_is(dem, reading):
        grey, undefined = _core._shade_counted(dem, d1, d2, reading.nodata, reading.z)
        _warn_of_undefined(undefined)
        return grey
    grey = np.zeros(dem.shape, np.uint8)
    step = max(1, _BLOCK_CELLS // width)
    undefined = 0
    for r0 in range(1, height - 1, step):
        r1 = min(height - 1, r0 + step)
        cells = _in_single(dem[r0 - 1:r1 + 1], reading)
        block, count = _core._shade_counted(cells, d1, d2)
        grey[r0:r1] = block[1:-1]
        undefined += count
    _warn_of_undefined(undefined)
    return grey


def _warn_of_undefined(undefined: int) -> None:
    """The warning merva shade gives for cells left without a grey level."""
    if undefined > 0:
        warnings.warn(f"{undefined} cell(s) given no grey level: the length of their normal "
                      "is undefined (relumin stops there), e.g. between two infinite "
                      "elevations", MervaWarning, stacklevel=4)


def _core_reads_as_is(dem: np.ndarray, reading: Reading) -> bool:
    """Whether the core reads ``dem`` itself: float32 in C order, nothing masked, no
    scale or offset (the core compares nodata in single precision and applies z)."""
    return (dem.dtype == np.float32 and dem.flags.c_contiguous and not np.ma.isMaskedArray(dem)
            and reading.scale == 1.0 and reading.offset == 0.0 and not reading.recover)


def _shade_lazily(dem: Any, d1: float, d2: float, reading: Reading) -> Any:
    """The grey levels of a dask array, lazily. Each chunk is shaded with a border of one
    cell taken from its neighbours; beyond the grid the border is NaN, a void, so that the
    outer ring gets 0 as on the whole array."""
    cells = dem.map_blocks(_in_single, reading, dtype=np.float32,
                           meta=np.empty((0, 0), np.float32))
    return cells.map_overlap(_shade_block, depth=1, boundary=np.nan, dtype=np.uint8,
                             meta=np.empty((0, 0), np.uint8), d1=d1, d2=d2)


def _shade_block(block: np.ndarray, d1: float, d2: float) -> np.ndarray:
    # A function of this module, which pickles by name for dask's workers; the core's
    # own functions do not pickle. Each chunk warns of its own cells.
    grey, undefined = _core._shade_counted(block, d1, d2)
    _warn_of_undefined(undefined)
    return grey


def _in_single(block: Any, reading: Reading) -> np.ndarray:
    """A new C-ordered float32 array of the elevations of ``block``, NaN at its voids."""
    stored = np.ma.getdata(block)
    if reading.recover:
        stored = np.rint((stored.astype(np.float64) - reading.offset) / reading.scale)
    scaled = reading.scale != 1.0 or reading.offset != 0.0
    if stored.dtype in _EXACT_IN_SINGLE and not scaled and reading.z == 1.0:
        values = np.array(stored, dtype=np.float32, order="C")
    else:
        wide = np.array(stored, dtype=np.float64)
        if scaled:
            wide *= reading.scale
            wide += reading.offset
        if reading.z != 1.0:
            wide *= reading.z
        with np.errstate(over="ignore", invalid="ignore"):   # beyond single: infinite
            values = wide.astype(np.float32)
        _warn_of_overflow(stored, values, reading)
    if reading.nodata is not None:
        values[_is_nodata(stored, reading.nodata)] = np.nan
    if np.ma.isMaskedArray(block):
        values[np.ma.getmaskarray(block)] = np.nan
    return values


def _warn_of_overflow(stored: np.ndarray, values: np.ndarray, reading: Reading) -> None:
    """Warns when z took finite elevations beyond single precision's range: they became
    infinite, and their cells get no grey level."""
    if reading.z == 1.0:
        return
    lost = np.count_nonzero(np.isinf(values) & np.isfinite(stored))
    if lost:
        warnings.warn(f"{lost} cell(s) given no grey level: z={reading.z!r} takes their "
                      "elevations beyond single precision's range", MervaWarning, stacklevel=5)


def _is_nodata(values: np.ndarray, nodata: float) -> np.ndarray:
    """Where ``values`` hold ``nodata``, compared in their own type as GDAL compares a
    band's no-data value."""
    if values.dtype.kind == "f":
        return values == values.dtype.type(nodata)
    return values == nodata


def _check_grid(dem: Any) -> None:
    """TypeError unless ``dem`` holds floats or integers, ValueError unless it is 2-D."""
    if dem.dtype.kind not in "fiu":
        raise TypeError(f"dem must be a float or integer array, got dtype {dem.dtype}")
    if dem.ndim != 2:
        raise ValueError("dem must be a 2-D array of elevations (rows, cells of a row), got "
                         f"{dem.ndim} dimension(s)")


def _elevations(dem: Any) -> np.ndarray:
    """``dem`` as a numpy array of numbers; TypeError for any other."""
    dem = np.asarray(dem)
    if dem.dtype.kind not in "fiu":
        raise TypeError(f"dem must be a float or integer array, got dtype {dem.dtype}")
    return dem


def _positions(value: Any, name: str) -> np.ndarray:
    """Grid positions as a float array; TypeError for anything but numbers."""
    positions = np.asarray(value)
    if positions.dtype.kind not in "fiu":
        raise TypeError(f"{name} must be an array of numbers, got {_type_name(value)}")
    return positions


def _real(value: Any, name: str) -> float:
    """``value`` as a float: TypeError naming ``name`` unless it is a real number (a
    string or a bool is not). A nodata value may be any, NaN and infinities too."""
    if isinstance(value, (bool, np.bool_)) or not isinstance(value, numbers.Real):
        raise TypeError(f"{name} must be a number, got {_type_name(value)}")
    return float(value)


def _number(value: Any, name: str) -> float:
    """``value`` as a finite float: TypeError naming ``name`` unless it is a real number,
    ValueError unless it is finite."""
    value = _real(value, name)
    if not math.isfinite(value):
        raise ValueError(f"{name} must be a finite number, got {value!r}")
    return value


def _factor(value: Any, name: str = "z") -> float:
    """A vertical exaggeration as merva shade takes it: a finite number above 0 (0 would
    flatten the relief, a negative one turn it inside out); TypeError or ValueError naming
    ``name`` otherwise."""
    value = _real(value, name)
    if not (math.isfinite(value) and value > 0.0):
        raise ValueError(f"{name} must be a finite number above 0, got {value!r}")
    return value


def _spacing(value: Any, name: str) -> float:
    """A spacing as the core takes it: a number positive and finite in single precision;
    TypeError or ValueError naming ``name`` otherwise."""
    if isinstance(value, (bool, np.bool_)) or not isinstance(value, numbers.Real):
        raise TypeError(f"{name} must be a number, got {_type_name(value)}")
    with np.errstate(over="ignore"):
        single = np.float32(float(value))
    if not (math.isfinite(single) and single > 0.0):
        raise ValueError(f"{name} must be a positive finite spacing in single precision, "
                         f"got {float(value)!r}")
    return float(single)


def _type_name(value: Any) -> str:
    return "None" if value is None else f"{type(value).__name__} {value!r}"[:80]


def _is_dask(value: Any) -> bool:
    """Whether ``value`` is a dask array; dask itself is not imported to tell."""
    dask_array = sys.modules.get("dask.array")
    return dask_array is not None and isinstance(value, dask_array.Array)


def _is_dataarray(value: Any) -> bool:
    xarray = sys.modules.get("xarray")
    return xarray is not None and isinstance(value, xarray.DataArray)
