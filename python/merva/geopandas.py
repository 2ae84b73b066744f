"""Draping of GeoPandas lines and points on a DEM, by the rules of ``merva drape``.

``drape(gdf, dem)`` gives a new GeoDataFrame (or GeoSeries) whose line strings and points
have as z the elevations ``merva drape`` gives the same features on the same DEM: the
value of the cell holding each vertex, or bilinear between the four cell centres around
it, optionally after adding a vertex wherever a segment crosses a cell edge. GeoPandas,
Shapely and pyproj are imported with this module, never with ``merva`` itself.
"""
from __future__ import annotations

import numbers
from typing import Any, Optional, Tuple, Union

import geopandas
import numpy as np
import xarray as xr
from shapely.geometry import LineString, MultiLineString, MultiPoint, Point

from . import xarray as merva_xarray

__all__ = ["drape"]

# Parameters closer than this along a segment give one vertex, as in merva drape: a
# segment through a cell corner crosses both edges there, at parameters that may differ
# in their last bits.
_SAME_PARAMETER = 1e-12


def drape(gdf: Any, dem: Any, *, densify: Union[bool, float] = False,
          interpolation: str = "nearest", nodata: Optional[float] = None) -> Any:
    """A new GeoDataFrame (or GeoSeries, for one) like ``gdf`` with 3-D geometries.

    ``gdf``: a GeoDataFrame or GeoSeries of LineString, MultiLineString, Point and
    MultiPoint geometries (missing and empty ones are kept as they are). ``dem``: a
    DataArray with a transform and CRS (rioxarray's), or the path of a raster, of which
    band 1 is read. ``densify``: True adds a vertex wherever a segment crosses a cell edge
    (as ``--densify``); a number also caps the distance between vertices, in the units of
    ``gdf``'s CRS (as ``--densify-distance``). ``interpolation``: "nearest" (the holding
    cell's value) or "bilinear" (as ``-r``). ``nodata``: the z of vertices outside the DEM
    or over its voids, NaN by default (as ``--nodata``). Index, columns and CRS are
    kept; coordinates are transformed to the DEM's CRS only to find their cells.

    Raises TypeError for geometries drape does not take, ValueError for a bad option.
    """
    if interpolation not in ("nearest", "bilinear"):
        raise ValueError(f'interpolation must be "nearest" or "bilinear", got {interpolation!r}')
    distance = _distance(densify)
    missing = np.nan if nodata is None else float(nodata)
    raster = _raster(dem)
    series = gdf.geometry if isinstance(gdf, geopandas.GeoDataFrame) else gdf
    if not isinstance(series, geopandas.GeoSeries):
        raise TypeError(f"gdf must be a GeoDataFrame or GeoSeries, got {type(gdf).__name__}")
    grid = _Grid(raster, series.crs)
    draped = [_draped(g, grid, bool(densify), distance, interpolation, missing) for g in series]
    result = geopandas.GeoSeries(draped, index=series.index, crs=series.crs, name=series.name)
    if isinstance(gdf, geopandas.GeoSeries):
        return result
    out = gdf.copy()
    out[gdf.geometry.name] = result
    return out


def _distance(densify: Any) -> Optional[float]:
    """The distance cap of ``densify``, None when it is a bool."""
    if isinstance(densify, (bool, np.bool_)):
        return None
    if not isinstance(densify, numbers.Real) or not float(densify) > 0 or not np.isfinite(densify):
        raise ValueError(f"densify must be True, False or a positive distance, got {densify!r}")
    return float(densify)


def _raster(dem: Any) -> xr.DataArray:
    """``dem`` as a DataArray: band 1 of the raster at a path."""
    if isinstance(dem, xr.DataArray):
        return dem
    import rioxarray
    da = rioxarray.open_rasterio(dem)
    return da.isel(band=0) if "band" in da.dims else da


