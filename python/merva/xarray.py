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
import rioxarray  # noqa: F401  (the .rio accessor)
import xarray as xr
from affine import Affine

from . import _core
from ._dispatch import dataarray_reading as _reading
from ._dispatch import drape_grid as _drape_grid
from ._dispatch import number as _number
from ._dispatch import one_band as _one_band
from ._dispatch import shade_signed as _shade_signed
from ._dispatch import spacing as _spacing

__all__ = ["shade", "drape", "spacing"]

# Attributes that describe how elevations are stored, never the relief's.
_VALUE_ENCODING = ("_FillValue", "missing_value", "fill_value", "nodata", "scale_factor",
                   "add_offset")

_NO_GEOREFERENCING = (
    "the raster has no georeferencing (no CRS and no GeoTransform), so its spacings and which "
    "way is north are unknown: give spacing=(dx, dy), the metres from one cell of a row to the "
    "next and from one row to the next (rows then run north to south), or write its transform "
    "and CRS with da.rio.write_transform(...) and da.rio.write_crs(...)")


def shade(da: xr.DataArray, *, spacing: Optional[Tuple[float, float]] = None, z: float = 1.0,
          latitude: Optional[float] = None, name: Optional[Hashable] = "relief",
          keep_attrs: bool = False, threads: Optional[int] = None,
          edges: bool = False) -> xr.DataArray:
    """The grey levels (uint8) of a raster's shaded relief, as a DataArray.

    ``da``: one band of elevations with x and y dimensions (a band dimension of size 1 is
    squeezed out) on evenly spaced coordinates, georeferenced by a GeoTransform without
    rotation as rioxarray stores it, or by a CRS and its x and y coordinates.
    ``spacing``: ``(dx, dy)`` in metres, for a raster without georeferencing (rows run
    north to south) or in place of its own.
    ``z``: factor applied to the elevations. ``latitude``: for a geographic CRS, the
    latitude at which degrees along a row become metres, one spacing for every row
    (default: each row at its own latitude, as ``merva shade`` does). The result is named ``name``, has ``da``'s dimension order, coordinates,
    CRS and transform, declares nodata 0, and carries ``da``'s attributes (less those of
    stored values) only with ``keep_attrs``. ``threads``: as for ``merva.shade``, for a
    raster in memory (None: all cores). ``edges``: as for ``merva.shade``, the outer ring
    and the cells next to a void shaded from extrapolated neighbours.
    """
    raster = _one_band(da)
    z = _number(z, "z")
    _warn_of_unread_mask(raster)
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


def drape(da: xr.DataArray, x: Any, y: Any) -> np.ndarray:
    """Elevations (float64) of a raster under map points ``x``, ``y`` in its CRS, as
    arrays of their shape: each from the cell that holds the point, in the band's units
    (scale and offset applied), NaN outside the raster or over a void. A dask-backed
    raster is read only where the points fall.
    """
    raster = _one_band(da)
    t = _transform(raster)
    if t is None:
        raise ValueError("the raster has no georeferencing (no CRS and no GeoTransform), so "
                         "map points cannot be placed on it: write its transform and CRS with "
                         "da.rio.write_transform(...) and da.rio.write_crs(...)")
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

    def shade(self, **options: Any) -> xr.DataArray:
        return shade(self._da, **options)

    def drape(self, x: Any, y: Any) -> np.ndarray:
        return drape(self._da, x, y)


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
    """The raster's transform, or None when it has no georeferencing: the stored
    GeoTransform where the coordinates still agree with it (its exact figures), else the
    one regular coordinates give (after a flip or a slice in memory) when there is a
    transform or a CRS to give them a meaning. ValueError for a rotated grid, irregular
    coordinates or a zero cell size."""
    stored = _stored_transform(da)
    if stored is not None and (stored.b != 0.0 or stored.d != 0.0):
        raise ValueError("the raster's grid is rotated; make it north-up first, e.g. with gdalwarp")
    derived = _transform_of_coordinates(da)
    if stored is None and da.rio.crs is None:
        return None  # coordinates without a CRS: pixel numbers as likely as metres
    if derived is None or (stored is not None and _agree(stored, derived)):
        return stored
    return derived


def _stored_transform(da: xr.DataArray) -> Optional[Affine]:
    """The GeoTransform rioxarray stores, or None; GDAL's stand-in for a raster without
    one (0 1 0 0 1 0) is none."""
    grid_mapping = da.coords.get(da.rio.grid_mapping)
    if grid_mapping is None or "GeoTransform" not in grid_mapping.attrs:
        return None
    t = Affine.from_gdal(*(float(v) for v in grid_mapping.attrs["GeoTransform"].split()))
    return None if t == Affine.identity() else t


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


def _kept_attrs(raster: xr.DataArray) -> dict:
    """The raster's attributes less those that describe its stored values."""
    return {k: v for k, v in raster.attrs.items() if k not in _VALUE_ENCODING}
