"""merva:shade and merva:drape run by qgis_process as a user runs them, parameters with a
default left out: the outputs equal merva's on the same files, byte for byte (relief) and
vertex for vertex (drape); merva's error line is the algorithm's error."""
import os
import subprocess
from pathlib import Path

import numpy as np
import pytest

from conftest import CRS, built, cells, features, merva, terrain, write_dem, write_lines

X0, Y0 = 500000.0, 4000000.0


@pytest.fixture(scope="module")
def qgis_process(qgis_environment):
    """Runs `qgis_process.bin run ALGORITHM -- NAME=VALUE...` with the plugin enabled in the
    temporary profile; gives the finished process."""
    program = built("QGIS_PROCESS_BIN")
    if not os.access(program, os.X_OK):
        pytest.skip(f"{program} cannot run (Debian qgis installs it)")
    enabled = subprocess.run([program, "plugins", "enable", "merva_processing"],
                             capture_output=True, text=True)
    assert enabled.returncode == 0, enabled.stdout + enabled.stderr

    def run(algorithm, cwd, env=None, **parameters):
        return subprocess.run([program, "run", algorithm, "--",
                               *(f"{name}={value}" for name, value in parameters.items())],
                              cwd=cwd, env=env, capture_output=True, text=True)
    return run


def with_voids(values):
    values = values.copy()
    values[5, 7] = -9999.0
    values[20, 3] = np.nan
    return values


@pytest.mark.parametrize("output, parameters, arguments", [
    ("relief.tif", {}, []),
    ("relief.tif", {"BAND": 2, "Z_FACTOR": 2.5, "FILL": 950, "THREADS": 1,
                    "OPTIONS": "COMPRESS=DEFLATE|PREDICTOR=2"},
     ["-b", "2", "-z", "2.5", "--fill", "950", "-j", "1", "-co", "COMPRESS=DEFLATE",
      "-co", "PREDICTOR=2"]),
    ("relief.gpkg", {"BAND": 2}, ["-b", "2"]),
    ("relief.tif", {"BAND": 2, "COMPUTE_EDGES": "true"}, ["-b", "2", "-compute_edges"]),
])
def test_shade_equals_merva_shade(qgis_process, tmp_path, output, parameters, arguments):
    dem = write_dem(tmp_path / "dem.tif", [terrain(30, 40), with_voids(terrain(30, 40, seed=2))],
                    nodata=-9999.0)
    done = qgis_process("merva:shade", tmp_path, INPUT=dem, OUTPUT=tmp_path / output, **parameters)
    assert done.returncode == 0, done.stdout + done.stderr
    expected = tmp_path / ("expected" + Path(output).suffix)
    assert merva("-q", "shade", dem, "-o", str(expected), *arguments, cwd=tmp_path) == (0, "")
    assert np.array_equal(cells(tmp_path / output), cells(expected))
    if output.endswith(".tif"):
        assert (tmp_path / output).read_bytes() == expected.read_bytes()


ROADS = [("a", [(X0 + 15, Y0 - 15), (X0 + 600, Y0 - 400), (X0 + 1100, Y0 - 850)]),
         ("outside", [(X0 - 100, Y0 + 100), (X0 + 45, Y0 - 45)]),
         ("no geometry", None)]
RIVERS = [("r", [(X0 + 30, Y0 - 30), (X0 + 31, Y0 - 800)])]


@pytest.mark.parametrize("source, output, parameters, arguments", [
    ("lines.gpkg", "draped.gpkg", {}, []),
    ("lines.gpkg|layername=rivers", "draped.geojson", {"BAND": 2, "NODATA": -1},
     ["-l", "rivers", "-b", "2", "--nodata", "-1"]),
    ("lines.gpkg", "draped.gpkg", {"DENSIFY": True, "DENSIFY_DISTANCE": 45, "INTERPOLATION": 1},
     ["--densify", "--densify-distance", "45", "-r", "bilinear"]),
])
def test_drape_equals_merva_drape(qgis_process, tmp_path, source, output, parameters, arguments):
    dem = write_dem(tmp_path / "dem.tif", [terrain(30, 40), with_voids(terrain(30, 40, seed=2))],
                    nodata=-9999.0)
    lines = write_lines(tmp_path / "lines.gpkg", {"roads": ROADS, "rivers": RIVERS})
    done = qgis_process("merva:drape", tmp_path, INPUT=source, DEM=dem, OUTPUT=tmp_path / output,
                        **parameters)
    assert done.returncode == 0, done.stdout + done.stderr
    expected = tmp_path / ("expected" + Path(output).suffix)
    status, _ = merva("-q", "drape", lines, "--dem", dem, "-o", str(expected), *arguments,
                      cwd=tmp_path)
    assert status == 0
    assert features(tmp_path / output) == features(expected)


def test_merva_error_line_is_the_error(qgis_process, tmp_path):
    rotated = write_dem(tmp_path / "rotated.tif", [terrain(10, 10)],
                        geotransform=(X0, 30.0, 5.0, Y0, 5.0, -30.0))
    status, stderr = merva("-q", "shade", rotated, "-o", "relief.tif", cwd=tmp_path)
    assert status == 1 and stderr.count("\n") == 1
    done = qgis_process("merva:shade", tmp_path, INPUT=rotated, OUTPUT=tmp_path / "relief.tif")
    assert done.returncode != 0
    assert f"ERROR:\t{stderr}" in done.stdout + done.stderr
    assert sorted(os.listdir(tmp_path)) == ["rotated.tif"]


def test_drape_takes_points(qgis_process, tmp_path):
    from osgeo import ogr, osr
    dem = write_dem(tmp_path / "dem.tif", [with_voids(terrain(30, 40))], nodata=-9999.0)
    source = ogr.GetDriverByName("GPKG").CreateDataSource(str(tmp_path / "points.gpkg"))
    crs = osr.SpatialReference()
    crs.SetFromUserInput(CRS)
    layer = source.CreateLayer("stations", crs, ogr.wkbPoint)
    for k in range(12):
        feature = ogr.Feature(layer.GetLayerDefn())
        feature.SetGeometry(ogr.CreateGeometryFromWkt(f"POINT ({X0 + 7 + 97 * k} {Y0 - 11 - 71 * k})"))
        layer.CreateFeature(feature)
    source = None
    done = qgis_process("merva:drape", tmp_path, INPUT=tmp_path / "points.gpkg", DEM=dem,
                        INTERPOLATION=1, OUTPUT=tmp_path / "draped.gpkg")
    assert done.returncode == 0, done.stdout + done.stderr
    status, _ = merva("-q", "drape", "points.gpkg", "--dem", dem, "-o", "expected.gpkg", "-r",
                      "bilinear", cwd=tmp_path)
    assert status == 0
    assert features(tmp_path / "draped.gpkg") == features(tmp_path / "expected.gpkg")


def test_z_factor_refused_in_the_dialogs_words(qgis_process, tmp_path):
    dem = write_dem(tmp_path / "dem.tif", [terrain(10, 10)])
    done = qgis_process("merva:shade", tmp_path, INPUT=dem, Z_FACTOR=0, OUTPUT=tmp_path / "r.tif")
    said = done.stdout + done.stderr
    assert done.returncode != 0 and "Z factor" in said and "--z-factor" not in said, said
    assert not (tmp_path / "r.tif").exists()   # QGIS may have left dem.tif.aux.xml
