"""What every public door of the package hands on: the checks of its arguments, how a
DataArray's values are stored, and the dispatch of a numpy, masked or dask array to the
core. The core decides what a stored value means (terrain/values.h): a door passes the
values as they are stored, with their no-data value, scale, offset and mask.

dask and xarray are imported only where such an array appears."""
from __future__ import annotations

import math
import numbers
import sys
import warnings
from typing import Any, NamedTuple, Optional

import numpy as np

from . import _core


class MervaWarning(UserWarning):
    """What merva shade warns of, as a Python warning: cells left without a grey level, and
    elevations that z takes beyond single precision's range."""


class Reading(NamedTuple):
    """How stored values become elevations, as merva shade reads a band: voids where a
    value is the no-data value (compared as GDAL compares it for the stored type), is not
    a number or is masked; elevations ``value * scale + offset``, times ``z``, in double
    precision and rounded once to single. ``recover``: the values were decoded in single
    precision from stored integers (xarray's ``mask_and_scale``), which are taken back
    first."""
    nodata: Optional[float] = None
    scale: float = 1.0
    offset: float = 0.0
    z: float = 1.0
    recover: bool = False


def shade_signed(dem: Any, d1: float, d2: float, reading: Reading,
                 threads: Optional[int] = None, edges: bool = False,
                 along_rows: Optional[np.ndarray] = None) -> Any:
    """The grey levels of a numpy, masked or dask array with signed spacings (d1 between
    rows, d2 along a row, in single precision): in memory on ``threads`` threads (None:
    all cores), lazily for a dask array, one thread per chunk; with ``edges`` the outer
    ring and the cells next to a void from extrapolated neighbours; ``along_rows`` (float32,
    one per row) each row's own d2."""
    threads = _threads(threads)
    edges = flag(edges, "edges")
    if is_dask(dem):
        check_cells(dem)
        if min(dem.shape) < 3:   # all outer ring, as in memory; too small to overlap
            import dask.array
            return dask.array.zeros(dem.shape, np.uint8, chunks=dem.chunks)
        return _shade_lazily(dem, d1, d2, reading, edges, along_rows)
    dem = dem if np.ma.isMaskedArray(dem) else np.asarray(dem)
    check_cells(dem)
    height, width = dem.shape
    if height < 3 or width < 3:
        return np.zeros(dem.shape, np.uint8)
    stored, mask = _stored(dem, reading)
    grey, undefined = _core._shade_counted(stored, d1, d2, reading.nodata, reading.z,
                                           reading.scale, reading.offset, mask, threads, edges,
                                           along_rows)
    _warn_of_undefined(undefined, stacklevel=4)
    return grey


def _warn_of_undefined(undefined: int, stacklevel: int) -> None:
    """The warning merva shade gives for cells left without a grey level."""
    if undefined > 0:
        warnings.warn(f"{undefined} cell(s) given no grey level: the length of their normal "
                      "is undefined (relumin stops there), e.g. between two infinite "
                      "elevations", MervaWarning, stacklevel=stacklevel)


def drape_grid(dem: Any, x: np.ndarray, y: np.ndarray, reading: Reading) -> np.ndarray:
    """The elevations under grid positions of a numpy, masked or dask array (of a dask
    array only the cells under the positions are read)."""
    if is_dask(dem):
        check_grid(dem)
        return _drape_cells(dem, x, y, reading)
    dem = dem if np.ma.isMaskedArray(dem) else elevations_array(dem)
    stored, mask = _stored(dem, reading)
    return _core.drape(stored, x, y, nodata=reading.nodata, scale=reading.scale,
                       offset=reading.offset, mask=mask)


