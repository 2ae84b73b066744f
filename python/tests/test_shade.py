"""merva.shade: known grey levels, the same levels as relumin, input types and orders
read as GDAL reads them, voids and masks, z, dask arrays shaded lazily, memory, threads,
and the errors of bad input."""
import tracemalloc
from concurrent.futures import ThreadPoolExecutor

import dask.array

import numpy as np
import pytest

import merva
from support import EXAMPLES, program, read_grid_file, run, terrain, write_relumin_dem


def ring(grey):
    return np.concatenate([grey[0], grey[-1], grey[:, 0], grey[:, -1]])


def plane(rows, cols, along_row=0.0, between_rows=0.0):
    y, x = np.mgrid[0:rows, 0:cols]
    return (along_row * x + between_rows * y).astype(np.float32)


def relumin_levels(tmp_path, dem, dx, dy):
    """relumin's grey levels of the interior cells, 0 where relumin writes its marker of
    a level that is not a number."""
    write_relumin_dem(tmp_path, dem, dy, dx)
    run([program("RELUMIN_BIN")], tmp_path)
    tokens = (tmp_path / "MERVA.sh").read_text().split()
    levels = np.array(tokens[4:], dtype=np.int64).reshape(dem.shape[0] - 2, dem.shape[1] - 2)
    return np.where((levels >= 1) & (levels <= 255), levels, 0)


@pytest.mark.parametrize("dem, dx, dy, inside", [
    (plane(6, 7), 30.0, 30.0, 17),                        # flat
    (plane(5, 9), 1.0, 1000.0, 17),                       # flat, any spacings
    (plane(6, 5, between_rows=30.0), 30.0, 30.0, 33),     # rising 1 per spacing, row to row
    (plane(6, 5, between_rows=1.0), 1.0, 1.0, 33),
    (plane(4, 8, along_row=2.0), 2.0, 5.0, 48),           # rising 1 per spacing along a row
])
def test_known_levels(dem, dx, dy, inside):
    grey = merva.shade(dem, dx, dy)
    assert grey.dtype == np.uint8 and grey.shape == dem.shape
    assert (grey[1:-1, 1:-1] == inside).all()
    assert (ring(grey) == 0).all()


def test_same_levels_as_relumin_on_the_sample(tmp_path):
    header, dem = read_grid_file(EXAMPLES / "DEM.asc")
    d1, d2 = float(header[2]), float(header[3])
    grey = merva.shade(dem.astype(np.float32), d2, d1)
    np.testing.assert_array_equal(grey[1:-1, 1:-1], relumin_levels(tmp_path, dem, d2, d1))


@pytest.mark.parametrize("seed, dx, dy", [(1, 30.0, 30.0), (2, 12.5, 40.0), (3, 90.0, 7.0)])
def test_same_levels_as_relumin_on_steep_terrain(tmp_path, seed, dx, dy):
    dem = terrain(23, 41, seed)
    grey = merva.shade(dem, dx, dy)
    np.testing.assert_array_equal(grey[1:-1, 1:-1], relumin_levels(tmp_path, dem, dx, dy))
    assert len(np.unique(grey[1:-1, 1:-1])) > 20


@pytest.mark.parametrize("dtype", [np.float64, np.float16, np.int16, np.uint16, np.int32,
                                   np.int64, np.uint8])
@pytest.mark.parametrize("order", ["C", "F"])
def test_types_and_orders_read_in_single_precision(dtype, order):
    dem = np.random.default_rng(4).integers(0, 200, (9, 12))
    expected = merva.shade(dem.astype(np.float32), 3.0, 2.0)
    grey = merva.shade(np.asarray(dem, dtype=dtype, order=order), 3.0, 2.0)
    np.testing.assert_array_equal(grey, expected)


def test_double_precision_values_rounded_to_single():
    dem = terrain(10, 11).astype(np.float64) + 1e-4
    np.testing.assert_array_equal(merva.shade(dem, 5.0, 5.0),
                                  merva.shade(dem.astype(np.float32), 5.0, 5.0))


