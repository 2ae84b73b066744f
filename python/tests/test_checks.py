"""What the Python doors refuse and warn of, as merva shade does: a geometry read by one
rule (never lit from the wrong side), z checked, the command's warnings as MervaWarning
in memory and on dask alike with no numpy warning, and the same error for a grid without
cells."""
import warnings

import dask.array
import numpy as np
import pytest
import xarray as xr
from affine import Affine
from rioxarray.rioxarray import affine_to_coords

import merva
import merva.xarray as mx
from support import terrain

NORTH_UP = Affine(30.0, 0.0, 500000.0, 0.0, -30.0, 4000000.0)


def test_refusals_advice_followed_gives_the_intended_relief():
    values = terrain(15, 12)
    intended = merva.shade(values, 30.0, 30.0)
    pixel_numbers = xr.DataArray(values, dims=("y", "x"),
                                 coords={"y": np.arange(15.0), "x": np.arange(12.0)})
    with pytest.raises(ValueError, match="no georeferencing") as refused:
        mx.shade(pixel_numbers)
    advice = str(refused.value).split("CRS: ", 1)[1]
    scope = {"da": pixel_numbers, "transform": NORTH_UP, "crs": "EPSG:32633"}
    exec(advice, scope)   # the advice as the user types it
    np.testing.assert_array_equal(mx.shade(scope["da"]).values, intended)
    # Only the transform written, as the advice once said: refused, not lit upside down.
    half = pixel_numbers.rio.write_transform(NORTH_UP).rio.write_crs("EPSG:32633")
    with pytest.raises(ValueError, match="disagree with its transform.*affine_to_coords"):
        mx.shade(half)


def test_ascending_y_with_spacing_lit_as_with_a_crs():
    values = terrain(14, 11)
    coords = affine_to_coords(Affine(30.0, 0.0, 0.0, 0.0, 30.0, 0.0), 11, 14)  # south-up
    bare = xr.DataArray(values, dims=("y", "x"), coords=coords)
    with_crs = bare.rio.write_crs("EPSG:32633")
    on_the_map = merva.shade(values[::-1], 30.0, 30.0)[::-1]
    np.testing.assert_array_equal(mx.shade(with_crs).values, on_the_map)
    for da in (bare, with_crs):
        np.testing.assert_array_equal(mx.shade(da, spacing=(30.0, 30.0)).values, on_the_map)


@pytest.mark.parametrize("z", [0.0, -1.0, -0.5, float("inf"), float("nan")])
def test_z_finite_and_above_zero(z):
    values = terrain(5, 5)
    da = xr.DataArray(values, dims=("y", "x"))
    for call in (lambda: merva.shade(values, 1.0, 1.0, z=z),
                 lambda: merva.shade(dask.array.from_array(values), 1.0, 1.0, z=z),
                 lambda: mx.shade(da, spacing=(1.0, 1.0), z=z),
                 lambda: da.merva.shade(spacing=(1.0, 1.0), z=z)):
        with pytest.raises(ValueError, match="z must be a finite number above 0"):
            call()


def shaded_in_memory(dem, z):
    return merva.shade(dem, 30.0, 30.0, z=z)


def shaded_on_dask(dem, z):
    return merva.shade(dask.array.from_array(dem, chunks=4), 30.0, 30.0, z=z).compute()


@pytest.mark.parametrize("shaded", [shaded_in_memory, shaded_on_dask])
@pytest.mark.parametrize("dtype, z, stored", [
    (np.float32, 1e39, None),         # z beyond single precision
    (np.float64, 1e39, None),
    (np.float64, 1.0, 1e300),         # a stored value beyond single precision: a void
])
def test_warnings_are_mervas_and_no_numpy_warning_leaks(shaded, dtype, z, stored):
    dem = terrain(9, 10).astype(dtype)
    if stored is not None:
        dem[4, 3] = dem[4, 5] = stored
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        grey = shaded(dem, z)
    kinds = {type(w.message) for w in caught}
    expect_warning = z != 1.0
    assert kinds == ({merva.MervaWarning} if expect_warning else set()), [
        str(w.message) for w in caught]
    assert grey.shape == dem.shape


def test_undefined_cells_counted_as_the_command_counts_them():
    dem = np.ones((5, 5), np.float32)
    with pytest.warns(merva.MervaWarning, match=r"^9 cell\(s\) given no grey level"):
        merva.shade(dem, 1.0, 1.0, z=1e39)


@pytest.mark.parametrize("shape", [(0, 0), (0, 4), (4, 0)])
def test_grid_without_cells_the_same_error_in_memory_and_on_dask(shape):
    messages = []
    for dem in (np.zeros(shape), dask.array.zeros(shape)):
        with pytest.raises(ValueError, match="dem has no cells") as refused:
            merva.shade(dem, 1.0, 1.0)
        messages.append(str(refused.value))
    assert messages[0] == messages[1]


@pytest.mark.parametrize("shape", [(1, 1), (2, 7), (1, 9)])
def test_small_dask_grid_is_all_outer_ring_as_in_memory(shape):
    dem = terrain(*shape)
    lazy = merva.shade(dask.array.from_array(dem), 1.0, 1.0)
    np.testing.assert_array_equal(lazy.compute(), merva.shade(dem, 1.0, 1.0))


def test_nodata_lost_in_arithmetic_is_warned_of(tmp_path):
    from support import write_raster
    import rioxarray
    values = terrain(10, 12).astype(np.int16)
    values[4, 5] = -32768
    path = write_raster(tmp_path / "dem.tif", values, NORTH_UP, "EPSG:32633", nodata=-32768)
    plain = rioxarray.open_rasterio(path)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        mx.shade(plain)                     # declared: a void, nothing to say
    with pytest.warns(merva.MervaWarning, match=r"1 cell\(s\) hold -32768.*write_nodata"):
        mx.shade(plain * 1.0)