def _drape_cells(dem: Any, x: np.ndarray, y: np.ndarray, reading: Reading) -> np.ndarray:
    height, width = dem.shape
    cells = _core._cell_numbers(x, y, height, width)
    inside = cells >= 0
    elevations = np.full(cells.shape, np.nan)
    if inside.any():
        values = dem.vindex[cells[inside] // width, cells[inside] % width].compute()
        stored, mask = _stored(values, reading)
        elevations[inside] = _core._cell_elevations(stored, reading.nodata, reading.scale,
                                                    reading.offset, mask)
    return elevations


def _stored(block: Any, reading: Reading) -> tuple:
    """The stored values of ``block`` as the core reads them, and its mask (non-zero
    for data) or None: a masked array's mask, and values decoded in single precision
    taken back to the integers they were stored as."""
    stored = np.ma.getdata(block)
    if reading.recover:
        stored = np.rint((stored.astype(np.float64) - reading.offset) / reading.scale)
    mask = None
    if np.ma.isMaskedArray(block) and np.ma.getmask(block) is not np.ma.nomask:
        mask = ~np.ma.getmaskarray(block)
    return stored, mask


def _shade_lazily(dem: Any, d1: float, d2: float, reading: Reading, edges: bool = False,
                  along_rows: Optional[np.ndarray] = None) -> Any:
    """The grey levels of a dask array, lazily. Each chunk's elevations come from the
    core; each chunk is shaded with a border of one cell taken from its neighbours;
    beyond the grid the border is NaN, a void, so that the outer ring gets 0 as on the
    whole array; with ``edges`` the grid is first given a border extrapolated as the
    core extrapolates it, which is shaded and cut off again. Each row's own spacing
    (``along_rows``) goes with the chunk as a second array of its rows."""
    cells = dem.map_blocks(_elevations_block, reading, dtype=np.float32,
                           meta=np.empty((0, 0), np.float32))
    import dask.array as da
    edges = edges and min(dem.shape) >= 3
    arrays = [cells]
    if along_rows is not None:
        rows = da.from_array(np.asarray(along_rows, np.float32)[:, None], chunks=(cells.chunks[0], 1))
        arrays.append(da.broadcast_to(rows, cells.shape, chunks=cells.chunks))
    if edges:
        arrays = [_extrapolated_border(a) for a in arrays]
    grey = da.map_overlap(_shade_block, *arrays, depth=1, boundary=np.nan, dtype=np.uint8,
                          meta=np.empty((0, 0), np.uint8), d1=d1, d2=d2, edges=edges)
    return grey[1:-1, 1:-1] if edges else grey


def _extrapolated_border(cells: Any) -> Any:
    """Elevations (a dask array) with one more row above and below, 2a - b from the edge
    row a and the next one in b in single precision, then one more column each side the
    same way from the widened rows: the windows of the edge cells the core makes with
    -compute_edges. A void in a or b gives a void, whose place the centre then takes."""
    import dask.array as da
    cells = da.concatenate([2 * cells[:1] - cells[1:2], cells, 2 * cells[-1:] - cells[-2:-1]],
                           axis=0)
    return da.concatenate([2 * cells[:, :1] - cells[:, 1:2], cells,
                           2 * cells[:, -1:] - cells[:, -2:-1]], axis=1)


# Functions of this module, which pickle by name for dask's workers; the core's own
# functions do not pickle.
def _elevations_block(block: Any, reading: Reading) -> np.ndarray:
    stored, mask = _stored(block, reading)
    values = _core._elevations(stored, reading.nodata, reading.z, reading.scale, reading.offset,
                               mask)
    # A void is NaN; an infinity is an elevation z took beyond single precision's range.
    lost = np.count_nonzero(np.isinf(values)) if reading.z != 1.0 else 0
    if lost:
        warnings.warn(f"{lost} cell(s) given no grey level: z={reading.z!r} takes their "
                      "elevations beyond single precision's range", MervaWarning, stacklevel=2)
    return values


def _shade_block(block: np.ndarray, *rows: np.ndarray, d1: float, d2: float,
                 edges: bool) -> np.ndarray:
    # Column 0 may be the border beyond the grid; column 1 is always the chunk's own.
    # Each chunk warns of its own cells.
    along_rows = np.ascontiguousarray(rows[0][:, 1], np.float32) if rows else None
    grey, undefined = _core._shade_counted(block, d1, d2, edges=edges, along_rows=along_rows)
    _warn_of_undefined(undefined, stacklevel=2)
    return grey


def _threads(threads: Any) -> int:
    """The core's count of threads: 0 (all cores) for None; TypeError or ValueError for
    anything but a positive whole number."""
    if threads is None:
        return 0
    if isinstance(threads, (bool, np.bool_)) or not isinstance(threads, numbers.Integral):
        raise TypeError(f"threads must be None or a whole number, got {type_name(threads)}")
    if threads < 1:
        raise ValueError(f"threads must be at least 1, got {threads}")
    return int(threads)


def check_cells(dem: Any) -> None:
    """As check_grid, and ValueError for a grid without cells, in memory or on dask."""
    check_grid(dem)
    if dem.size == 0:
        raise ValueError(f"dem has no cells ({dem.shape[0]} x {dem.shape[1]}): a relief needs "
                         "a grid of elevations")


def flag(value: Any, name: str) -> bool:
    """A yes-or-no argument; TypeError for anything but a bool."""
    if not isinstance(value, (bool, np.bool_)):
        raise TypeError(f"{name} must be True or False, got {type_name(value)}")
    return bool(value)


def check_grid(dem: Any) -> None:
    """TypeError unless ``dem`` holds floats or integers, ValueError unless it is 2-D."""
    if dem.dtype.kind not in "fiu":
        raise TypeError(f"dem must be a float or integer array, got dtype {dem.dtype}")
    if dem.ndim != 2:
        raise ValueError("dem must be a 2-D array of elevations (rows, cells of a row), got "
                         f"{dem.ndim} dimension(s)")


def elevations_array(dem: Any) -> np.ndarray:
    """``dem`` as a numpy array of numbers; TypeError for any other."""
    dem = np.asarray(dem)
    if dem.dtype.kind not in "fiu":
        raise TypeError(f"dem must be a float or integer array, got dtype {dem.dtype}")
    return dem


def positions(value: Any, name: str) -> np.ndarray:
    """Grid positions as a float array; TypeError for anything but numbers."""
    result = np.asarray(value)
    if result.dtype.kind not in "fiu":
        raise TypeError(f"{name} must be an array of numbers, got {type_name(value)}")
    return result


def real(value: Any, name: str) -> float:
    """``value`` as a float: TypeError naming ``name`` unless it is a real number (a
    string or a bool is not). A nodata value may be any, NaN and infinities too."""
    if isinstance(value, (bool, np.bool_)) or not isinstance(value, numbers.Real):
        raise TypeError(f"{name} must be a number, got {type_name(value)}")
    return float(value)


def number(value: Any, name: str) -> float:
    """``value`` as a finite float: TypeError naming ``name`` unless it is a real number,
    ValueError unless it is finite."""
    value = real(value, name)
    if not math.isfinite(value):
        raise ValueError(f"{name} must be a finite number, got {value!r}")
    return value


def factor(value: Any, name: str = "z") -> float:
    """A vertical exaggeration as merva shade takes it: a finite number above 0 (0 would
    flatten the relief, a negative one turn it inside out); TypeError or ValueError naming
    ``name`` otherwise."""
    value = real(value, name)
    if not (math.isfinite(value) and value > 0.0):
        raise ValueError(f"{name} must be a finite number above 0, got {value!r}")
    return value


def spacing(value: Any, name: str) -> float:
    """A spacing as the core takes it: a number positive and finite in single precision;
    TypeError or ValueError naming ``name`` otherwise."""
    if isinstance(value, (bool, np.bool_)) or not isinstance(value, numbers.Real):
        raise TypeError(f"{name} must be a number, got {type_name(value)}")
    with np.errstate(over="ignore"):
        single = np.float32(float(value))
    if not (math.isfinite(single) and single > 0.0):
        raise ValueError(f"{name} must be a positive finite spacing in single precision, "
                         f"got {float(value)!r}")
    return float(single)


def type_name(value: Any) -> str:
    return "None" if value is None else f"{type(value).__name__} {value!r}"[:80]


def is_dask(value: Any) -> bool:
    """Whether ``value`` is a dask array; dask itself is not imported to tell."""
    dask_array = sys.modules.get("dask.array")
    return dask_array is not None and isinstance(value, dask_array.Array)


def is_dataarray(value: Any) -> bool:
    xarray = sys.modules.get("xarray")
    return xarray is not None and isinstance(value, xarray.DataArray)


def one_band(da: Any) -> Any:
    """``da`` as a 2-D (y, x) DataArray; ValueError unless it holds one band."""
    import xarray as xr
    import rioxarray  # noqa: F401  (the .rio accessor)
    if not isinstance(da, xr.DataArray):
        hint = (" (a dask or numpy array: merva.shade(array, dx, dy))"
                if hasattr(da, "ndim") else "")
        raise TypeError(f"da must be an xarray.DataArray, got {type(da).__name__}{hint}")
    try:
        x_dim, y_dim = da.rio.x_dim, da.rio.y_dim
    except Exception as e:  # rioxarray's own error for dimensions it does not recognise
        raise ValueError(f"da must have x and y dimensions (x/y, or longitude/latitude), got "
                         f"{da.dims}") from e
    extra = [d for d in da.dims if d not in (x_dim, y_dim)]
    if any(da.sizes[d] != 1 for d in extra):
        raise ValueError(f"da must hold one band, got dimensions {dict(da.sizes)}")
    return da.squeeze(extra).transpose(y_dim, x_dim)


def dataarray_reading(raster: Any, z: float) -> Reading:
    """How a raster's values become elevations, as merva shade reads the same file,
    whether it was opened with ``mask_and_scale`` (values decoded: scale and offset in
    the encoding) or not (stored values: scale and offset in the attributes)."""
    encoding, attrs = raster.encoding, raster.attrs
    nodata = raster.rio.nodata
    if "scale_factor" in encoding or "add_offset" in encoding:
        scale = float(encoding.get("scale_factor", 1.0))
        offset = float(encoding.get("add_offset", 0.0))
        stored = np.dtype(encoding.get("dtype", raster.dtype))
        # Integers decoded in single precision lost the double-precision figures the
        # command computes: they are taken back (exactly, below 2^22) and scaled again.
        # Decoded in double precision, the values are the command's already.
        if (scale, offset) != (1.0, 0.0) and raster.dtype == np.float32 and stored.kind in "iu":
            return Reading(nodata=nodata, scale=scale, offset=offset, z=z, recover=True)
        return Reading(nodata=nodata, z=z)
    scale = float(attrs.get("scale_factor", 1.0))
    offset = float(attrs.get("add_offset", 0.0))
    return Reading(nodata=nodata, scale=scale, offset=offset, z=z)