@pytest.mark.parametrize("dtype, void, nodata", [
    (np.float32, np.nan, None),
    (np.float32, -9999.0, -9999.0),
    (np.float32, 0.1, 0.1),            # compared in single precision
    (np.float64, np.nan, -9999.0),
    (np.float64, 0.1, 0.1),            # compared in double precision
    (np.int16, -32768, -32768),
    (np.int32, -9999, -9999),
])
def test_voids_and_their_neighbours_get_zero(dtype, void, nodata):
    dem = (terrain(8, 9) / 10.0).astype(dtype)
    filled = merva.shade(dem, 4.0, 4.0, nodata=nodata)
    dem[3, 5] = void
    dem[6, 0] = void
    expected = filled.copy()
    expected[2:5, 4:7] = 0
    expected[5:8, 0:2] = 0
    np.testing.assert_array_equal(merva.shade(dem, 4.0, 4.0, nodata=nodata), expected)


def test_nodata_compared_as_gdal_compares_it_in_the_stored_type():
    # GDAL's no-data mask takes a real within two single-precision epsilons of their sum
    # for the no-data value, in the band's own type: float32(0.1) in a float64 grid is a
    # void under 0.1, as merva shade takes it; 0.1 + 1e-7 lies beyond and is terrain.
    dem = np.full((5, 5), np.float64(np.float32(0.1)))
    assert (merva.shade(dem, 1.0, 1.0, nodata=0.1) == 0).all()
    assert (merva.shade(dem.astype(np.float32), 1.0, 1.0, nodata=0.1) == 0).all()
    assert (merva.shade(dem + 1e-7, 1.0, 1.0, nodata=0.1)[1:-1, 1:-1] == 17).all()


def test_cell_with_undefined_normal_length_gets_zero():
    dem = np.zeros((5, 5), np.float32)
    dem[1, 2] = dem[3, 2] = np.inf   # inf - inf: a gradient that is not a number
    assert merva.shade(dem, 1.0, 1.0)[2, 2] == 0


@pytest.mark.parametrize("dtype", [np.float32, np.float64, np.int32])
def test_z_applied_in_double_precision(dtype):
    dem = (terrain(7, 8) / 3.0).astype(dtype)
    z = 2.7
    scaled = (dem.astype(np.float64) * z).astype(np.float32)
    np.testing.assert_array_equal(merva.shade(dem, 9.0, 9.0, z=z), merva.shade(scaled, 9.0, 9.0))


def test_threads_shade_side_by_side():
    dems = [terrain(300, 200, seed) for seed in range(6)]
    alone = [merva.shade(d, 10.0, 10.0) for d in dems]
    with ThreadPoolExecutor(3) as pool:
        together = list(pool.map(lambda d: merva.shade(d, 10.0, 10.0), dems))
    for a, b in zip(alone, together):
        np.testing.assert_array_equal(a, b)


@pytest.mark.parametrize("dtype", [np.float32, np.float64])
def test_any_number_of_threads_gives_the_same_grey_levels(dtype):
    """Strips on several threads, with voids on and next to the strips' boundaries (a
    strip is 2^18 cells: 218 rows of 1200) and a grid in Fortran order."""
    dem = np.asfortranarray(terrain(1000, 1200).astype(dtype))
    dem[217:220, 5] = np.nan
    dem[436, 600] = np.nan
    expected = merva.shade(dem, 10.0, 10.0, threads=1)
    assert (expected[216:221, 4:7] == 0).all()
    for threads in (None, 2, 7):
        np.testing.assert_array_equal(merva.shade(dem, 10.0, 10.0, threads=threads), expected)


@pytest.mark.parametrize("threads, error", [(0, ValueError), (-2, ValueError), (True, TypeError),
                                            (2.0, TypeError)])
def test_threads_must_be_none_or_a_positive_whole_number(threads, error):
    with pytest.raises(error, match="threads"):
        merva.shade(np.zeros((4, 4)), 1.0, 1.0, threads=threads)


