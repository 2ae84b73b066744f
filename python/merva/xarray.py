"""Shaded relief and draping of rasters as rioxarray opens them, in memory or with dask.

``shade(da)`` gives the grey levels ``merva shade`` writes for the same raster: spacings
in metres from the raster's transform and CRS by the rules the command uses (one
implementation, in the core), either storage orientation, voids from its nodata value,
NaN and masks, elevations with scale and offset applied, 0 on the outer ring and next to
voids. On a dask-backed DataArray it stays lazy, each chunk shaded with a border of one
cell from its neighbours, so any chunking gives the result of the whole array, on a
distributed cluster as well. dask is needed only for dask-backed rasters.
"""
from __future__ import annotations

import math
import warnings
from typing import Any, Hashable, Optional, Tuple

import numpy as np
import numpy.typing as npt
import rioxarray  # noqa: F401  (the .rio accessor)
import xarray as xr
from affine import Affine

from . import _core
from ._dispatch import MervaWarning
from ._dispatch import dataarray_reading as _reading
from ._dispatch import drape_grid as _drape_grid
from ._dispatch import factor as _factor
from ._dispatch import number as _number
from ._dispatch import one_band as _one_band
from ._dispatch import shade_signed as _shade_signed
from ._dispatch import spacing as _spacing
from ._rules import cited

__all__ = ["shade", "drape", "spacing"]

# Attributes that describe how elevations are stored, never the relief's.
_VALUE_ENCODING = ("_FillValue", "missing_value", "fill_value", "nodata", "scale_factor",
                   "add_offset")

# How to give a raster its transform so that its coordinates say the same: rioxarray
# reads a raster's place from its coordinates as much as from its GeoTransform.
_WRITE_TRANSFORM = (
    "from rioxarray.rioxarray import affine_to_coords; da = da.assign_coords("
    "affine_to_coords(transform, da.rio.width, da.rio.height)).rio.write_transform(transform)"
    ".rio.write_crs(crs)")

_NO_GEOREFERENCING = (
    "the raster has no georeferencing (no CRS and no GeoTransform), so its spacings and which "
    "way is north are unknown: give spacing=(dx, dy), the metres from one cell of a row to the "
    "next and from one row to the next (rows then run as the y coordinate says, north to "
    "south without one), or give it its transform, coordinates and CRS: " + _WRITE_TRANSFORM)


def shade(da: xr.DataArray, *, spacing: Optional[Tuple[float, float]] = None, z: float = 1.0,
          latitude: Optional[float] = None, name: Optional[Hashable] = "relief",
          keep_attrs: bool = False, threads: Optional[int] = None,
          edges: bool = False) -> xr.DataArray:
    """The grey levels (uint8) of a raster's shaded relief, as a DataArray.

    ``da``: one band of elevations with x and y dimensions (a band dimension of size 1 is
    squeezed out) on evenly spaced coordinates, georeferenced by a GeoTransform without
    rotation as rioxarray stores it, or by a CRS and its x and y coordinates.
    ``spacing``: ``(dx, dy)`` in metres, for a raster without georeferencing or in place
    of its own; the y and x coordinates, when there are any, still say which way rows and
    cells run (rows north to south without them).
    ``z``: vertical exaggeration, a finite number above 0, applied to the elevations.
    ``latitude``: for a geographic CRS, the latitude at which degrees along a row become
    metres, one spacing for every row (default: each row at its own latitude, as ``merva
    shade`` does). The result is named ``name``, has ``da``'s dimension order,
    coordinates, CRS and transform, declares nodata 0, and carries ``da``'s attributes
    (less those of stored values) only with ``keep_attrs``. ``threads``: as for
    ``merva.shade``, for a raster in memory (None: all cores). ``edges``: as for
    ``merva.shade``, the outer ring and the cells next to a void shaded from extrapolated
    neighbours. Cells left without a grey level are counted in a ``merva.MervaWarning``.

    Raises ValueError for a raster without georeferencing and no ``spacing``, coordinates
    that disagree with the stored transform, a rotated grid, or a bad argument.
    """
    raster = _one_band(da)
    z = _factor(z)
    _warn_of_unread_mask(raster)
    _warn_of_undeclared_nodata(raster)
    transform = _transform(raster)
    d1, d2 = _signed_spacing(raster, transform, spacing, latitude)
    own_rows = spacing is None and latitude is None
    along_rows = _row_spacings(raster, transform, d2) if own_rows else None
    grey = _shade_signed(raster.data, d1, d2, _reading(raster, z), threads, edges, along_rows)
    attrs = _kept_attrs(raster) if keep_attrs else {"long_name": "shaded relief"}
    out = xr.DataArray(grey, coords=raster.coords, dims=raster.dims, name=name, attrs=attrs)
    if transform is not None:
        out = out.rio.write_transform(transform)
    if raster.rio.crs is not None:
        out = out.rio.write_crs(raster.rio.crs)
    out = out.rio.write_nodata(0)
    return out.transpose(*[d for d in da.dims if d in out.dims])


