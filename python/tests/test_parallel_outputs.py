"""merva shade compresses a GeoTIFF or COG on its -j threads: the file has the bytes of a
one-thread run, block for block, in every layout of blocks."""
import numpy as np
import pytest
import rasterio
from affine import Affine

from support import program, run, terrain, write_raster


@pytest.mark.parametrize("name, options", [
    ("tiled.tif", ["-co", "TILED=YES", "-co", "BLOCKXSIZE=128", "-co", "BLOCKYSIZE=64",
                   "-co", "COMPRESS=DEFLATE"]),
    ("strips.tif", ["-co", "COMPRESS=DEFLATE", "-co", "PREDICTOR=2"]),
    ("cog.tif", ["-of", "COG", "-co", "BLOCKSIZE=128", "-co", "COMPRESS=DEFLATE"]),
    ("cog.tif", ["-of", "COG", "-co", "BLOCKSIZE=256"]),
    ("own.tif", ["-co", "COMPRESS=LZW", "-co", "NUM_THREADS=2"]),
])
def test_threads_write_the_bytes_of_one(tmp_path, name, options):
    dem = terrain(517, 701)
    write_raster(tmp_path / "dem.tif", dem, Affine(30.0, 0.0, 500000.0, 0.0, -30.0, 4000000.0),
                 "EPSG:32633")
    merva = program("MERVA_BIN")
    for jobs in ("1", "4"):
        run([merva, "-q", "shade", "-j", jobs, "dem.tif", "-o", f"{jobs}-{name}", *options],
            tmp_path)
    one, four = (tmp_path / f"{jobs}-{name}" for jobs in ("1", "4"))
    with rasterio.open(four) as relief:
        assert relief.compression is not None
        assert relief.read(1).any()
    assert one.read_bytes() == four.read_bytes()
