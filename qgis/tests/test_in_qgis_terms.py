"""The plugin in QGIS's own terms, through PyQGIS headless and qgis_process: bounds in the
widgets and errors in the dialog's words, the geographic z factor warned of, rasters GDAL
does not read written first to a GeoTIFF, the toolbox's search finding the algorithms,
icons, help, the Activate switch, and help texts that agree with merva's own."""
import os
import subprocess

import numpy as np
import pytest

from conftest import built, cells, merva, terrain, write_dem, write_lines

X0, Y0 = 500000.0, 4000000.0


@pytest.fixture(scope="module")
def qgis_app(qgis_environment):
    import qgis_relief
    application = qgis_relief.start_qgis(qgis_environment)
    yield application
    from qgis.core import QgsProject
    QgsProject.instance().clear()


class Feedback:
    """A feedback that keeps what the algorithm says, by kind."""

    def __init__(self):
        from qgis.core import QgsProcessingFeedback
        self.feedback = QgsProcessingFeedback()
        self.warnings = []
        self.feedback.pushWarning = self.warnings.append


@pytest.mark.parametrize("z", [0.0, -1.0])
def test_z_factor_bounded_and_refused_in_the_dialogs_words(qgis_app, tmp_path, z):
    import processing
    from qgis.core import QgsApplication, QgsProcessingContext, QgsProcessingException
    algorithm = QgsApplication.processingRegistry().algorithmById("merva:shade")
    parameter = algorithm.parameterDefinition("Z_FACTOR")
    assert 0.0 < parameter.minimum() < 1e-300
    assert not parameter.checkValueIsAcceptable(z)
    dem = write_dem(tmp_path / "dem.tif", [terrain(10, 10)])
    ok, message = algorithm.checkParameterValues({"INPUT": dem, "Z_FACTOR": z, "OUTPUT": "x.tif"},
                                                 QgsProcessingContext())
    assert not ok and "Z factor" in message and "--z-factor" not in message
    with pytest.raises(QgsProcessingException) as refused:
        processing.run("merva:shade", {"INPUT": dem, "Z_FACTOR": z,
                                       "OUTPUT": str(tmp_path / "relief.tif")})
    assert "--z-factor" not in str(refused.value) and "-z" not in str(refused.value)
    assert not (tmp_path / "relief.tif").exists()


def test_drape_error_names_the_field_not_the_flag(qgis_app, tmp_path):
    import processing
    from qgis.core import QgsProcessingException
    dem = write_dem(tmp_path / "dem.tif", [terrain(10, 10)])
    lines = write_lines(tmp_path / "lines.gpkg", {"l": [("out", [(X0 - 100, Y0 + 100),
                                                                 (X0 + 45, Y0 - 45)])]})
    with pytest.raises(QgsProcessingException) as refused:
        processing.run("merva:drape", {"INPUT": lines, "DEM": dem,
                                       "OUTPUT": str(tmp_path / "draped.geojson")})
    message = str(refused.value)
    assert "--nodata" not in message
    assert 'set "z of vertices without an elevation (empty: NaN)"' in message


def test_geographic_dem_with_a_degree_z_factor_warned(qgis_app, tmp_path):
    import processing
    from osgeo import gdal, osr
    path = str(tmp_path / "degrees.tif")
    raster = gdal.GetDriverByName("GTiff").Create(path, 12, 10, 1, gdal.GDT_Float32)
    raster.SetGeoTransform((10.0, 1 / 1200, 0.0, 45.0, 0.0, -1 / 1200))
    crs = osr.SpatialReference()
    crs.SetFromUserInput("EPSG:4326")
    raster.SetProjection(crs.ExportToWkt())
    raster.GetRasterBand(1).WriteArray(terrain(10, 12))
    raster = None
    for z, warned in ((0.0000089, True), (1.0, False)):
        said = Feedback()
        processing.run("merva:shade", {"INPUT": path, "Z_FACTOR": z,
                                       "OUTPUT": str(tmp_path / f"relief{z}.tif")},
                       feedback=said.feedback)
        found = [w for w in said.warnings if "degrees are already converted to metres" in w]
        assert bool(found) == warned, said.warnings