def spacing(da: xr.DataArray, *, latitude: Optional[float] = None,
            transform: Optional[Affine] = None) -> Tuple[np.float32, np.float32]:
    """``(d1, d2)``: the signed spacings in metres, in single precision, as merva shade
    reads them: d1 from one row to the next (negative for a raster stored south-up), d2
    from one cell of a row to the next (negative for one stored east to west).

    A projected CRS's units are converted to metres; a geographic CRS's degrees become
    metres at 111200 m per degree between rows, times the cosine of ``latitude`` (default:
    the raster's mean latitude) along a row, rounded to the centimetre. Without a CRS the
    transform's units are taken as metres.
    """
    raster = _one_band(da)
    t = _transform(raster) if transform is None else transform
    if t is None:
        raise ValueError(_NO_GEOREFERENCING)
    d1, d2 = _signed_spacing(raster, t, None, latitude)
    return np.float32(d1), np.float32(d2)


def drape(da: xr.DataArray, x: Any, y: Any) -> npt.NDArray[np.float64]:
    """Elevations (float64) of a raster under map points ``x``, ``y`` in its CRS, as
    arrays of their shape: each from the cell that holds the point, in the band's units
    (scale and offset applied), NaN outside the raster or over a void. A dask-backed
    raster is read only where the points fall.
    """
    raster = _one_band(da)
    t = _transform(raster)
    if t is None:
        raise ValueError("the raster has no georeferencing (no CRS and no GeoTransform), so "
                         "map points cannot be placed on it: give it its transform, coordinates "
                         "and CRS: " + _WRITE_TRANSFORM)
    x, y = np.broadcast_arrays(np.asarray(x, dtype=np.float64), np.asarray(y, dtype=np.float64))
    # In the band's units, as merva drape gives them: scale and offset applied in double
    # precision to the stored values (taken back from a decoding in single precision).
    return _drape_grid(raster.data, (x - t.c) / t.a + 1.0, (y - t.f) / t.e + 1.0,
                       _reading(raster, 1.0))


@xr.register_dataarray_accessor("merva")
class MervaAccessor:
    """``da.merva.shade(...)`` and ``da.merva.drape(x, y)``: this module's functions on
    ``da``."""

    def __init__(self, da: xr.DataArray) -> None:
        self._da = da

    def shade(self, *, spacing: Optional[Tuple[float, float]] = None, z: float = 1.0,
              latitude: Optional[float] = None, name: Optional[Hashable] = "relief",
              keep_attrs: bool = False, threads: Optional[int] = None,
              edges: bool = False) -> xr.DataArray:
        return shade(self._da, spacing=spacing, z=z, latitude=latitude, name=name,
                     keep_attrs=keep_attrs, threads=threads, edges=edges)

    def drape(self, x: Any, y: Any) -> npt.NDArray[np.float64]:
        return drape(self._da, x, y)


shade.__doc__ = (shade.__doc__ or "").rstrip() + cited("voids", "orientation", "units") + "\n"

# help(da.merva.shade) shows what merva.xarray.shade takes, and da.merva.drape the same.
MervaAccessor.shade.__doc__ = "merva.xarray.shade on this DataArray.\n\n" + (shade.__doc__ or "")
MervaAccessor.drape.__doc__ = "merva.xarray.drape on this DataArray.\n\n" + (drape.__doc__ or "")


