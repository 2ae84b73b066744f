"""A geographic raster is shaded with each row's own spacing along the row: a round hill
(round in metres) far from the raster's middle latitude is lit as the same hill on a
projected grid of the same spacings in metres; --latitude keeps one spacing for all rows."""
import numpy as np
import pytest
import rasterio
from affine import Affine

from support import program, run, write_raster

STEP = 0.01       # degrees, both ways
RADIUS = 10000.0  # metres
HEIGHT = 800.0    # metres
LATITUDES = (0.2, 40.0, 75.0)


def read_raster(path):
    with rasterio.open(path) as raster:
        return raster.read(1)


def hill(x, y):
    """A round hill of HEIGHT and RADIUS centred at (0, 0), in metres."""
    r = np.hypot(x, y)
    return np.where(r < RADIUS, HEIGHT * np.cos(np.pi * r / (2 * RADIUS)) ** 2, 0.0)


def spacing(latitude):
    """111200 m per degree times the cosine, to the centimetre, as merva converts it."""
    return round(111200 * STEP * np.cos(np.radians(latitude)) * 100) / 100


@pytest.fixture(scope="module")
def geographic(tmp_path_factory):
    """A 0 to 80 N raster holding the hills, and where their centres lie (row, column)."""
    directory = tmp_path_factory.mktemp("latitude")
    rows, columns = round(80 / STEP), round(1.2 / STEP)
    latitude = 80 - (np.arange(rows) + 0.5) * STEP
    longitude = (np.arange(columns) + 0.5) * STEP
    column = columns // 2
    dem = np.zeros((rows, columns))
    centres = []
    for phi in LATITUDES:
        row = int(np.argmin(np.abs(latitude - phi)))
        x = (longitude[None, :] - longitude[column]) * 111200 * np.cos(np.radians(latitude[:, None]))
        dem += hill(x, (latitude[:, None] - latitude[row]) * 111200)
        centres.append((row, column, latitude[row]))
    write_raster(directory / "dem.tif", dem.astype(np.float32), Affine(STEP, 0, 0, 0, -STEP, 80),
                 "EPSG:4326")
    return directory, centres


def projected_relief(directory, latitude):
    """merva shade of the hill on a projected grid of the geographic raster's spacings at
    `latitude`, without its outer ring, and the hill's reach in cells (rows, columns)."""
    between, along = spacing(0.0), spacing(latitude)
    n, m = int(RADIUS / between) + 3, int(RADIUS / along) + 3
    y, x = np.mgrid[-n:n + 1, -m:m + 1]
    write_raster(directory / "utm.tif", hill(x * along, y * between).astype(np.float32),
                 Affine(along, 0, 500000, 0, -between, 5000000), "EPSG:32633")
    run([program("MERVA_BIN"), "-q", "shade", "utm.tif", "-o", "utm-relief.tif"], directory)
    return read_raster(directory / "utm-relief.tif")[1:-1, 1:-1], n - 1, m - 1


@pytest.mark.parametrize("options, agree", [([], [True, True, True]),
                                            (["--latitude", "40"], [False, True, False])])
def test_each_hill_lit_as_on_a_projected_grid(geographic, options, agree):
    directory, centres = geographic
    run([program("MERVA_BIN"), "-q", "shade", "dem.tif", "-o", "relief.tif", *options], directory)
    relief = read_raster(directory / "relief.tif").astype(int)
    for (row, column, latitude), expected in zip(centres, agree):
        reference, n, m = projected_relief(directory, latitude)
        window = relief[row - n:row + n + 1, column - m:column + m + 1]
        within_one = np.abs(window - reference.astype(int)) <= 1
        share = within_one.mean()
        assert (share >= 0.99) == expected, f"hill at {latitude:.3f} N: {share:.4f} within one level"


def test_import_warns_of_a_spacing_that_varies_over_the_rows(tmp_path):
    warning = ("merva import: warning: the spacing along a row varies by more than 1 % over "
               "dem.tif's latitudes; the files hold the one at its mean latitude (merva shade "
               "gives each row its own)\n")
    # From 77.5 to 79.5 N the cosine changes by 19 %, from 40.005 to 40.015 N by 0.02 %.
    for top, step, expected in ((80.0, 1.0, warning), (40.02, STEP, "")):
        write_raster(tmp_path / "dem.tif", np.full((3, 3), 5.0, np.float32),
                     Affine(step, 0, 0, 0, -step, top), "EPSG:4326")
        done = run([program("MERVA_BIN"), "-q", "import", "dem.tif", "-o", "out"], tmp_path)
        assert done.stderr == expected


@pytest.mark.parametrize("chunks", [None, (1000, 60), (777, 120)])
@pytest.mark.parametrize("options", [[], ["--latitude", "40"], ["-compute_edges"]])
def test_xarray_shades_each_row_as_the_command(geographic, chunks, options):
    import merva.xarray as mx
    import rioxarray
    directory, _ = geographic
    run([program("MERVA_BIN"), "-q", "shade", "dem.tif", "-o", "relief.tif", *options], directory)
    da = rioxarray.open_rasterio(directory / "dem.tif", chunks=chunks)
    latitude = float(options[1]) if "--latitude" in options else None
    grey = mx.shade(da, latitude=latitude, edges="-compute_edges" in options)
    assert grey.values.tobytes() == read_raster(directory / "relief.tif").tobytes()
