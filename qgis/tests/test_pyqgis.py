"""The plugin's algorithms from a PyQGIS script: a memory layer and a selection draped as
merva drapes the same features, merva's progress step by step and a cancel that leaves
nothing behind, the relief with the draped lines rendered offscreen, and merva found on
PATH or in the provider's setting."""
import numpy as np
import pytest

from conftest import built, cells, features, merva, terrain, write_dem, write_lines

X0, Y0 = 500000.0, 4000000.0
LINES = [("a", [(X0 + 15, Y0 - 15), (X0 + 600, Y0 - 400), (X0 + 1100, Y0 - 850)]),
         ("b", [(X0 + 100, Y0 - 800), (X0 + 1000, Y0 - 100)]),
         ("c", [(X0 - 100, Y0 + 100), (X0 + 45, Y0 - 45)]),
         ("d", [(X0 + 600, Y0 - 20), (X0 + 610, Y0 - 880)])]


@pytest.fixture(scope="module")
def qgis_app(qgis_environment):
    """QGIS without a display, with Processing and the plugin of the build loaded."""
    import qgis_relief
    application = qgis_relief.start_qgis(qgis_environment)
    yield application
    from qgis.core import QgsProject
    QgsProject.instance().clear()


def expected_drape(tmp_path, dem, lines, keep):
    """merva drape's features of `lines` (fids left out) whose name is in `keep`."""
    assert merva("-q", "drape", lines, "--dem", dem, "-o", "expected.gpkg", cwd=tmp_path)[0] == 0
    crs, rows = features(tmp_path / "expected.gpkg", fids=False)
    return crs, [row for row in rows if row[0]["name"] in keep]


def test_memory_layer_and_selection(qgis_app, tmp_path):
    import processing
    from qgis.core import (QgsFeature, QgsGeometry, QgsPointXY, QgsProcessingFeatureSourceDefinition,
                           QgsProject, QgsVectorLayer)
    dem = write_dem(tmp_path / "dem.tif", [terrain(30, 40)])
    lines = write_lines(tmp_path / "lines.gpkg", {"lines": LINES})
    memory = QgsVectorLayer("LineString?crs=EPSG:32633&field=name:string", "drawn", "memory")
    for name, vertices in LINES[:2]:
        feature = QgsFeature(memory.fields())
        feature.setAttributes([name])
        feature.setGeometry(QgsGeometry.fromPolylineXY([QgsPointXY(x, y) for x, y in vertices]))
        memory.dataProvider().addFeature(feature)
    processing.run("merva:drape", {"INPUT": memory, "DEM": dem, "OUTPUT": str(tmp_path / "memory.gpkg")})
    assert features(tmp_path / "memory.gpkg", fids=False) == \
        expected_drape(tmp_path, dem, lines, {"a", "b"})

    layer = QgsVectorLayer(lines, "lines", "ogr")
    QgsProject.instance().addMapLayer(layer)
    layer.selectByExpression("name IN ('b', 'd')")
    processing.run("merva:drape", {
        "INPUT": QgsProcessingFeatureSourceDefinition(layer.id(), selectedFeaturesOnly=True),
        "DEM": dem, "OUTPUT": str(tmp_path / "selected.gpkg")})
    assert features(tmp_path / "selected.gpkg", fids=False) == \
        expected_drape(tmp_path, dem, lines, {"b", "d"})


def test_progress_and_cancel(qgis_app, tmp_path):
    import processing
    from qgis.core import QgsProcessingException, QgsProcessingFeedback
    dem = write_dem(tmp_path / "dem.tif", [np.tile(terrain(100, 100), (20, 20))])
    seen = []
    feedback = QgsProcessingFeedback()
    feedback.progressChanged.connect(seen.append)
    processing.run("merva:shade", {"INPUT": dem, "THREADS": 1, "OUTPUT": str(tmp_path / "whole.tif")},
                   feedback=feedback)
    # Every step of merva's bar, 2.5% apart, in order as it comes.
    assert seen == sorted(seen) and sorted(set(seen)) == [2.5 * k for k in range(1, 41)]

    before = sorted(tmp_path.iterdir())   # QGIS may have left dem.tif.aux.xml
    feedback = QgsProcessingFeedback()
    feedback.progressChanged.connect(lambda percent: percent > 0 and feedback.cancel())
    with pytest.raises(QgsProcessingException, match="^Cancelled: nothing was written$"):
        processing.run("merva:shade", {"INPUT": dem, "THREADS": 1,
                                       "OUTPUT": str(tmp_path / "relief.tif")}, feedback=feedback)
    assert sorted(tmp_path.iterdir()) == before


def grey(level):
    """The grey QGIS draws for a relief level, stretched from 1 (0) to 91 (255)."""
    return (level.astype(np.float64) - 1) * 255 / 90


def pixels(image):
    """A QImage as rows of (blue, green, red, alpha) bytes."""
    from qgis.PyQt.QtGui import QImage
    image = image.convertToFormat(QImage.Format_ARGB32)
    data = np.frombuffer(image.constBits().asstring(image.sizeInBytes()), np.uint8)
    return data.reshape(image.height(), image.bytesPerLine() // 4, 4)[:, :image.width()]


def test_render_relief_with_draped_lines(qgis_app, tmp_path):
    import qgis_relief
    from qgis.PyQt.QtGui import QColor
    dem = write_dem(tmp_path / "dem.tif", [terrain(30, 40)])
    lines = write_lines(tmp_path / "lines.gpkg", {"lines": LINES})
    relief, draped = qgis_relief.shade_and_drape(dem, lines, tmp_path)
    qgis_relief.style_lines(draped)
    # Two pixels a side per 30 m cell, so that every pixel lies in one cell.
    both = pixels(qgis_relief.render([draped, relief], relief.extent(), 15.0,
                                     tmp_path / "both.png", QColor("white")))
    ink = pixels(qgis_relief.render([draped], relief.extent(), 15.0, tmp_path / "lines.png"))[..., 3] > 0
    levels = np.repeat(np.repeat(cells(tmp_path / "relief.tif"), 2, axis=0), 2, axis=1)
    assert both.shape[:2] == levels.shape == ink.shape
    assert 0 < ink.sum() < ink.size // 4
    assert len(np.unique(both[~ink][..., 0])) > 20     # not blank
    assert (both[ink][..., 2] > both[ink][..., 1]).all()   # the lines' red
    relief_pixels = ~ink & (levels > 0)
    for channel in range(3):
        assert np.abs(both[..., channel][relief_pixels] - grey(levels[relief_pixels])).max() <= 1
    assert (both[~ink & (levels == 0)] == 255).all()    # no data: the white background


def test_merva_found_on_path_or_in_the_setting(qgis_app, tmp_path, monkeypatch):
    import processing
    from processing.core.ProcessingConfig import ProcessingConfig
    from qgis.core import QgsProcessingException
    dem = write_dem(tmp_path / "dem.tif", [terrain(10, 10)])
    monkeypatch.setenv("PATH", str(tmp_path))
    with pytest.raises(QgsProcessingException, match="^The merva command was not found on PATH: "):
        processing.run("merva:shade", {"INPUT": dem, "OUTPUT": str(tmp_path / "relief.tif")})
    ProcessingConfig.setSettingValue("MERVA_COMMAND", built("MERVA_BIN"))
    try:
        processing.run("merva:shade", {"INPUT": dem, "OUTPUT": str(tmp_path / "relief.tif")})
    finally:
        ProcessingConfig.setSettingValue("MERVA_COMMAND", "")
    assert cells(tmp_path / "relief.tif").shape == (10, 10)