def _signed_spacing(raster: xr.DataArray, t: Optional[Affine],
                    spacing: Optional[Tuple[float, float]],
                    latitude: Optional[float]) -> Tuple[float, float]:
    """(d1, d2) for the core: from ``spacing`` signed by the storage, else from the
    transform and CRS by the command's rules. ValueError for a raster without
    georeferencing and no ``spacing``, or a latitude the command refuses."""
    if latitude is not None:
        latitude = _number(latitude, "latitude")
        if not -90.0 < latitude < 90.0:
            raise ValueError(f"latitude must be strictly between -90 and 90, got {latitude!r}")
    if spacing is not None:
        if latitude is not None:
            raise TypeError("latitude= is for spacings from a geographic CRS; with spacing= "
                            "give the spacings in metres at the latitude wanted")
        dx, dy = _pair(spacing)
        # Without georeferencing, regular coordinates still say which way the grid runs,
        # unless they are only GDAL's pixel grid of a file without one (rows down).
        if t is None and not _pixel_grid(raster):
            t = _transform_of_coordinates(raster)
        if t is None:
            return dy, dx
        return (dy if t.e < 0 else -dy), (dx if t.a > 0 else -dx)
    if t is None:
        raise ValueError(_NO_GEOREFERENCING)
    crs = raster.rio.crs
    geographic = crs is not None and crs.is_geographic
    metres_per_unit = crs.linear_units_factor[1] if crs is not None and crs.is_projected else 1.0
    d1, d2 = _core._grid_spacing(t.to_gdal(), raster.shape[0], geographic, metres_per_unit,
                                 latitude)
    return float(d1), float(d2)


def _row_spacings(raster: xr.DataArray, t: Optional[Affine], d2: float) -> Optional[np.ndarray]:
    """For a geographic raster, the spacing along each row at the row's own latitude as
    merva shade takes it; None otherwise."""
    crs = raster.rio.crs
    if t is None or crs is None or not crs.is_geographic:
        return None
    return _core._row_spacings(t.to_gdal(), raster.shape[0], d2)


def _pair(spacing: Any) -> Tuple[float, float]:
    """``spacing=(dx, dy)`` as two valid spacings; TypeError or ValueError otherwise."""
    try:
        dx, dy = spacing
    except (TypeError, ValueError):
        raise TypeError(f"spacing must be a pair (dx, dy) of numbers, got {spacing!r}") from None
    return _spacing(dx, "spacing dx"), _spacing(dy, "spacing dy")


def _transform(da: xr.DataArray) -> Optional[Affine]:
    """The raster's transform, by one rule, or None when it has no georeferencing. With a
    stored GeoTransform: it, where the coordinates agree with it (its exact figures) or
    there are none; the coordinates' own where they are its cells flipped or sliced in
    memory (the GeoTransform left behind); ValueError where they are other cells (pixel
    numbers, say), as the two cannot both be right. Without one, the coordinates' when a
    CRS gives them a meaning. ValueError too for a rotated grid or irregular coordinates."""
    stored = _stored_transform(da)
    if stored is not None and (stored.b != 0.0 or stored.d != 0.0):
        raise ValueError("the raster's grid is rotated; make it north-up first, e.g. with gdalwarp")
    derived = _transform_of_coordinates(da)
    if stored is None:
        # Coordinates without a CRS: pixel numbers as likely as metres.
        return derived if da.rio.crs is not None else None
    if derived is None or _agree(stored, derived):
        return stored
    if _on_grid(stored, derived):
        return derived
    raise ValueError(
        f"the raster's x and y coordinates (cells of {derived.a:g} by {derived.e:g} from "
        f"{derived.c:g}, {derived.f:g}) disagree with its transform (cells of {stored.a:g} by "
        f"{stored.e:g} from {stored.c:g}, {stored.f:g}); give it coordinates that agree: "
        + _WRITE_TRANSFORM)


def _stored_transform(da: xr.DataArray) -> Optional[Affine]:
    """The GeoTransform rioxarray stores, or None; GDAL's stand-in for a raster without
    one (0 1 0 0 1 0) is none."""
    grid_mapping = da.coords.get(da.rio.grid_mapping)
    if grid_mapping is None or "GeoTransform" not in grid_mapping.attrs:
        return None
    t = Affine.from_gdal(*(float(v) for v in grid_mapping.attrs["GeoTransform"].split()))
    return None if t == Affine.identity() else t


def _pixel_grid(da: xr.DataArray) -> bool:
    """Whether the raster carries GDAL's stand-in GeoTransform (0 1 0 0 1 0) of a file
    without georeferencing: its coordinates are then pixel centres, rows counted down."""
    grid_mapping = da.coords.get(da.rio.grid_mapping)
    if grid_mapping is None or "GeoTransform" not in grid_mapping.attrs:
        return False
    figures = [float(v) for v in grid_mapping.attrs["GeoTransform"].split()]
    return Affine.from_gdal(*figures) == Affine.identity()


