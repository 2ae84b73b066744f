"""merva.xarray on rasters as rioxarray opens them: spacings in metres as merva reads
them, either storage orientation, what the result keeps, voids, any dask chunking giving
the whole array's result, and draping at map points."""
import math
import subprocess
import sys

import numpy as np
import pytest
import rasterio
import rioxarray
import xarray as xr
from affine import Affine

import merva
import merva.xarray as mx
from support import program, read_grid_file, run, terrain, write_raster

ORIGIN = Affine(30.0, 0.0, 500000.0, 0.0, -30.0, 4000000.0)   # north-up, 30 m cells
DEGREES = Affine(1 / 1200, 0.0, -84.5, 0.0, -1 / 1200, 37.0)  # 3 arc-seconds


def open_raster(tmp_path, values, transform=ORIGIN, crs="EPSG:32633", nodata=None, name="dem"):
    path = write_raster(tmp_path / f"{name}.tif", values, transform, crs, nodata)
    return rioxarray.open_rasterio(path)


def stored_as(values, transform, flip_rows, flip_columns):
    """The same terrain stored south-up and/or east to west: the rows and/or cells of a
    row reversed, and a transform that puts each cell in the same place on the map."""
    height, width = values.shape
    if flip_rows:
        values = values[::-1]
        transform = Affine(transform.a, 0.0, transform.c, 0.0, -transform.e,
                           transform.f + transform.e * height)
    if flip_columns:
        values = values[:, ::-1]
        transform = Affine(-transform.a, 0.0, transform.c + transform.a * width, 0.0,
                           transform.e, transform.f)
    return np.ascontiguousarray(values), transform


def on_the_map(grey, flip_rows, flip_columns):
    values = grey.values
    return values[::-1 if flip_rows else 1, ::-1 if flip_columns else 1]


@pytest.mark.parametrize("crs, transform, latitude, expected", [
    ("EPSG:32633", ORIGIN, None, (30.0, 30.0)),
    (None, Affine(2.5, 0, 0, 0, -4.0, 0), None, (4.0, 2.5)),         # no CRS: metres
    ("EPSG:2227", Affine(10.0, 0, 0, 0, -10.0, 0), None,             # US survey feet
     (10 * 0.30480060960121924, 10 * 0.30480060960121924)),
    ("EPSG:4326", Affine(1 / 1200, 0, 0, 0, -1 / 1200, 60.0 + 12 / 2400), None,
     (92.67, 46.33)),                                                 # mean latitude 60
    ("EPSG:4326", DEGREES, 60.0, (92.67, 46.33)),
    ("EPSG:4326", Affine(-1 / 1200, 0, 0, 0, 1 / 1200, 0.0), 0.0, (-92.67, -92.67)),
    ("EPSG:4326", Affine(3 / 256, 0, 0, 0, -3 / 256, 0.0), 0.0,       # 130312.5 cm exactly:
     (1303.13, 1303.13)),                                             # halves away from zero
    ("EPSG:32633", Affine(30.0, 0, 0, 0, 30.0, 0), None, (-30.0, 30.0)),    # south-up
    ("EPSG:32633", Affine(-30.0, 0, 0, 0, -30.0, 0), None, (30.0, -30.0)),  # east to west
])
def test_signed_spacing_in_metres(tmp_path, crs, transform, latitude, expected):
    da = open_raster(tmp_path, np.zeros((12, 10), np.float32), transform, crs)
    d1, d2 = mx.spacing(da, latitude=latitude)
    assert (d1, d2) == (np.float32(expected[0]), np.float32(expected[1]))


