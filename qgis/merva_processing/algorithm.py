"""What merva's algorithms share: the check that merva can run, optional parameters with
defaults, the file merva reads for a raster layer, and what makes them found in the
toolbox (tags, icon, help)."""
import os

from qgis.core import (QgsProcessingAlgorithm, QgsProcessingException,
                       QgsProcessingParameterDefinition, QgsProcessingUtils, QgsRasterFileWriter,
                       QgsRasterPipe)
from qgis.PyQt.QtCore import QUrl
from qgis.PyQt.QtGui import QIcon

from .command import merva_command

HERE = os.path.dirname(__file__)

# The words a QGIS user searches the toolbox with for terrain tools.
TAGS = ["hillshade", "relief", "shaded relief", "terrain", "dem", "elevation", "drape", "3d",
        "merva"]


def optional(parameter):
    """The parameter with the optional flag: qgis_process refuses a run that leaves out a
    mandatory parameter even when it has a default."""
    parameter.setFlags(parameter.flags() | QgsProcessingParameterDefinition.FlagOptional)
    return parameter


def raster_file(layer, label, context, feedback):
    """A file GDAL reads for a raster layer: its own source for a GDAL layer, else (a
    virtual raster, WMS, WCS, PostGIS...) the layer written first to a temporary GeoTIFF
    with its cells, extent and coordinate system, as a memory vector layer is."""
    if layer is None:
        raise QgsProcessingException(f'"{label}": no raster layer')
    if layer.providerType() == "gdal":
        return layer.source()
    provider = layer.dataProvider()
    if provider.xSize() <= 0 or provider.ySize() <= 0:
        raise QgsProcessingException(
            f'"{label}": the {layer.providerType()} layer {layer.name()} has no cell size of '
            "its own; save it as a GeoTIFF first (Export > Save As...) at the resolution wanted")
    path = QgsProcessingUtils.generateTempFilename(f"{layer.providerType()}_raster.tif")
    feedback.pushInfo(f"Writing the {layer.providerType()} layer {layer.name()} to {path}")
    pipe = QgsRasterPipe()
    if not pipe.set(provider.clone()):
        raise QgsProcessingException(f'"{label}": the layer {layer.name()} cannot be read')
    writer = QgsRasterFileWriter(path)
    writer.setOutputFormat("GTiff")
    error = writer.writeRaster(pipe, provider.xSize(), provider.ySize(), provider.extent(),
                               provider.crs(), context.transformContext())
    if error != QgsRasterFileWriter.NoError:
        raise QgsProcessingException(
            f'"{label}": the layer {layer.name()} could not be written to {path} (error {error})')
    return path


class MervaAlgorithm(QgsProcessingAlgorithm):
    """An algorithm that runs the merva command: it cannot run, and says why, without it."""

    def canExecute(self):  # noqa: N802
        try:
            merva_command()
        except QgsProcessingException as missing:
            return False, str(missing)
        return True, ""

    def createInstance(self):  # noqa: N802
        return type(self)()

    def tags(self):
        return list(TAGS)

    def icon(self):
        return QIcon(os.path.join(HERE, "icon.svg"))

    def helpUrl(self):  # noqa: N802
        return QUrl.fromLocalFile(os.path.join(HERE, "help.html")).toString()