def _transform_of_coordinates(da: xr.DataArray) -> Optional[Affine]:
    """The transform the x and y coordinates (cell centres) give, or None without two of
    each; ValueError when they are not evenly spaced. A gap may differ from the first by
    a hundredth of it: coordinates stored in single precision (netCDF) are that rough,
    while a raster with cells left out has gaps of whole steps."""
    steps = []
    for dim in (da.rio.x_dim, da.rio.y_dim):
        if dim not in da.coords or da.sizes[dim] < 2:
            return None
        centres = np.asarray(da.coords[dim].values, dtype=np.float64)
        gaps = np.diff(centres)
        if not (np.all(np.isfinite(gaps)) and gaps[0] != 0.0
                and np.all(np.abs(gaps - gaps[0]) <= 0.01 * abs(gaps[0]))):
            raise ValueError(f"the raster's {dim} coordinates are not evenly spaced: a raster "
                             f"is a regular grid (select a contiguous window with slice)")
        steps.append((centres[0], (centres[-1] - centres[0]) / (len(centres) - 1)))
    (x0, a), (y0, e) = steps
    return Affine(a, 0.0, x0 - a / 2.0, 0.0, e, y0 - e / 2.0)


def _on_grid(stored: Affine, derived: Affine) -> bool:
    """Whether the coordinates' cells are cells of the stored transform's grid: the same
    size (either way round) and corners a whole number of cells from its own."""
    def whole(offset: float, step: float) -> bool:
        return abs(offset / step - round(offset / step)) <= 1e-6
    return (math.isclose(abs(stored.a), abs(derived.a), rel_tol=1e-6)
            and math.isclose(abs(stored.e), abs(derived.e), rel_tol=1e-6)
            and whole(derived.c - stored.c, stored.a) and whole(derived.f - stored.f, stored.e))


def _agree(a: Affine, b: Affine) -> bool:
    """Whether two transforms place the cells alike, to a millionth of a cell."""
    return all(math.isclose(p, q, rel_tol=1e-6) for p, q in ((a.a, b.a), (a.e, b.e))) and all(
        abs(p - q) <= 1e-6 * abs(step) for p, q, step in ((a.c, b.c, a.a), (a.f, b.f, a.e)))


def _warn_of_unread_mask(raster: xr.DataArray) -> None:
    """Warns when the raster was opened from a file whose band has a mask band (a mask
    or alpha band) without masked=True: the cells it hides arrive as elevations, which
    merva shade would take as voids, and nothing in the DataArray tells them apart."""
    source = raster.encoding.get("source")
    if not source or "dtype" in raster.encoding:   # rioxarray notes the dtype when masked
        return
    band = int(raster.coords["band"]) if "band" in raster.coords else 1
    try:
        import rasterio
        from rasterio.enums import MaskFlags
        with rasterio.open(source) as dataset:
            flags = dataset.mask_flag_enums[band - 1]
    except Exception:  # not a file rasterio opens (any more): nothing to tell
        return
    if MaskFlags.per_dataset in flags or MaskFlags.alpha in flags:
        warnings.warn(f"{source} has a mask band that hides cells; open it with masked=True "
                      "so that they are voids, as merva shade takes them", UserWarning,
                      stacklevel=3)


# No-data values DEMs commonly use: cells holding one in a raster that declares none have
# most likely lost the declaration on the way (xarray drops attributes in arithmetic).
_USUAL_NODATA = (-32768.0, -32767.0, -9999.0, -99999.0, float(np.finfo(np.float32).min))


def _warn_of_undeclared_nodata(raster: xr.DataArray) -> None:
    """Warns when an in-memory raster declaring no nodata value has its lowest cells at a
    usual one (e.g. -32768 after ``da * 1.0`` on a plain-opened file): they would be
    shaded as terrain, where merva shade of the file takes them as voids."""
    if raster.rio.nodata is not None or not isinstance(raster.data, np.ndarray):
        return
    values = raster.data
    if values.size == 0 or values.dtype.kind not in "fiu":
        return
    with np.errstate(invalid="ignore"):
        lowest = float(np.nanmin(values)) if values.dtype.kind == "f" else float(values.min())
    if lowest in _USUAL_NODATA:
        count = int(np.count_nonzero(values == lowest))
        warnings.warn(f"{count} cell(s) hold {lowest:g}, a usual no-data value, but the raster "
                      f"declares none (arithmetic drops it): if they are voids, shade "
                      f"da.rio.write_nodata({lowest:g}), or open the file with masked=True",
                      MervaWarning, stacklevel=3)


def _kept_attrs(raster: xr.DataArray) -> dict:
    """The raster's attributes less those that describe its stored values."""
    return {k: v for k, v in raster.attrs.items() if k not in _VALUE_ENCODING}