GRID = np.zeros((4, 4), np.float32)


@pytest.mark.parametrize("dem, dx, dy, kwargs, error, message", [
    (np.zeros(5), 1, 1, {}, ValueError, "2-D array of elevations.*got 1 dimension"),
    (np.zeros((4, 4, 1)), 1, 1, {}, ValueError, "2-D array of elevations.*got 3 dimension"),
    (GRID, 0.0, 1, {}, ValueError, "dx must be a positive finite spacing"),
    (GRID, -1.0, 1, {}, ValueError, "dx must be a positive"),
    (GRID, float("nan"), 1, {}, ValueError, "dx must be a positive"),
    (GRID, 1, float("inf"), {}, ValueError, "dy must be a positive"),
    (GRID, 1, 1e-50, {}, ValueError, "dy must be a positive finite spacing in single precision"),
    (GRID, 1e39, 1, {}, ValueError, "dx must be a positive finite spacing in single precision"),
    (GRID, 1, 1, {"z": float("nan")}, ValueError, "z must be a finite number"),
    (GRID.astype(np.float64), 1, 1, {"z": float("inf")}, ValueError, "z must be a finite number"),
    (GRID.astype(np.complex64), 1, 1, {}, TypeError, "float or integer array, got dtype complex64"),
    (np.array([["a"] * 3] * 3), 1, 1, {}, TypeError, "float or integer array"),
    ([[1, None, 2]] * 3, 1, 1, {}, TypeError, "float or integer array, got dtype object"),
    (GRID, "1", 1, {}, TypeError, "dx must be a number, got str '1'"),
    (GRID, None, 30, {}, TypeError, "dx must be a number, got None"),
    (GRID, 1, True, {}, TypeError, "dy must be a number, got bool"),
    (GRID, 1, 1, {"z": "2"}, TypeError, "z must be a number, got str"),
    (GRID.astype(np.int32), 1, 1, {"z": "2"}, TypeError, "z must be a number, got str"),
    (GRID.astype(np.int32), 1e39, 1, {}, ValueError, "dx must be a positive finite spacing"),
    (GRID.astype(np.int32), 1, 1, {"z": float("nan")}, ValueError, "z must be a finite number"),
    (GRID, 1, 1, {"nodata": "x"}, TypeError, "nodata must be a number"),
    (GRID.astype(bool), 1, 1, {}, TypeError, "float or integer array, got dtype bool"),
])
def test_bad_input_raises(dem, dx, dy, kwargs, error, message):
    with pytest.raises(error, match=message):
        merva.shade(dem, dx, dy, **kwargs)


@pytest.mark.parametrize("dtype, void, z", [(np.int16, -32768, 1.0), (np.float32, -9999.0, 1.0),
                                            (np.float64, 1e30, 2.5), (np.int32, 0, 1.5)])
def test_masked_array_mask_marks_voids(dtype, void, z):
    dem = (terrain(9, 10) / 10.0).astype(dtype)
    dem[4, 6] = dem[0, 2] = void
    masked = np.ma.masked_equal(dem, void)
    expected = merva.shade(dem, 3.0, 3.0, nodata=void, z=z)
    np.testing.assert_array_equal(merva.shade(masked, 3.0, 3.0, z=z), expected)
    np.testing.assert_array_equal(merva.shade(masked.astype(np.float64), 3.0, 3.0, z=z), expected)


@pytest.mark.parametrize("shape", [(2, 2), (1, 80), (2, 9), (9, 2), (1, 1)])
def test_grid_below_3_by_3_is_all_outer_ring(shape):
    dem = np.ones(shape, np.float32)
    grey = merva.shade(dem, 1.0, 1.0)
    assert grey.dtype == np.uint8 and grey.shape == shape and not grey.any()
    lazy = merva.shade(dask.array.from_array(dem, chunks=1), 1.0, 1.0)
    np.testing.assert_array_equal(lazy.compute(), grey)