@pytest.mark.parametrize("crs, transform, latitude", [
    ("EPSG:32633", Affine(30.0, 0, 500000, 0, -25.0, 4000000), None),
    ("EPSG:2227", Affine(7.0, 0, 6000000, 0, -9.0, 2000000), None),
    ("EPSG:4326", DEGREES, None),
    ("EPSG:4326", Affine(0.00037, 0, 10.0, 0, -0.00041, -33.3), None),
    ("EPSG:4326", DEGREES, 12.5),
    ("EPSG:4326", Affine(3 / 256, 0, 0, 0, -3 / 256, 0.0), 0.0),
])
def test_same_spacings_as_merva_import(tmp_path, crs, transform, latitude):
    da = open_raster(tmp_path, terrain(14, 9), transform, crs)
    options = [] if latitude is None else ["--latitude", str(latitude)]
    run([program("MERVA_BIN"), "-q", "import", "dem.tif", "-o", "out", *options], tmp_path)
    header, _ = read_grid_file(tmp_path / "out" / "DEM.asc")
    assert mx.spacing(da, latitude=latitude) == (np.float32(header[2]), np.float32(header[3]))


@pytest.mark.parametrize("flip_rows, flip_columns", [(True, False), (False, True), (True, True)])
@pytest.mark.parametrize("crs, transform", [("EPSG:32633", ORIGIN), ("EPSG:4326", DEGREES)])
def test_either_orientation_gives_the_same_map(tmp_path, crs, transform, flip_rows, flip_columns):
    values = terrain(17, 13)
    north_up = mx.shade(open_raster(tmp_path, values, transform, crs, name="north"))
    flipped_values, flipped_transform = stored_as(values, transform, flip_rows, flip_columns)
    flipped = open_raster(tmp_path, flipped_values, flipped_transform, crs, name="flipped")
    grey = mx.shade(flipped)
    np.testing.assert_array_equal(on_the_map(grey, flip_rows, flip_columns), north_up.values)
    # The north-up raster flipped in memory, its stored GeoTransform left behind.
    source = open_raster(tmp_path, values, transform, crs, name="again")
    in_memory = source.isel(y=slice(None, None, -1 if flip_rows else 1),
                            x=slice(None, None, -1 if flip_columns else 1))
    np.testing.assert_array_equal(on_the_map(mx.shade(in_memory), flip_rows, flip_columns),
                                  north_up.values)


def test_north_up_equals_merva_shade_of_the_array(tmp_path):
    values = terrain(15, 16)
    grey = mx.shade(open_raster(tmp_path, values))
    np.testing.assert_array_equal(grey.values, merva.shade(values, 30.0, 30.0))


def test_result_is_the_relief_on_the_same_grid(tmp_path):
    da = open_raster(tmp_path, terrain(9, 11), nodata=-9999.0)
    da.attrs.update(long_name="elevation", units="m", STATISTICS_MAXIMUM=3000.0)
    grey = mx.shade(da)
    assert grey.dtype == np.uint8 and grey.dims == ("y", "x") and grey.name == "relief"
    np.testing.assert_array_equal(grey.x.values, da.x.values)
    np.testing.assert_array_equal(grey.y.values, da.y.values)
    assert grey.coords["band"].item() == 1
    assert grey.rio.crs == da.rio.crs
    assert grey.rio.transform() == da.rio.transform()
    assert grey.rio.nodata == 0
    assert grey.attrs == {"long_name": "shaded relief", "_FillValue": 0}
    grey.rio.to_raster(tmp_path / "relief.tif")
    with rasterio.open(tmp_path / "relief.tif") as relief:
        assert "STATISTICS_MAXIMUM" not in relief.tags(1) and "units" not in relief.tags()
        assert relief.nodata == 0 and relief.scales == (1.0,)


def test_name_keep_attrs_and_dimension_order(tmp_path):
    da = open_raster(tmp_path, terrain(9, 11), nodata=-9999.0)
    da.attrs["long_name"] = "elevation"
    kept = mx.shade(da, name="hillshade", keep_attrs=True)
    assert kept.name == "hillshade" and kept.attrs["long_name"] == "elevation"
    assert "scale_factor" not in kept.attrs and kept.rio.nodata == 0
    across = mx.shade(da.squeeze("band").transpose("x", "y"))
    assert across.dims == ("x", "y")
    np.testing.assert_array_equal(across.values, kept.values.T)
    assert da.merva.shade().equals(mx.shade(da))


