"""merva:drape, "Drape lines": `merva drape` on a line or point layer and a DEM raster layer."""
from qgis.core import (QgsProcessing, QgsProcessingParameterBand, QgsProcessingParameterBoolean,
                       QgsProcessingParameterEnum, QgsProcessingParameterFeatureSource,
                       QgsProcessingParameterNumber, QgsProcessingParameterRasterLayer,
                       QgsProcessingParameterVectorDestination, QgsVectorFileWriter)

from .algorithm import MervaAlgorithm, optional, raster_file
from .command import run_merva
from .texts import DRAPE_HELP

# The interpolations, in the order of the enum parameter, as merva's -r spells them.
INTERPOLATIONS = ["nearest", "bilinear"]

NODATA_LABEL = "z of vertices without an elevation (empty: NaN)"
# The option flags merva's errors name, as the dialog labels them.
LABELS = {"--nodata": NODATA_LABEL, "-b": "Band", "--band": "Band", "-l": "Line layer",
          "--densify-distance": "Largest distance between vertices"}


class DrapeAlgorithm(MervaAlgorithm):
    def initAlgorithm(self, config=None):  # noqa: N802
        self.addParameter(QgsProcessingParameterFeatureSource(
            "INPUT", "Line or point layer",
            [QgsProcessing.TypeVectorLine, QgsProcessing.TypeVectorPoint]))
        self.addParameter(QgsProcessingParameterRasterLayer("DEM", "Elevation raster (DEM)"))
        self.addParameter(optional(QgsProcessingParameterBand(
            "BAND", "Band", 1, parentLayerParameterName="DEM")))
        self.addParameter(QgsProcessingParameterNumber(
            "NODATA", NODATA_LABEL,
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
        dem = raster_file(self.parameterAsRasterLayer(parameters, "DEM", context),
                          "Elevation raster (DEM)", context, feedback)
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
        run_merva(arguments, feedback, LABELS)
        return {"OUTPUT": output}

    def name(self):
        return "drape"

    def displayName(self):  # noqa: N802
        return "Drape lines"

    def shortHelpString(self):  # noqa: N802
        return DRAPE_HELP