@pytest.mark.parametrize("dtype, nodata, z", [(np.float32, -9999.0, 1.0), (np.float32, None, 3.0),
                                              (np.int16, -32768, 1.0), (np.uint8, 0, 1.0),
                                              (np.int32, -9999, 2.5), (np.float64, None, 0.5)])
@pytest.mark.parametrize("chunks", [(1, 1), (4, 3), ((3, 1, 6, 3), (2, 2, 2, 8, 3)), (13, 17)])
def test_dask_array_shaded_lazily_as_in_memory(dtype, nodata, z, chunks):
    dem = (terrain(13, 17) / 7.0).astype(dtype)
    if nodata is not None:
        dem[0, 5] = dem[6, 1] = dem[7, 7] = dem[12, 16] = nodata
    lazy = merva.shade(dask.array.from_array(dem, chunks=chunks), 3.0, 2.0, nodata=nodata, z=z)
    assert isinstance(lazy, dask.array.Array) and lazy.dtype == np.uint8
    np.testing.assert_array_equal(lazy.compute(), merva.shade(dem, 3.0, 2.0, nodata=nodata, z=z))


@pytest.mark.parametrize("dem, error, message", [
    (np.zeros((4, 4), bool), TypeError, "float or integer array, got dtype bool"),
    (np.zeros((4, 4), np.complex64), TypeError, "float or integer array, got dtype complex64"),
    (np.zeros((4, 4, 2)), ValueError, "2-D array of elevations"),
])
def test_same_errors_in_memory_and_on_dask(dem, error, message):
    for grid in (dem, dask.array.from_array(dem, chunks=2)):
        with pytest.raises(error, match=message):
            merva.shade(grid, 1.0, 1.0)


@pytest.mark.parametrize("dtype, z", [(np.float32, 2.5), (np.float64, 2.5), (np.int32, 2.5),
                                      (np.int16, 1.0), (np.float32, 1.0)])
def test_conversion_holds_a_few_mib_whatever_the_type(dtype, z):
    # The old conversion held 12 bytes a cell for float64 or int32 with z, 4 for int16.
    dem = np.asfortranarray((terrain(1500, 1400) / 3.0).astype(dtype)) if dtype == np.float32 \
        and z == 1.0 else (terrain(1500, 1400) / 3.0).astype(dtype)
    tracemalloc.start()
    try:
        grey = merva.shade(dem, 30.0, 30.0, z=z)
        peak = tracemalloc.get_traced_memory()[1]
    finally:
        tracemalloc.stop()
    assert peak < grey.nbytes + 6 * 2**20, f"{peak / 2**20:.1f} MiB"
    scaled = (dem.astype(np.float64) * z).astype(np.float32)
    np.testing.assert_array_equal(grey, merva.shade(scaled, 30.0, 30.0))


@pytest.mark.parametrize("chunks", [(1, 1), (4, 3), ((3, 1, 6, 3), (2, 2, 2, 8, 3))])
def test_edges_shade_the_ring_and_voids_neighbours_on_every_door(chunks):
    dem = terrain(13, 17)
    dem[0, 5] = dem[6, 1] = dem[7, 7] = dem[12, 16] = np.nan
    plain = merva.shade(dem, 3.0, 2.0)
    edged = merva.shade(dem, 3.0, 2.0, edges=True, threads=1)
    voids = np.isnan(dem)
    # Only the voids are left without a grey level; the rest keeps its own.
    np.testing.assert_array_equal(edged == 0, voids)
    np.testing.assert_array_equal(edged[plain != 0], plain[plain != 0])
    np.testing.assert_array_equal(merva.shade(dem, 3.0, 2.0, edges=True, threads=4), edged)
    lazy = merva.shade(dask.array.from_array(dem, chunks=chunks), 3.0, 2.0, edges=True)
    np.testing.assert_array_equal(lazy.compute(), edged)


def test_edges_must_be_a_bool():
    with pytest.raises(TypeError, match="edges must be True or False, got int"):
        merva.shade(terrain(5, 5), 1.0, 1.0, edges=1)
