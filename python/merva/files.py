"""Shaded relief of a raster file with dask, each chunk read from the file by the worker
that shades it.

``shade(source)`` is a lazy, dask-backed DataArray of the grey levels ``merva shade``
writes for the file: each chunk is read by its task with a border of one cell (one
windowed read through rasterio, no overlap between chunks in the graph) and shaded by
the core, so any chunking gives the whole raster's result and a worker holds a few
chunks whatever the raster's size. ``write_tiles(source, directory)`` writes it as one
GeoTIFF (or COG) per chunk, each by the task that shaded it, plus a VRT over them.

Which to use when:

- one machine, one output file: the ``merva shade`` command (all cores, compressing on
  them too);
- a cluster, or a raster bigger than a worker's memory, and a result to keep:
  ``write_tiles``, whose tasks write files of their own with no lock, so that N workers
  write N times as fast; the VRT reads as one raster (``gdal_translate`` it to one file
  if a single file is needed);
- a result to compute on further with dask or xarray: ``shade``; writing it with
  ``rio.to_raster(..., lock=...)`` to one GeoTIFF serialises the writes behind the lock.

``merva.xarray.shade`` of a DataArray opened with chunks gives the same grey levels but
passes each chunk's neighbours through the graph: it suits arrays that are not files.
"""
from __future__ import annotations

import os
import threading
from pathlib import Path
from typing import Any, Optional, Tuple, Union

import numpy as np
import rasterio
from rasterio.enums import MaskFlags
from rasterio.windows import Window

from . import _core
from ._dispatch import number as _number

__all__ = ["shade", "write_tiles"]

Source = Union[str, os.PathLike, Any]

# The datasets a worker process has open, by path and thread: opened once per worker,
# not once per chunk.
_open = threading.local()


def shade(source: Source, *, chunks: Any = "auto", band: int = 1, z: float = 1.0,
          latitude: Optional[float] = None, name: str = "relief") -> Any:
    """The grey levels (uint8) of a raster file's shaded relief as a lazy DataArray.

    ``source``: a path GDAL opens, or a DataArray opened from a file with
    ``rioxarray.open_rasterio`` (its file and band are read again, by window).
    ``chunks``: the chunks of the result, as dask takes them (an int, a pair, or
    row and column sizes), or "auto": about 16 M cells of whole blocks of the file
    (whole rows of a file stored in full-width strips, whose memory then grows with the
    width: give chunks for a very wide one). ``band``, ``z`` and ``latitude`` as for ``merva shade``.
    The result has the raster's coordinates, CRS and transform and declares nodata 0.
    """
    import dask.array as da
    import xarray as xr

    plan, raster = _plan(source, band, z, latitude)
    grid = da.core.normalize_chunks(_chunks(plan, chunks), (plan["height"], plan["width"]),
                                    dtype=np.uint8)
    grey = da.map_blocks(_shade_chunk, plan, dtype=np.uint8, chunks=grid,
                         meta=np.empty((0, 0), np.uint8))
    out = xr.DataArray(grey, coords={"y": raster.y, "x": raster.x}, dims=("y", "x"), name=name,
                       attrs={"long_name": "shaded relief"})
    out = out.rio.write_transform(raster.rio.transform())
    if raster.rio.crs is not None:
        out = out.rio.write_crs(raster.rio.crs)
    return out.rio.write_nodata(0)


def write_tiles(source: Source, directory: Union[str, os.PathLike], *, chunks: Any = "auto",
                band: int = 1, z: float = 1.0, latitude: Optional[float] = None,
                driver: str = "GTiff", compress: Optional[str] = "DEFLATE",
                compute: bool = True) -> Any:
    """Writes the shaded relief of a raster file as one tile per chunk under ``directory``
    (``relief_<row>_<column>.tif``, DEFLATE-compressed unless ``compress`` is None, or
    COGs with ``driver="COG"``) and ``relief.vrt`` over them, and gives the VRT's path.
    Each tile is read, shaded and written by one task. With ``compute=False``, a dask
    delayed object that does it all. Other arguments as for ``shade``.
    """
    import dask
    import dask.array as da

    plan, raster = _plan(source, band, z, latitude)
    directory = Path(directory)
    directory.mkdir(parents=True, exist_ok=True)
    shape = (plan["height"], plan["width"])
    grid = da.core.normalize_chunks(_chunks(plan, chunks), shape, dtype=np.uint8)
    options = {"driver": driver, "compress": compress, "crs": raster.rio.crs,
               "transform": raster.rio.transform(), "directory": str(directory), "grid": grid}
    # One task a tile, from the file to the tile: nothing but a marker leaves a worker.
    tiles = da.map_blocks(_write_chunk, plan, options, dtype=np.int64,
                          chunks=tuple((1,) * len(sizes) for sizes in grid),
                          meta=np.empty((0, 0), np.int64))
    done = dask.delayed(_write_vrt)(tiles, str(directory), grid, shape, options)
    return done.compute() if compute else done