def test_voids_from_nodata_and_nan(tmp_path):
    values = terrain(10, 12)
    values[4, 4] = -9999.0
    values[7, 9] = np.nan
    grey = mx.shade(open_raster(tmp_path, values, nodata=-9999.0))
    np.testing.assert_array_equal(grey.values, merva.shade(values, 30.0, 30.0, nodata=-9999.0))
    assert (grey.values[3:6, 3:6] == 0).all() and (grey.values[6:9, 8:11] == 0).all()
    masked = rioxarray.open_rasterio(tmp_path / "dem.tif", masked=True)
    np.testing.assert_array_equal(mx.shade(masked).values, grey.values)


@pytest.mark.parametrize("chunks", [(1, 1), (1, 40), (2, 3), (3, 2), (3, 3), (7, 5), (13, 1),
                                    (100, 100), ((3, 1, 6, 3), (2, 2, 2, 8, 3))])
@pytest.mark.parametrize("dtype, nodata, z", [(np.float32, -9999.0, 1.0),
                                              (np.int16, -32768, 1.0),
                                              (np.float64, None, 2.5)])
def test_any_dask_chunking_gives_the_whole_arrays_result(tmp_path, chunks, dtype, nodata, z):
    values = (terrain(13, 17) / 7.0).astype(dtype)
    if nodata is not None:   # on the outer ring, next to it, inside, at a far corner
        values[0, 5] = values[6, 1] = values[7, 7] = values[12, 16] = nodata
    da = open_raster(tmp_path, values, nodata=nodata)
    whole = mx.shade(da, z=z)
    lazy = mx.shade(da.chunk({"y": chunks[0], "x": chunks[1]}), z=z)
    assert lazy.chunks is not None
    np.testing.assert_array_equal(lazy.values, whole.values)
    np.testing.assert_array_equal(whole.values, merva.shade(values, 30.0, 30.0, nodata=nodata, z=z))


def test_lazy_from_open_rasterio_chunks(tmp_path):
    values = terrain(40, 50)
    path = write_raster(tmp_path / "dem.tif", values, ORIGIN, "EPSG:32633")
    lazy = mx.shade(rioxarray.open_rasterio(path, chunks={"y": 8, "x": 16}))
    np.testing.assert_array_equal(lazy.values, merva.shade(values, 30.0, 30.0))


def test_drape_at_map_points(tmp_path):
    values = terrain(6, 8)
    values[2, 3] = -9999.0
    da = open_raster(tmp_path, values, nodata=-9999.0)
    x = np.array([500000.0, 500029.9, 500030.0, 500000 + 30 * 3.5, 500239.0, 500240.0, 499999.0])
    y = np.array([4000000.0, 3999999.0, 3999970.0, 4000000 - 30 * 2.5, 3999821.0, 4e6, 4e6])
    expected = [values[0, 0], values[0, 0], values[1, 1], math.nan, values[5, 7], math.nan,
                math.nan]
    np.testing.assert_array_equal(mx.drape(da, x, y), expected)
    np.testing.assert_array_equal(mx.drape(da.chunk(3), x, y), expected)


@pytest.mark.parametrize("make, error, message", [
    (lambda da: da.values, TypeError, "must be an xarray.DataArray"),
    (lambda da: xr.concat([da, da], "band"), ValueError, "one band"),
    (lambda da: da.rio.write_transform(Affine(30, 1, 0, 0, -30, 0)).drop_vars(["x", "y"]),
     ValueError, "rotated"),
])
def test_bad_rasters_raise(tmp_path, make, error, message):
    with pytest.raises(error, match=message):
        mx.shade(make(open_raster(tmp_path, terrain(5, 5))))


def test_no_georeferencing_refused_unless_spacing_given(tmp_path):
    values = terrain(12, 10)
    bare = xr.DataArray(values, dims=("y", "x"))
    pixel_numbers = bare.assign_coords(y=np.arange(12.0), x=np.arange(10.0))
    with rasterio.open(tmp_path / "plain.tif", "w", driver="GTiff", width=10, height=12, count=1,
                       dtype="float32") as plain:
        plain.write(values, 1)
    from_file = rioxarray.open_rasterio(tmp_path / "plain.tif")
    north_up = merva.shade(values, 2.0, 3.0)
    # Ascending y coordinates put row 0 in the south, as they do with a CRS.
    south_up = merva.shade(values[::-1], 2.0, 3.0)[::-1]
    for da, expected in ((bare, north_up), (pixel_numbers, south_up), (from_file, north_up)):
        with pytest.raises(ValueError, match="no georeferencing.*spacing=.*write_transform"):
            mx.shade(da)
        np.testing.assert_array_equal(mx.shade(da, spacing=(2.0, 3.0)).values, expected)
    np.testing.assert_array_equal(merva.shade(bare, 2.0, 3.0).values, merva.shade(values, 2.0, 3.0))


