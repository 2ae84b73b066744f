#!/usr/bin/python3
"""Shades the bundled sample and drapes its segments with the QGIS plugin's algorithms, in
a standalone PyQGIS script, and renders the relief with the draped lines over it, offscreen,
to a PNG (examples/qgis.png is its output):

    PATH=build/merva:$PATH /usr/bin/python3 examples/qgis_relief.py build/qgis -o qgis.png

The first argument is the folder holding the plugin folder merva_processing (build/qgis in
the build tree). Needs QGIS's Python modules (Debian python3-qgis) and the merva command.
"""
import argparse
import os
import sys
import tempfile
from pathlib import Path

EXAMPLES = Path(__file__).resolve().parent
SAMPLE_ORIGIN = (740000.0, 4045000.0)   # lower left corner, UTM zone 16N, near Jacksboro


def start_qgis(plugins):
    """A QGIS application without a display, Processing and the plugin merva_processing
    from the folder `plugins` loaded (a standalone script loads no plugin by itself)."""
    os.environ.setdefault("QT_QPA_PLATFORM", "offscreen")
    from qgis.core import QgsApplication
    QgsApplication.setPrefixPath("/usr", True)
    application = QgsApplication([], False)
    application.initQgis()
    sys.path.append(os.path.join(QgsApplication.pkgDataPath(), "python", "plugins"))
    from processing.core.Processing import Processing
    Processing.initialize()
    sys.path.insert(0, str(plugins))
    import qgis.utils
    if not (qgis.utils.loadPlugin("merva_processing")
            and qgis.utils.startProcessingPlugin("merva_processing")):
        raise RuntimeError(f"the QGIS plugin merva_processing does not load from {plugins}")
    return application


def sample_dem(directory):
    """The sample's DEM.asc as a GeoTIFF in UTM 16N: GDAL reads DEM.asc as an ESRI ASCII
    grid once its header names the columns, rows and spacings (along a row, between rows)."""
    from osgeo import gdal
    lines = (EXAMPLES / "DEM.asc").read_text().splitlines()
    n1, n2, d1, d2 = lines[0].split()
    header = (f"ncols {n2}\nnrows {n1}\nxllcorner {SAMPLE_ORIGIN[0]}\n"
              f"yllcorner {SAMPLE_ORIGIN[1]}\ndx {d2}\ndy {d1}\n")
    grid = Path(directory) / "dem.asc"
    grid.write_text(header + "\n".join(lines[1:]) + "\n")
    dem = str(Path(directory) / "dem.tif")
    gdal.Translate(dem, str(grid), outputSRS="EPSG:32616")
    return dem, float(d1), float(d2), int(n1)


def sample_lines(directory):
    """The sample's segments (MERVA.seg: x along a row, y the row, from 1 at the first
    cell's centre) as lines at their map positions, in a GeoPackage."""
    from osgeo import ogr, osr
    dem, d1, d2, n1 = sample_dem(directory)
    top = SAMPLE_ORIGIN[1] + n1 * d1
    path = str(Path(directory) / "lines.gpkg")
    source = ogr.GetDriverByName("GPKG").CreateDataSource(path)
    crs = osr.SpatialReference()
    crs.ImportFromEPSG(32616)
    layer = source.CreateLayer("segments", crs, ogr.wkbLineString)
    layer.CreateField(ogr.FieldDefn("segment", ogr.OFTInteger))
    rows = (EXAMPLES / "MERVA.seg").read_text().split("\n")[1:]
    for number, row in enumerate(r for r in rows if r.strip()):
        x1, y1, x2, y2 = (float(v) for v in row.split())
        line = ogr.Geometry(ogr.wkbLineString)
        for x, y in ((x1, y1), (x2, y2)):
            line.AddPoint_2D(SAMPLE_ORIGIN[0] + (x - 0.5) * d2, top - (y - 0.5) * d1)
        feature = ogr.Feature(layer.GetLayerDefn())
        feature.SetField("segment", number + 1)
        feature.SetGeometry(line)
        layer.CreateFeature(feature)
    source = None
    return dem, path


def shade_and_drape(dem, lines, directory):
    """merva:shade and merva:drape run as the toolbox runs them, their outputs loaded into
    the project (the relief styled by the plugin); gives the two layers."""
    import processing
    from qgis.core import QgsProject
    relief = processing.runAndLoadResults("merva:shade", {
        "INPUT": dem, "OUTPUT": str(Path(directory) / "relief.tif")})["OUTPUT"]
    draped = processing.runAndLoadResults("merva:drape", {
        "INPUT": lines, "DEM": dem, "OUTPUT": str(Path(directory) / "draped.gpkg")})["OUTPUT"]
    layers = {layer.source().split("|")[0]: layer
              for layer in QgsProject.instance().mapLayers().values()}
    return layers[relief], layers[draped]


def render(layers, extent, pixel_size, path, background=None):
    """The layers (the first on top) drawn over `extent` at `pixel_size` map units per
    pixel, saved as a PNG; gives the image. The background is transparent unless given."""
    from qgis.core import QgsMapRendererSequentialJob, QgsMapSettings
    from qgis.PyQt.QtCore import QSize
    from qgis.PyQt.QtGui import QColor
    settings = QgsMapSettings()
    settings.setLayers(layers)
    settings.setDestinationCrs(layers[-1].crs())
    settings.setExtent(extent)
    settings.setOutputSize(QSize(round(extent.width() / pixel_size),
                                 round(extent.height() / pixel_size)))
    settings.setBackgroundColor(background or QColor(0, 0, 0, 0))
    job = QgsMapRendererSequentialJob(settings)
    job.start()
    job.waitForFinished()
    image = job.renderedImage()
    image.save(str(path), "PNG")
    return image


def style_lines(layer):
    """The draped lines in a dark red that stands out from every grey."""
    from qgis.PyQt.QtGui import QColor
    symbol = layer.renderer().symbol()
    symbol.setColor(QColor(190, 20, 20))
    symbol.setWidth(0.5)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("plugins", help="the folder holding merva_processing, e.g. build/qgis")
    parser.add_argument("-o", "--output", default="qgis.png")
    args = parser.parse_args()
    application = start_qgis(Path(args.plugins).resolve())
    from qgis.core import QgsProject
    from qgis.PyQt.QtGui import QColor
    with tempfile.TemporaryDirectory() as directory:
        relief, draped = shade_and_drape(*sample_lines(directory), directory)
        style_lines(draped)
        pixel = min(relief.rasterUnitsPerPixelX(), relief.rasterUnitsPerPixelY()) / 2
        render([draped, relief], relief.extent(), pixel, args.output, QColor("white"))
        QgsProject.instance().clear()   # before its files go with the temporary folder
    print(f"wrote {args.output}")
    application.exitQgis()


if __name__ == "__main__":
    main()