def _plan(source: Source, band: int, z: float, latitude: Optional[float]) -> tuple:
    """What every chunk's task needs (the file, band, size, value rule and spacings), and
    the band opened lazily by rioxarray, for its coordinates."""
    import rioxarray
    import xarray as xr

    from . import xarray as merva_xarray

    z = _number(z, "z")
    if isinstance(source, xr.DataArray):
        path = source.encoding.get("source")
        if path is None:
            raise ValueError("the DataArray was not opened from a file (no encoding['source']): "
                             "shade it with merva.xarray.shade")
        if "band" in source.coords and source.coords["band"].size == 1:
            band = int(source.coords["band"])
    else:
        path = os.fspath(source)
    with rasterio.open(path) as dataset:
        if not 1 <= band <= dataset.count:
            raise ValueError(f"{path} has no band {band} (it has {dataset.count})")
        flags = dataset.mask_flag_enums[band - 1]
        plan = {"path": path, "band": band, "height": dataset.height, "width": dataset.width,
                "nodata": dataset.nodatavals[band - 1], "scale": dataset.scales[band - 1],
                "offset": dataset.offsets[band - 1], "z": z,
                "block": dataset.block_shapes[band - 1],
                # GDAL's mask only where it is not the no-data test the core makes itself.
                "mask": MaskFlags.per_dataset in flags or MaskFlags.alpha in flags}
    raster = rioxarray.open_rasterio(path, masked=False).sel(band=band)
    d1, d2 = merva_xarray.spacing(raster, latitude=latitude)
    plan.update(d1=float(d1), d2=float(d2))
    return plan, raster


