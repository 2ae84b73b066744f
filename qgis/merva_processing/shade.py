"""merva:shade, "Shaded relief": `merva shade` on a raster layer, its output opened in
grey stretched over the relief's levels."""
import math
import os
import sys

from qgis.core import (QgsContrastEnhancement, QgsProcessingLayerPostProcessorInterface,
                       QgsProcessingParameterBand, QgsProcessingParameterBoolean,
                       QgsProcessingParameterDefinition,
                       QgsProcessingParameterNumber,
                       QgsProcessingParameterRasterDestination, QgsProcessingParameterRasterLayer,
                       QgsProcessingParameterString, QgsSingleBandGrayRenderer)

from .algorithm import MervaAlgorithm, optional, raster_file
from .command import run_merva
from .texts import SHADE_HELP

Z_LABEL = "Z factor (vertical exaggeration)"
# The option flags merva's errors name, as the dialog labels them.
LABELS = {"-z": Z_LABEL, "--z-factor": Z_LABEL, "--fill": "Fill elevation for voids",
          "-b": "Band", "--band": "Band", "-j": "Threads", "--jobs": "Threads",
          "-co": "Creation options", "--co": "Creation options"}
# Below this, a z factor for a geographic raster is the one hillshades of degrees need,
# which merva's own conversion of degrees to metres makes needless.
DEGREE_Z_FACTOR = 0.001


class ReliefStyle(QgsProcessingLayerPostProcessorInterface):
    """Opens the relief in grey, stretched over the grey levels 1 to 91 (0 is no data)."""

    current = None   # QGIS keeps no reference to a post-processor written in Python

    def postProcessLayer(self, layer, context, feedback):  # noqa: N802
        layer.setRenderer(relief_renderer(layer.dataProvider()))
        layer.triggerRepaint()

    @classmethod
    def create(cls):
        cls.current = cls()
        return cls.current


def relief_renderer(provider):
    """A grey renderer of band 1 stretched from level 1 (black) to level 91 (white)."""
    renderer = QgsSingleBandGrayRenderer(provider, 1)
    stretch = QgsContrastEnhancement(provider.dataType(1))
    stretch.setContrastEnhancementAlgorithm(QgsContrastEnhancement.StretchToMinimumMaximum)
    stretch.setMinimumValue(1)
    stretch.setMaximumValue(91)
    renderer.setContrastEnhancement(stretch)
    return renderer


class ShadeAlgorithm(MervaAlgorithm):
    def initAlgorithm(self, config=None):  # noqa: N802
        self.addParameter(QgsProcessingParameterRasterLayer("INPUT", "Elevation raster"))
        self.addParameter(optional(QgsProcessingParameterBand(
            "BAND", "Band", 1, parentLayerParameterName="INPUT")))
        # Above 0: the widget's least value is the smallest positive double.
        self.addParameter(optional(QgsProcessingParameterNumber(
            "Z_FACTOR", Z_LABEL, QgsProcessingParameterNumber.Double, 1.0,
            minValue=sys.float_info.min)))
        self.addParameter(QgsProcessingParameterNumber(
            "FILL", "Fill elevation for voids (empty: voids stay no data)",
            QgsProcessingParameterNumber.Double, optional=True))
        self.addParameter(QgsProcessingParameterBoolean(
            "COMPUTE_EDGES", "Compute edges (shade the outer ring and the cells next to voids)",
            False, optional=True))
        self.addParameter(QgsProcessingParameterNumber(
            "THREADS", "Threads (empty: one per processor)",
            QgsProcessingParameterNumber.Integer, optional=True, minValue=1, maxValue=1024))
        options = QgsProcessingParameterString(
            "OPTIONS", "Creation options", defaultValue="", optional=True)
        options.setFlags(options.flags() | QgsProcessingParameterDefinition.FlagAdvanced)
        options.setMetadata({"widget_wrapper": {
            "class": "processing.algs.gdal.ui.RasterOptionsWidget.RasterOptionsWidgetWrapper"}})
        self.addParameter(options)
        self.addParameter(QgsProcessingParameterRasterDestination("OUTPUT", "Shaded relief"))

    def checkParameterValues(self, parameters, context):  # noqa: N802
        """The z factor as merva takes it, said in the dialog's words."""
        z = self.parameterAsDouble(parameters, "Z_FACTOR", context)
        if not (math.isfinite(z) and z > 0):
            return False, f"{Z_LABEL} must be a number above 0, not {z:g}"
        return super().checkParameterValues(parameters, context)

    def arguments(self, parameters, context, feedback):
        """merva's arguments for these parameter values; a raster layer GDAL does not read
        is written to a temporary GeoTIFF first."""
        layer = self.parameterAsRasterLayer(parameters, "INPUT", context)
        z = self.parameterAsDouble(parameters, "Z_FACTOR", context)
        if layer is not None and layer.crs().isGeographic() and z < DEGREE_Z_FACTOR:
            feedback.pushWarning(
                f"{Z_LABEL} {z:g} flattens the relief: this raster's degrees are already "
                "converted to metres, so a z factor of 1 lights elevations in metres right")
        dem = raster_file(layer, "Elevation raster", context, feedback)
        output = self.parameterAsOutputLayer(parameters, "OUTPUT", context)
        arguments = ["shade", dem, "-o", output,
                     "-b", str(self.parameterAsInt(parameters, "BAND", context)), "-z", repr(z)]
        if parameters.get("FILL") is not None:
            arguments += ["--fill", repr(self.parameterAsDouble(parameters, "FILL", context))]
        if self.parameterAsBool(parameters, "COMPUTE_EDGES", context):
            arguments.append("-compute_edges")
        if parameters.get("THREADS") is not None:
            arguments += ["-j", str(self.parameterAsInt(parameters, "THREADS", context))]
        # No -of: merva picks the driver from the extension as gdal_translate does
        # (QGIS's own rule differs: .hdr is COASP to QGIS, which writes nothing).
        for option in self.parameterAsString(parameters, "OPTIONS", context).split("|"):
            if option.strip():
                arguments += ["-co", option.strip()]
        return arguments, output

    def processAlgorithm(self, parameters, context, feedback):  # noqa: N802
        arguments, output = self.arguments(parameters, context, feedback)
        run_merva(arguments, feedback, LABELS)
        if context.willLoadLayerOnCompletion(output):
            context.layerToLoadOnCompletionDetails(output).setPostProcessor(ReliefStyle.create())
        return {"OUTPUT": output}

    def name(self):
        return "shade"

    def displayName(self):  # noqa: N802
        return "Shaded relief"

    def shortHelpString(self):  # noqa: N802
        return SHADE_HELP
