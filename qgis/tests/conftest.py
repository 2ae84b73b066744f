"""What the QGIS plugin's tests share: the environment QGIS runs in (a profile of its own,
no display, the plugin and merva of the build), small rasters and line layers, merva runs
and layers compared feature by feature."""
import os
import subprocess
import sys
import zipfile
from pathlib import Path

import numpy as np
import pytest

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "examples"))
CRS = "EPSG:32633"


def built(variable):
    """A path CTest passes in the environment; the test is skipped without it."""
    value = os.environ.get(variable)
    if not value:
        pytest.skip(f"{variable} is not set (CTest sets it to what the build made)")
    return value


@pytest.fixture(scope="session")
def qgis_environment(tmp_path_factory):
    """Sets this process's environment for QGIS: a temporary HOME and XDG_DATA_HOME (the
    profile QGIS writes), no display and merva of the build first on PATH; the plugin's zip
    unpacked into the profile's plugin folder, as QGIS's "Install from ZIP" does. Gives that
    folder."""
    pytest.importorskip("qgis.core", reason="QGIS's Python modules (Debian python3-qgis) are missing")
    merva, plugin_zip = built("MERVA_BIN"), built("MERVA_QGIS_PLUGIN_ZIP")
    home = tmp_path_factory.mktemp("home")
    runtime = home / "runtime"
    runtime.mkdir(mode=0o700)
    plugins = home / "share" / "QGIS" / "QGIS3" / "profiles" / "default" / "python" / "plugins"
    plugins.mkdir(parents=True)
    with zipfile.ZipFile(plugin_zip) as archive:
        # "Install from ZIP" names the plugin after the folder of the first metadata.txt.
        assert sorted(n for n in archive.namelist() if n.endswith("metadata.txt"))[0] == \
            "merva_processing/metadata.txt"
        archive.extractall(plugins)
    os.environ.update(HOME=str(home), XDG_DATA_HOME=str(home / "share"), XDG_RUNTIME_DIR=str(runtime),
                      QT_QPA_PLATFORM="offscreen",
                      PATH=os.path.dirname(merva) + os.pathsep + os.environ["PATH"])
    os.environ.pop("QGIS_PLUGINPATH", None)
    return plugins


def merva(*arguments, cwd):
    """Runs merva of the build; gives its exit status and standard error."""
    done = subprocess.run([built("MERVA_BIN"), *arguments], cwd=cwd, capture_output=True, text=True)
    return done.returncode, done.stderr


def terrain(rows, cols, seed=1):
    """float32 hills with noise, steep enough in places for every sun elevation."""
    rng = np.random.default_rng(seed)
    y, x = np.mgrid[0:rows, 0:cols]
    hills = 300.0 * np.sin(x / 6.0) * np.cos(y / 5.0) + 4.0 * x
    return (1000.0 + hills + rng.normal(0.0, 20.0, (rows, cols))).astype(np.float32)


def write_dem(path, bands, cell=30.0, nodata=None, geotransform=None):
    """A Float32 GeoTIFF in UTM 33N, one band per array, 30 m cells unless told."""
    from osgeo import gdal, osr
    rows, cols = bands[0].shape
    raster = gdal.GetDriverByName("GTiff").Create(str(path), cols, rows, len(bands), gdal.GDT_Float32)
    raster.SetGeoTransform(geotransform or (500000.0, cell, 0.0, 4000000.0, 0.0, -cell))
    crs = osr.SpatialReference()
    crs.SetFromUserInput(CRS)
    raster.SetProjection(crs.ExportToWkt())
    for number, values in enumerate(bands, start=1):
        if nodata is not None:
            raster.GetRasterBand(number).SetNoDataValue(nodata)
        raster.GetRasterBand(number).WriteArray(values)
    raster = None
    return str(path)


def write_lines(path, layers):
    """A GeoPackage of line layers in UTM 33N: {name: [(name attribute, [(x, y), ...] or
    None for a feature without geometry), ...]}."""
    from osgeo import ogr, osr
    source = ogr.GetDriverByName("GPKG").CreateDataSource(str(path))
    crs = osr.SpatialReference()
    crs.SetFromUserInput(CRS)
    for layer_name, features in layers.items():
        layer = source.CreateLayer(layer_name, crs, ogr.wkbLineString)
        layer.CreateField(ogr.FieldDefn("name", ogr.OFTString))
        for name, vertices in features:
            feature = ogr.Feature(layer.GetLayerDefn())
            feature.SetField("name", name)
            if vertices is not None:
                line = ogr.Geometry(ogr.wkbLineString)
                for x, y in vertices:
                    line.AddPoint_2D(x, y)
                feature.SetGeometry(line)
            layer.CreateFeature(feature)
    source = None
    return str(path)


def features(path, layer=None, fids=True):
    """A vector layer's coordinate system and features as comparable values: feature id
    (unless fids is false), attributes and the geometry's bytes, every vertex's x, y and z
    to the bit (NaN included)."""
    from osgeo import ogr
    source = ogr.Open(str(path))
    found = source.GetLayerByName(layer) if layer else source.GetLayer(0)
    rows = []
    for feature in found:
        geometry = feature.GetGeometryRef()
        rows.append(((feature.GetFID(),) if fids else ()) + (
            feature.items(), geometry.ExportToIsoWkb() if geometry else None))
    return found.GetSpatialRef().ExportToWkt(), rows


def cells(path, band=1):
    """A raster band's cells."""
    from osgeo import gdal
    raster = gdal.Open(str(path))   # the band is valid only while its dataset is open
    return raster.GetRasterBand(band).ReadAsArray()