def _chunks(plan: dict, chunks: Any) -> Any:
    """``chunks``, or for "auto" chunks of about 16 M cells made of whole blocks of the
    file: whole rows for a file stored in strips as wide as the raster (a narrower window
    of them would read every strip in full), squares of whole tiles for a tiled one."""
    if not (isinstance(chunks, str) and chunks == "auto"):
        return chunks
    block_rows, block_columns = plan["block"]
    target = 16 << 20
    if block_columns >= plan["width"]:
        rows = max(block_rows, target // plan["width"] // block_rows * block_rows)
        return (rows, plan["width"])
    side = max(1, int(target ** 0.5) // max(block_rows, block_columns))
    return (side * block_rows, side * block_columns)


def _dataset(path: str) -> Any:
    """This thread's open dataset of ``path``."""
    datasets = getattr(_open, "datasets", None)
    if datasets is None:
        datasets = _open.datasets = {}
    if path not in datasets:
        datasets[path] = rasterio.open(path)
    return datasets[path]


def _halo_window(plan: dict, rows: Tuple[int, int], columns: Tuple[int, int]) -> tuple:
    """The chunk's window with a border of one cell, cut to the raster, and the chunk's
    place in it (rows, columns)."""
    r0, r1 = max(rows[0] - 1, 0), min(rows[1] + 1, plan["height"])
    c0, c1 = max(columns[0] - 1, 0), min(columns[1] + 1, plan["width"])
    inside = (slice(rows[0] - r0, rows[1] - r0), slice(columns[0] - c0, columns[1] - c0))
    return Window(c0, r0, c1 - c0, r1 - r0), inside


def _shade_window(plan: dict, rows: Tuple[int, int], columns: Tuple[int, int]) -> np.ndarray:
    """The grey levels of one chunk: its cells and their border read from the file in one
    window, shaded by the core on this one thread. Where the chunk meets the raster's edge
    the window stops there, and its outer ring, 0, is the raster's."""
    window, inside = _halo_window(plan, rows, columns)
    dataset = _dataset(plan["path"])
    stored = dataset.read(plan["band"], window=window)
    if min(stored.shape) < 3:
        # A chunk one cell across on the raster's edge: all of it is the outer ring.
        return np.zeros((rows[1] - rows[0], columns[1] - columns[0]), np.uint8)
    mask = dataset.read_masks(plan["band"], window=window) if plan["mask"] else None
    grey = _core._shade(stored, plan["d1"], plan["d2"], plan["nodata"], plan["z"], plan["scale"],
                        plan["offset"], mask, 1)
    return grey[inside]


def _shade_chunk(plan: dict, block_info: Any = None) -> np.ndarray:
    rows, columns = block_info[None]["array-location"]
    return _shade_window(plan, rows, columns)


def _write_chunk(plan: dict, options: dict, block_info: Any = None) -> np.ndarray:
    """Shades one chunk and writes it as a tile of its own, georeferenced where it lies."""
    row, column = block_info[None]["chunk-location"]
    starts = [np.cumsum((0,) + sizes) for sizes in options["grid"]]
    rows = (int(starts[0][row]), int(starts[0][row + 1]))
    columns = (int(starts[1][column]), int(starts[1][column + 1]))
    grey = _shade_window(plan, rows, columns)
    transform = options["transform"] * rasterio.Affine.translation(columns[0], rows[0])
    profile = {"driver": options["driver"], "width": grey.shape[1], "height": grey.shape[0],
               "count": 1, "dtype": "uint8", "nodata": 0, "crs": options["crs"],
               "transform": transform}
    if options["compress"]:
        profile["compress"] = options["compress"]
    if options["driver"] == "GTiff":
        profile.update(tiled=True, blockxsize=256, blockysize=256)
    with rasterio.open(_tile_path(options["directory"], row, column), "w", **profile) as tile:
        tile.write(grey, 1)
    return np.ones((1, 1), np.int64)


def _tile_path(directory: str, row: int, column: int) -> str:
    return os.path.join(directory, f"relief_{row}_{column}.tif")


def _write_vrt(tiles: np.ndarray, directory: str, chunks: tuple, shape: tuple,
               options: dict) -> str:
    """The VRT over the tiles, once every tile is written (``tiles`` is there to wait for
    them)."""
    t = options["transform"]
    crs = options["crs"]
    sources = []
    r0 = 0
    for row, rows in enumerate(chunks[0]):
        c0 = 0
        for column, columns in enumerate(chunks[1]):
            name = os.path.basename(_tile_path(directory, row, column))
            sources.append(
                f'    <ComplexSource><SourceFilename relativeToVRT="1">{name}</SourceFilename>'
                f'<SourceBand>1</SourceBand>'
                f'<SourceProperties RasterXSize="{columns}" RasterYSize="{rows}" '
                f'DataType="Byte" BlockXSize="256" BlockYSize="256"/>'
                f'<SrcRect xOff="0" yOff="0" xSize="{columns}" ySize="{rows}"/>'
                f'<DstRect xOff="{c0}" yOff="{r0}" xSize="{columns}" ySize="{rows}"/>'
                f'<NODATA>0</NODATA></ComplexSource>')
            c0 += columns
        r0 += rows
    srs = "" if crs is None else f"  <SRS>{_escape(crs.to_wkt())}</SRS>\n"
    text = (f'<VRTDataset rasterXSize="{shape[1]}" rasterYSize="{shape[0]}">\n{srs}'
            f"  <GeoTransform>{t.c!r}, {t.a!r}, {t.b!r}, {t.f!r}, {t.d!r}, {t.e!r}</GeoTransform>\n"
            f'  <VRTRasterBand dataType="Byte" band="1">\n    <NoDataValue>0</NoDataValue>\n'
            + "\n".join(sources) + "\n  </VRTRasterBand>\n</VRTDataset>\n")
    path = os.path.join(directory, "relief.vrt")
    Path(path).write_text(text)
    return path


def _escape(text: str) -> str:
    return text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")
