"""merva.geopandas.drape against `merva drape` on the same features and DEM: the same z
vertex for vertex (and the same added vertices), index, columns and CRS kept."""
import subprocess
import sys

import numpy as np
import pytest

from support import program, run, terrain, write_raster

geopandas = pytest.importorskip("geopandas")
rioxarray = pytest.importorskip("rioxarray")
from affine import Affine  # noqa: E402
from shapely.geometry import LineString, MultiLineString, MultiPoint, Point, Polygon  # noqa: E402

import merva.geopandas as merva_geopandas  # noqa: E402

CRS = "EPSG:32633"
# 30 m cells from an origin off the metre: the inverse of the transform is not exact.
TRANSFORM = Affine(30.0, 0.0, 499990.3, 0.0, -30.0, 5001200.7)


def dem_file(tmp_path):
    """A 40 x 50 Float32 DEM with a void by its no-data value and one by NaN."""
    values = terrain(40, 50)
    values[10, 12] = -9999
    values[25, 30] = np.nan
    return write_raster(tmp_path / "dem.tif", values, TRANSFORM, crs=CRS, nodata=-9999)


def features(kind, seed=3):
    """A GeoDataFrame of `kind` over the DEM and a little beyond it, with an index of its
    own and two columns."""
    rng = np.random.default_rng(seed)
    x0, y0 = TRANSFORM.c - 40, TRANSFORM.f + 40

    def point():
        return x0 + rng.random() * 1580, y0 - rng.random() * 1280

    if kind == "lines":
        geometries = [LineString([point() for _ in range(rng.integers(2, 5))]) for _ in range(12)]
    elif kind == "multilines":
        geometries = [MultiLineString([[point(), point()], [point(), point(), point()]])
                      for _ in range(6)]
    elif kind == "points":
        geometries = [Point(point()) for _ in range(40)]
    else:
        geometries = [MultiPoint([point() for _ in range(5)]) for _ in range(8)]
    n = len(geometries)
    return geopandas.GeoDataFrame({"name": [f"f{k}" for k in range(n)], "rank": np.arange(n) * 3},
                                  geometry=geometries, crs=CRS, index=np.arange(n) * 10 + 7)


def coordinates(geometry):
    parts = getattr(geometry, "geoms", [geometry])
    return np.concatenate([np.array(p.coords, dtype=np.float64) for p in parts])


CASES = [(kind, densify, interpolation)
         for kind in ("lines", "multilines")
         for densify in (False, True, 7.0)
         for interpolation in ("nearest", "bilinear")]
CASES += [(kind, False, interpolation)
          for kind in ("points", "multipoints") for interpolation in ("nearest", "bilinear")]


@pytest.mark.parametrize("kind,densify,interpolation", CASES)
def test_the_door_gives_what_merva_drape_gives(tmp_path, kind, densify, interpolation):
    merva = program("MERVA_BIN")
    dem = dem_file(tmp_path)
    gdf = features(kind)
    gdf.to_file(tmp_path / "in.gpkg", driver="GPKG")
    command = [merva, "-q", "drape", "in.gpkg", "--dem", "dem.tif", "-o", "out.gpkg",
               "-r", interpolation]
    if densify is True:
        command.append("--densify")
    elif densify:
        command += ["--densify-distance", str(densify)]
    run(command, tmp_path)
    expected = geopandas.read_file(tmp_path / "out.gpkg")

    got = merva_geopandas.drape(gdf, str(dem), densify=densify, interpolation=interpolation)
    assert list(got.index) == list(gdf.index)
    assert list(got.columns) == list(gdf.columns)
    assert got.crs == gdf.crs
    assert (got["name"] == gdf["name"]).all()
    assert len(expected) == len(got)
    for want, have in zip(expected.geometry, got.geometry):
        # Shapely's has_z looks at the first z only, which may be NaN.
        assert coordinates(have).shape[1] == 3
        np.testing.assert_array_equal(coordinates(have), coordinates(want))


def test_a_dataarray_a_geoseries_and_the_z_of_missing_vertices(tmp_path):
    dem = dem_file(tmp_path)
    da = rioxarray.open_rasterio(dem).squeeze("band", drop=True)
    series = features("lines").geometry
    got = merva_geopandas.drape(series, da, densify=True, nodata=-1.0)
    assert isinstance(got, geopandas.GeoSeries)
    assert list(got.index) == list(series.index) and got.crs == series.crs
    by_path = merva_geopandas.drape(series, str(dem), densify=True)
    z = np.concatenate([coordinates(g)[:, 2] for g in got])
    z_nan = np.concatenate([coordinates(g)[:, 2] for g in by_path])
    assert np.isnan(z_nan).any()
    np.testing.assert_array_equal(z, np.where(np.isnan(z_nan), -1.0, z_nan))


@pytest.mark.parametrize("geometry,options,error", [
    (Polygon([(500000, 5001000), (500100, 5001000), (500100, 5001100)]), {}, TypeError),
    (Point(500000, 5001000), {"interpolation": "cubic"}, ValueError),
    (Point(500000, 5001000), {"densify": -3}, ValueError),
])
def test_refusals(tmp_path, geometry, options, error):
    series = geopandas.GeoSeries([geometry], crs=CRS)
    with pytest.raises(error):
        merva_geopandas.drape(series, str(dem_file(tmp_path)), **options)


def test_merva_itself_imports_no_geopandas():
    code = "import sys, merva, merva.xarray; print('geopandas' in sys.modules, 'shapely' in sys.modules)"
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True)
    assert done.stdout.split() == ["False", "False"]