def test_irregular_coordinates_refused(tmp_path):
    da = open_raster(tmp_path, terrain(12, 25))
    with pytest.raises(ValueError, match="x coordinates are not evenly spaced"):
        mx.shade(da.isel(x=[0, 1, 2, 5, 6, 9, 20]))
    with pytest.raises(ValueError, match="y coordinates are not evenly spaced"):
        mx.shade(da.isel(y=[0, 1, 3, 4]))


@pytest.mark.parametrize("latitude, error, message", [
    (95.0, ValueError, "latitude must be strictly between -90 and 90, got 95.0"),
    (90, ValueError, "latitude must be strictly between -90 and 90"),
    (-90.0, ValueError, "latitude must be strictly between"),
    (math.nan, ValueError, "latitude must be a finite number"),
    ("45", TypeError, "latitude must be a number"),
    (89.9999999999999, ValueError, "latitude=.* cannot be used"),
])
def test_latitude_checked_as_the_command_does(tmp_path, latitude, error, message):
    da = open_raster(tmp_path, terrain(6, 6), DEGREES, "EPSG:4326")
    with pytest.raises(error, match=message):
        mx.shade(da, latitude=latitude)


SCALED = Affine(30.0, 0.0, 500000.0, 0.0, -30.0, 4000000.0)


@pytest.mark.parametrize("dtype, scale, offset, nodata", [
    (np.int16, 0.1, 0.0, -32768), (np.int16, 0.1, 250.5, -32768), (np.uint16, 0.25, -3.0, 0),
    (np.int32, 0.001, 12.0, -9999), (np.float32, 2.0, 0.0, -9999.0)])
@pytest.mark.parametrize("z", [1.0, 2.5])
def test_scale_and_offset_read_however_the_file_is_opened(tmp_path, dtype, scale, offset, nodata,
                                                          z):
    stored = (terrain(14, 15) * 3.0).astype(dtype)
    stored[5, 6] = stored[0, 3] = nodata
    path = write_raster(tmp_path / "dem.tif", stored, SCALED, "EPSG:32633", nodata)
    with rasterio.open(path, "r+") as dem:
        dem.scales, dem.offsets = (scale,), (offset,)
    elevations = ((stored.astype(np.float64) * scale + offset) * z).astype(np.float32)
    elevations[stored == nodata] = np.nan
    expected = merva.shade(elevations, 30.0, 30.0)
    for options in ({}, {"masked": True}, {"mask_and_scale": True},
                    {"mask_and_scale": True, "chunks": {"y": 4, "x": 6}}):
        relief = mx.shade(rioxarray.open_rasterio(path, **options), z=z)
        np.testing.assert_array_equal(relief.values, expected, err_msg=str(options))


def test_mask_band_read_with_masked_true(tmp_path):
    values = terrain(20, 18)
    with rasterio.Env(GDAL_TIFF_INTERNAL_MASK=True):
        with rasterio.open(tmp_path / "dem.tif", "w", driver="GTiff", width=18, height=20,
                           count=1, dtype="float32", crs="EPSG:32633", transform=ORIGIN) as dem:
            dem.write(values, 1)
            mask = np.full(values.shape, 255, np.uint8)
            mask[7:9, 4:12] = 0
            dem.write_mask(mask)
    run([program("MERVA_BIN"), "-q", "shade", "dem.tif", "-o", "relief.tif"], tmp_path)
    with rasterio.open(tmp_path / "relief.tif") as relief:
        command = relief.read(1)
    masked = mx.shade(rioxarray.open_rasterio(tmp_path / "dem.tif", masked=True))
    np.testing.assert_array_equal(masked.values, command)
    with pytest.warns(UserWarning, match="has a mask band.*open it with masked=True"):
        mx.shade(rioxarray.open_rasterio(tmp_path / "dem.tif"))
    lazy = mx.shade(rioxarray.open_rasterio(tmp_path / "dem.tif", masked=True, chunks=7))
    np.testing.assert_array_equal(lazy.values, command)
    with rasterio.open(tmp_path / "dem.tif") as dem:   # a numpy masked array
        np.testing.assert_array_equal(merva.shade(dem.read(1, masked=True), 30.0, 30.0), command)