def test_raster_gdal_does_not_read_is_written_first(qgis_app, tmp_path):
    import processing
    from qgis.core import QgsRasterLayer
    dem = write_dem(tmp_path / "dem.tif", [terrain(20, 24)])
    source = QgsRasterLayer(dem, "dem", "gdal")
    extent = source.extent()
    uri = (f"?crs=EPSG:32633&extent={extent.xMinimum()},{extent.yMinimum()},"
           f"{extent.xMaximum()},{extent.yMaximum()}&width=24&height=20"
           f"&formula=%22dem@1%22%20*%202&dem:uri={dem}&dem:provider=gdal")
    virtual = QgsRasterLayer(uri, "doubled", "virtualraster")
    if not virtual.isValid():
        pytest.skip("QGIS's virtualraster provider is not available")
    processing.run("merva:shade", {"INPUT": virtual, "OUTPUT": str(tmp_path / "virtual.tif")})
    doubled = write_dem(tmp_path / "doubled.tif", [terrain(20, 24) * 2])
    assert merva("-q", "shade", doubled, "-o", "expected.tif", cwd=tmp_path) == (0, "")
    assert np.array_equal(cells(tmp_path / "virtual.tif"), cells(tmp_path / "expected.tif"))


@pytest.mark.parametrize("word", ["hillshade", "terrain", "dem", "elevation", "relief", "drape",
                                  "3d"])
def test_toolbox_search_finds_the_algorithms(qgis_app, word):
    from qgis.core import QgsApplication
    # As the toolbox filters: a word in the name, the display name or a tag.
    found = {a.id() for a in QgsApplication.processingRegistry().algorithms()
             if a.provider().id() == "merva" and (
                 word in a.displayName().lower()
                 or any(word in tag.lower() for tag in a.tags()))}
    assert found == {"merva:shade", "merva:drape"}


def test_icons_help_and_activate_switch(qgis_app):
    from processing.core.ProcessingConfig import ProcessingConfig
    from qgis.core import QgsApplication
    from qgis.PyQt.QtCore import QUrl
    registry = QgsApplication.processingRegistry()
    provider = registry.providerById("merva")
    for name in ("shade", "drape"):
        algorithm = registry.algorithmById(f"merva:{name}")
        assert not algorithm.icon().isNull()
        assert algorithm.icon().cacheKey() != QgsApplication.getThemeIcon(
            "/processingAlgorithm.svg").cacheKey()
        page = QUrl(algorithm.helpUrl()).toLocalFile()
        assert os.path.isfile(page) and f'id="{name}"' in open(page).read()
        assert "legacy" not in algorithm.shortHelpString()
        assert "relumin" not in algorithm.shortHelpString()
    assert "merva" in ProcessingConfig.settingIcons
    assert ProcessingConfig.getSetting("ACTIVATE_MERVA") is True and provider.isActive()
    provider.setActive(False)
    try:
        assert not provider.isActive() and ProcessingConfig.getSetting("ACTIVATE_MERVA") is False
    finally:
        provider.setActive(True)


def test_about_speaks_of_shaded_relief(qgis_environment):
    import configparser
    metadata = configparser.ConfigParser()
    metadata.read(qgis_environment / "merva_processing" / "metadata.txt")
    about = metadata["general"]["about"]
    assert "shaded relief" in about and "relumin" not in about
    tags = metadata["general"]["tags"].split(",")
    assert {"hillshade", "terrain", "dem", "elevation", "drape", "3d"} <= set(tags)


def test_drape_progress_moves_from_the_start(qgis_environment, tmp_path):
    # 3000 lines and then a polygon, which stops the run while the first batch is read:
    # the bar has moved by then, as it does through every batch.
    from osgeo import ogr, osr
    dem = write_dem(tmp_path / "dem.tif", [terrain(10, 10)])
    source = ogr.GetDriverByName("GPKG").CreateDataSource(str(tmp_path / "mixed.gpkg"))
    crs = osr.SpatialReference()
    crs.SetFromUserInput("EPSG:32633")
    layer = source.CreateLayer("mixed", crs, ogr.wkbUnknown)
    for k in range(3001):
        feature = ogr.Feature(layer.GetLayerDefn())
        wkt = (f"LINESTRING ({X0 + k % 300} {Y0 - 15}, {X0 + 15} {Y0 - 100})" if k < 3000
               else f"POLYGON (({X0} {Y0}, {X0 + 5} {Y0}, {X0} {Y0 - 5}, {X0} {Y0}))")
        feature.SetGeometry(ogr.CreateGeometryFromWkt(wkt))
        layer.CreateFeature(feature)
    source = None
    done = subprocess.run([built("MERVA_BIN"), "drape", "mixed.gpkg", "--dem", dem, "-o",
                           "draped.gpkg"], cwd=tmp_path, capture_output=True, text=True)
    assert done.returncode == 1 and "is a POLYGON" in done.stderr
    assert done.stderr.startswith("0...10..."), done.stderr