class _Grid:
    """The DEM's cells as merva drape looks them up: GDAL's pixel positions, the holding
    cell's value and the four around a point."""

    def __init__(self, raster: xr.DataArray, crs: Any) -> None:
        self.raster = merva_xarray._one_band(raster)
        t = merva_xarray._transform(self.raster)
        if t is None:
            raise ValueError("the DEM has no georeferencing (no CRS and no GeoTransform)")
        self.t = t
        self.height, self.width = self.raster.shape
        # GDAL's inverse of a north-up geotransform, applied as its tools apply it.
        self.inverse = (-t.c / t.a, 1.0 / t.a, -t.f / t.e, 1.0 / t.e)
        dem_crs = self.raster.rio.crs
        self.to_dem = None
        if crs is not None and dem_crs is not None and not _same_crs(crs, dem_crs):
            from pyproj import Transformer
            self.to_dem = Transformer.from_crs(crs, dem_crs, always_xy=True)

    def in_dem_crs(self, x: np.ndarray, y: np.ndarray) -> Tuple[np.ndarray, np.ndarray]:
        if self.to_dem is None:
            return x, y
        return self.to_dem.transform(x, y)

    def pixel(self, x: np.ndarray, y: np.ndarray) -> Tuple[np.ndarray, np.ndarray]:
        """GDAL's pixel and line positions of map points in the DEM's CRS."""
        i0, i1, i3, i5 = self.inverse
        return i0 + x * i1 + y * 0.0, i3 + x * 0.0 + y * i5

    def cells(self, column: np.ndarray, row: np.ndarray) -> np.ndarray:
        """The values of cells (from 0), NaN outside the grid and over voids."""
        inside = (column >= 0) & (column < self.width) & (row >= 0) & (row < self.height)
        # The centre of each cell, which merva's cell rule puts in that cell.
        x = self.t.c + (np.where(inside, column, -1) + 0.5) * self.t.a
        y = self.t.f + (np.where(inside, row, -1) + 0.5) * self.t.e
        return np.where(inside, merva_xarray.drape(self.raster, x, y), np.nan)


def _same_crs(a: Any, b: Any) -> bool:
    from pyproj import CRS
    return CRS.from_user_input(a) == CRS.from_user_input(b)


def _elevations(grid: _Grid, x: np.ndarray, y: np.ndarray, added: np.ndarray,
                interpolation: str) -> np.ndarray:
    """The z merva drape gives vertices (x, y) in the layer's CRS; ``added`` marks those
    densifying added, which take gdallocationinfo's cell rule."""
    mx, my = grid.in_dem_crs(x, y)
    px, py = grid.pixel(np.asarray(mx, dtype=np.float64), np.asarray(my, dtype=np.float64))
    if interpolation == "bilinear":
        return _bilinear(grid, px, py)
    with np.errstate(invalid="ignore"):
        z = grid.cells(np.floor(px), np.floor(py))
    if not added.all():
        own = ~added
        z[own] = merva_xarray.drape(grid.raster, np.asarray(mx)[own], np.asarray(my)[own])
    return z


def _bilinear(grid: _Grid, px: np.ndarray, py: np.ndarray) -> np.ndarray:
    """Bilinear between the four cell centres around each pixel position, in merva
    drape's order of operations; NaN in the outer half-cell and next to a void."""
    cx, cy = px - 0.5, py - 0.5
    with np.errstate(invalid="ignore"):
        inside = (cx >= 0) & (cx <= grid.width - 1) & (cy >= 0) & (cy <= grid.height - 1)
        inside &= grid.width >= 2 and grid.height >= 2
        column = np.minimum(np.floor(np.where(inside, cx, 0)), grid.width - 2)
        row = np.minimum(np.floor(np.where(inside, cy, 0)), grid.height - 2)
    dx, dy = cx - column, cy - row
    v0, v1 = grid.cells(column, row), grid.cells(column + 1, row)
    v2, v3 = grid.cells(column, row + 1), grid.cells(column + 1, row + 1)
    top = v0 * (1.0 - dx) + v1 * dx
    bottom = v2 * (1.0 - dx) + v3 * dx
    return np.where(inside, top * (1.0 - dy) + bottom * dy, np.nan)