def test_dask_array_is_not_a_raster_and_dask_is_not_needed_in_memory(tmp_path):
    import dask.array
    with pytest.raises(TypeError, match=r"got Array \(a dask or numpy array: merva.shade"):
        mx.shade(dask.array.zeros((5, 5)))
    path = write_raster(tmp_path / "dem.tif", terrain(9, 9), ORIGIN, "EPSG:32633")
    script = ("import sys; sys.modules['dask'] = None\n"   # import dask fails
              "import rioxarray, merva, merva.xarray as mx\n"
              f"grey = mx.shade(rioxarray.open_rasterio({str(path)!r}))\n"
              "assert (grey.values == merva.shade(grey.values * 0 + "
              f"rioxarray.open_rasterio({str(path)!r}).values[0], 30.0, 30.0)).all()\n")
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True)
    assert done.returncode == 0, done.stderr


def test_drape_in_the_bands_units_however_the_file_is_opened(tmp_path):
    stored = (terrain(6, 8) * 3.0).astype(np.int16)
    stored[2, 3] = -32768
    path = write_raster(tmp_path / "dem.tif", stored, ORIGIN, "EPSG:32633", -32768)
    with rasterio.open(path, "r+") as dem:
        dem.scales, dem.offsets = (0.1,), (250.5,)
    x = np.array([500000.0 + 30 * 3.5, 500000.0 + 30 * 5.5, 500000.0 + 30 * 1.5])
    y = np.array([4000000.0 - 30 * 2.5, 4000000.0 - 30 * 4.5, 4000000.0 + 1.0])
    expected = [math.nan, stored[4, 5] * 0.1 + 250.5, math.nan]
    for options in ({}, {"masked": True}, {"mask_and_scale": True},
                    {"mask_and_scale": True, "chunks": 3}):
        np.testing.assert_array_equal(mx.drape(rioxarray.open_rasterio(path, **options), x, y),
                                      expected, err_msg=str(options))


def test_coordinates_in_single_precision_are_regular(tmp_path):
    # As a netCDF file may store them: each centre rounded, the gaps no longer all alike.
    transform = Affine(30.1, 0.0, 500000.37, 0.0, -29.7, 4000000.11)
    da = open_raster(tmp_path, terrain(12, 14), transform)
    rough = da.assign_coords(x=da.x.astype(np.float32), y=da.y.astype(np.float32))
    rough.spatial_ref.attrs.pop("GeoTransform")
    assert len(np.unique(np.diff(rough.x.values))) > 1
    d1, d2 = mx.spacing(rough)
    assert abs(d1 - 29.7) < 0.01 and abs(d2 - 30.1) < 0.01


@pytest.mark.parametrize("call, error, message", [
    (lambda da: mx.shade(da, spacing=(30.0, 30.0), latitude=45.0), TypeError, "latitude= is for"),
    (lambda da: mx.shade(da, spacing=30.0), TypeError, r"spacing must be a pair \(dx, dy\)"),
    (lambda da: mx.shade(da, spacing=(30.0, 0.0)), ValueError, "spacing dy must be a positive"),
    (lambda da: mx.shade(da, z="2"), TypeError, "z must be a number, got str"),
    (lambda da: merva.shade(da, 30.0, 30.0, nodata=-9999.0), TypeError, "nodata= is not taken"),
    (lambda da: mx.shade(da.astype(bool).chunk(2)), TypeError, "got dtype bool"),
])
def test_bad_arguments_named(tmp_path, call, error, message):
    with pytest.raises(error, match=message):
        call(open_raster(tmp_path, terrain(5, 5)))
