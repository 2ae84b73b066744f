"""Helpers of the merva package's tests: test terrain, rasters written with rasterio, the
programs of the build (whose paths CTest passes in the environment) and their files."""
import os
import subprocess
from pathlib import Path

import numpy as np
import pytest
import rasterio

EXAMPLES = Path(__file__).resolve().parents[2] / "examples"


def terrain(rows, cols, seed=1):
    """float32 terrain with gentle and very steep stretches, so that shading meets every
    sun elevation: smooth hills plus noise whose strength varies across the grid."""
    rng = np.random.default_rng(seed)
    y, x = np.mgrid[0:rows, 0:cols]
    hills = 400.0 * np.sin(x / 7.0) * np.cos(y / 5.0) + 3.0 * x
    noise = rng.normal(0.0, 1.0, (rows, cols)) * rng.choice([0.1, 10.0, 300.0, 2000.0], (rows, cols))
    return (1000.0 + hills + noise).astype(np.float32)


def program(variable):
    """The path of a program of the build, from an environment variable such as
    RELUMIN_BIN; the test is skipped without it."""
    path = os.environ.get(variable)
    if not path:
        pytest.skip(f"{variable} is not set (CTest sets it to the program of the build)")
    return path


def write_raster(path, values, transform, crs=None, nodata=None):
    """A one-band GeoTIFF of `values` with this affine transform."""
    with rasterio.open(path, "w", driver="GTiff", width=values.shape[1], height=values.shape[0],
                       count=1, dtype=values.dtype, transform=transform, crs=crs,
                       nodata=nodata) as raster:
        raster.write(values, 1)
    return path


def write_relumin_dem(directory, dem, d1, d2):
    """DEM.asc and SHADE.para for relumin: n1 rows of n2 reals, each in digits that read
    back to its single-precision value."""
    n1, n2 = dem.shape
    header = f"{n1} {n2} {np.float32(d1)} {np.float32(d2)}"
    rows = "\n".join(" ".join(str(v) for v in row) for row in dem.astype(np.float32))
    (directory / "DEM.asc").write_text(f"{header}\n{rows}\n")
    (directory / "SHADE.para").write_text(f"{header} 45.0\n")


def read_grid_file(path):
    """A DEM.asc: its header (n1, n2, d1, d2) as text, and its n1 rows of values."""
    tokens = Path(path).read_text().split()
    n1, n2 = int(tokens[0]), int(tokens[1])
    return tokens[:4], np.array(tokens[4:], dtype=np.float64).reshape(n1, n2)


def run(command, directory):
    """Runs a program in `directory`; fails the test with its standard error if it fails."""
    done = subprocess.run(command, cwd=directory, capture_output=True, text=True)
    assert done.returncode == 0, f"{command} exited with {done.returncode}: {done.stderr}"
    return done