def _densified(coords: np.ndarray, grid: _Grid, cells: bool,
               distance: Optional[float]) -> Tuple[np.ndarray, np.ndarray]:
    """A line's vertices with those densifying adds, and which were added."""
    mx, my = grid.in_dem_crs(coords[:, 0], coords[:, 1])
    px, py = grid.pixel(np.asarray(mx, dtype=np.float64), np.asarray(my, dtype=np.float64))
    points, added = [], []
    for k in range(len(coords)):
        points.append(coords[k, :2])
        added.append(False)
        if k + 1 == len(coords):
            break
        for t in _parameters(coords, k, px, py, grid, cells, distance):
            points.append(coords[k, :2] + t * (coords[k + 1, :2] - coords[k, :2]))
            added.append(True)
    return np.array(points, dtype=np.float64).reshape(-1, 2), np.array(added, dtype=bool)


def _parameters(coords: np.ndarray, k: int, px: np.ndarray, py: np.ndarray, grid: _Grid,
                cells: bool, distance: Optional[float]) -> list:
    """The sorted parameters in (0, 1) of the vertices added to segment k."""
    t = []
    if cells:
        t += _crossings(px[k], px[k + 1], grid.width) + _crossings(py[k], py[k + 1], grid.height)
    length = float(np.hypot(coords[k + 1, 0] - coords[k, 0], coords[k + 1, 1] - coords[k, 1]))
    if distance is not None and length > distance:
        pieces = np.ceil(length / distance)
        t += [j / pieces for j in range(1, int(pieces))]
    kept = []
    for at in sorted(t):
        if not kept or at - kept[-1] > _SAME_PARAMETER:
            kept.append(at)
    return kept


def _crossings(a: float, b: float, extent: int) -> list:
    """The parameters in (0, 1) where a to b crosses a whole position from 0 to extent."""
    if not (a != b) or not (np.isfinite(a) and np.isfinite(b)):
        return []
    low = max(np.ceil(min(a, b)), 0.0)
    high = min(np.floor(max(a, b)), float(extent))
    edges = np.arange(low, high + 1.0) if high >= low else np.empty(0)
    t = (edges - a) / (b - a)
    return [float(v) for v in t if 0 < v < 1]


def _draped(geometry: Any, grid: _Grid, cells: bool, distance: Optional[float],
            interpolation: str, missing: float) -> Any:
    """``geometry`` with the z of its vertices (densified lines), or as it is when it is
    missing or empty."""
    if geometry is None or geometry.is_empty:
        return geometry
    kind = geometry.geom_type
    if kind in ("Point", "MultiPoint"):
        points = [geometry] if kind == "Point" else list(geometry.geoms)
        xy = np.array([p.coords[0][:2] for p in points], dtype=np.float64)
        z = _elevations(grid, xy[:, 0], xy[:, 1], np.zeros(len(xy), bool), interpolation)
        z = np.where(np.isnan(z), missing, z)
        made = [Point(x, y, v) for (x, y), v in zip(xy, z)]
        return made[0] if kind == "Point" else MultiPoint(made)
    if kind not in ("LineString", "MultiLineString"):
        raise TypeError(f"a {kind} cannot be draped; drape takes LineString, MultiLineString, "
                        "Point and MultiPoint geometries")
    lines = [geometry] if kind == "LineString" else list(geometry.geoms)
    made = []
    for line in lines:
        coords = np.array(line.coords, dtype=np.float64)[:, :2]
        if cells or distance is not None:
            coords, added = _densified(coords, grid, cells, distance)
        else:
            added = np.zeros(len(coords), bool)
        z = _elevations(grid, coords[:, 0], coords[:, 1], added, interpolation)
        made.append(LineString(np.column_stack([coords, np.where(np.isnan(z), missing, z)])))
    return made[0] if kind == "LineString" else MultiLineString(made)
