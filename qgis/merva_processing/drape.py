"""merva:drape, "Drape lines": `merva drape` on a line or point layer and a DEM raster layer."""
from qgis.core import (QgsProcessing, QgsProcessingParameterBand, QgsProcessingParameterBoolean,
                       QgsProcessingParameterEnum, QgsProcessingParameterFeatureSource,
                       QgsProcessingParameterNumber, QgsProcessingParameterRasterLayer,
                       QgsProcessingParameterVectorDestination, QgsVectorFileWriter)

from .algorithm import MervaAlgorithm, gdal_raster, optional
from .command import run_merva

# The interpolations, in the order of the enum parameter, as merva's -r spells them.
INTERPOLATIONS = ["nearest", "bilinear"]

HELP = """<p>Gives every vertex of every line, and every point, the elevation of the DEM cell \
that contains it, in the band's units (scale and offset applied; never rounded). The cell is \
found by the legacy program segdrape's rule: the grid position in single precision, truncated, \
so a vertex on a cell border takes the cell to its right or below. With <i>bilinear</i>, the \
elevation is weighed between the four cell centres around the vertex, as \
<code>gdallocationinfo -r bilinear</code> weighs them; none within the DEM's outer half-cell \
or next to a void. Features in another coordinate system than the DEM's are transformed only \
to find their cells.</p>
<p><b>Densify.</b> A line of two vertices gets two elevations: a straight 3-D line through \
whatever lies between. <i>Add a vertex where lines cross cell edges</i> gives every cell a \
line passes through a vertex on it, so that the line follows the ground; a maximum distance \
between vertices adds more. The line's own vertices stay as they are.</p>
<p>Every feature is kept whole, with its attributes and coordinate system; only z is new, and \
the output is 3-D. A feature without geometry is copied; a geometry other than lines stops \
the run. Any vector layer can be draped: a memory layer, another provider's layer or only the \
selected features are first written to a temporary GeoPackage.</p>
<p><b>Voids.</b> No elevation is invented: a vertex outside the DEM, or over a void (no data \
in the band's mask, or an elevation that is not finite), gets z = NaN, or the z given for \
vertices without an elevation, and the log says how many did. GeoPackage, FlatGeobuf, \
SQLite and CSV store NaN; GeoJSON and Shapefiles cannot, so for those give that z.</p>
<p>The algorithm runs the <i>merva</i> command (<code>merva drape</code>), found on PATH or \
set in Processing's options under Providers &gt; merva.</p>"""


class DrapeAlgorithm(MervaAlgorithm):
    def initAlgorithm(self, config=None):  # noqa: N802
        self.addParameter(QgsProcessingParameterFeatureSource(
            "INPUT", "Line or point layer",
            [QgsProcessing.TypeVectorLine, QgsProcessing.TypeVectorPoint]))
        self.addParameter(QgsProcessingParameterRasterLayer("DEM", "Elevation raster (DEM)"))
        self.addParameter(optional(QgsProcessingParameterBand(
            "BAND", "Band", 1, parentLayerParameterName="DEM")))
        self.addParameter(QgsProcessingParameterNumber(
            "NODATA", "z of vertices without an elevation (empty: NaN)",
            QgsProcessingParameterNumber.Double, optional=True))
        self.addParameter(QgsProcessingParameterEnum(
            "INTERPOLATION", "Interpolation", INTERPOLATIONS, defaultValue=0))
        self.addParameter(QgsProcessingParameterBoolean(
            "DENSIFY", "Add a vertex where lines cross cell edges", defaultValue=False))
        self.addParameter(QgsProcessingParameterNumber(
            "DENSIFY_DISTANCE", "Largest distance between vertices, in the layer's units "
            "(empty: none)", QgsProcessingParameterNumber.Double, optional=True, minValue=0.0))
        self.addParameter(QgsProcessingParameterVectorDestination(
            "OUTPUT", "Draped features", QgsProcessing.TypeVectorAnyGeometry))

    def arguments(self, parameters, context, feedback):
        """merva's arguments for these parameter values; a source OGR cannot read as it is
        (a memory layer, a selection) is written to a temporary GeoPackage first."""
        lines, layer = self.parameterAsCompatibleSourceLayerPathAndLayerName(
            parameters, "INPUT", context, QgsVectorFileWriter.supportedFormatExtensions(),
            "gpkg", feedback)
        dem = gdal_raster(self.parameterAsRasterLayer(parameters, "DEM", context), "DEM")
        output = self.parameterAsOutputLayer(parameters, "OUTPUT", context)
        arguments = ["drape", lines, "--dem", dem, "-o", output,
                     "-b", str(self.parameterAsInt(parameters, "BAND", context))]
        if layer:
            arguments += ["-l", layer]
        if parameters.get("NODATA") is not None:
            arguments += ["--nodata", repr(self.parameterAsDouble(parameters, "NODATA", context))]
        arguments += ["-r", INTERPOLATIONS[self.parameterAsEnum(parameters, "INTERPOLATION", context)]]
        if self.parameterAsBool(parameters, "DENSIFY", context):
            arguments.append("--densify")
        if parameters.get("DENSIFY_DISTANCE") is not None:
            distance = self.parameterAsDouble(parameters, "DENSIFY_DISTANCE", context)
            if distance > 0:
                arguments += ["--densify-distance", repr(distance)]
        return arguments, output

    def processAlgorithm(self, parameters, context, feedback):  # noqa: N802
        arguments, output = self.arguments(parameters, context, feedback)
        run_merva(arguments, feedback)
        return {"OUTPUT": output}

    def name(self):
        return "drape"

    def displayName(self):  # noqa: N802
        return "Drape lines"

    def shortHelpString(self):  # noqa: N802
        return HELP
