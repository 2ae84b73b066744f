"""merva:shade, "Shaded relief": `merva shade` on a raster layer, its output opened in
grey stretched over the relief's levels."""
import os

from qgis.core import (QgsContrastEnhancement, QgsProcessingLayerPostProcessorInterface,
                       QgsProcessingParameterBand, QgsProcessingParameterBoolean,
                       QgsProcessingParameterDefinition,
                       QgsProcessingParameterNumber,
                       QgsProcessingParameterRasterDestination, QgsProcessingParameterRasterLayer,
                       QgsProcessingParameterString, QgsRasterFileWriter, QgsSingleBandGrayRenderer)

from .algorithm import MervaAlgorithm, gdal_raster, optional
from .command import run_merva

HELP = """<p>The shaded relief of an elevation raster of any size, with the rules of the legacy \
program relumin: each cell is lit from six sun azimuths (0 to 150 degrees) at a sun elevation \
chosen from its steepness, and the light summed becomes a grey level from 1 to 91. The output \
has the input's size, coordinate system and geotransform, with 0 declared as no data.</p>
<p><b>Voids.</b> The outer ring of cells is 0 (they lack a neighbour), and so is every cell \
whose 3 x 3 neighbourhood touches a void: a cell the band's mask marks (no-data value, alpha or \
mask band) or whose elevation is not finite (NaN or an infinity). Elevations are in the band's \
units (scale and offset applied). With a fill elevation, voids are shaded as terrain of that \
elevation instead. With <i>Compute edges</i> (gdaldem's -compute_edges) the outer ring and the \
cells next to a void are shaded too, from neighbours extrapolated as gdaldem extrapolates them; \
only the voids stay 0 and every other cell keeps its grey level. A cell on which relumin would stop (an undefined normal, e.g. between two \
elevations the z factor makes infinite) gets 0 and is counted in a warning.</p>
<p><b>Orientation.</b> A raster stored south-up or east-to-west is lit, on the map, exactly as \
the same terrain stored north-up; the output keeps the input's own storage. A rotated grid is \
refused. A geographic raster's rows are each converted to metres at their own latitude.</p>
<p>The output format follows the extension of the output file (GeoTIFF by default), with the \
creation options given. The result opens in grey, stretched over the levels 1 to 91. The \
algorithm runs the <i>merva</i> command (<code>merva shade</code>), found on PATH or set in \
Processing's options under Providers &gt; merva.</p>"""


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
        self.addParameter(optional(QgsProcessingParameterNumber(
            "Z_FACTOR", "Z factor (vertical exaggeration)",
            QgsProcessingParameterNumber.Double, 1.0)))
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

    def arguments(self, parameters, context):
        """merva's arguments for these parameter values."""
        dem = gdal_raster(self.parameterAsRasterLayer(parameters, "INPUT", context), "INPUT")
        output = self.parameterAsOutputLayer(parameters, "OUTPUT", context)
        arguments = ["shade", dem, "-o", output,
                     "-b", str(self.parameterAsInt(parameters, "BAND", context)),
                     "-z", repr(self.parameterAsDouble(parameters, "Z_FACTOR", context))]
        if parameters.get("FILL") is not None:
            arguments += ["--fill", repr(self.parameterAsDouble(parameters, "FILL", context))]
        if self.parameterAsBool(parameters, "COMPUTE_EDGES", context):
            arguments.append("-compute_edges")
        if parameters.get("THREADS") is not None:
            arguments += ["-j", str(self.parameterAsInt(parameters, "THREADS", context))]
        driver = QgsRasterFileWriter.driverForExtension(os.path.splitext(output)[1])
        if driver:
            arguments += ["-of", driver]
        for option in self.parameterAsString(parameters, "OPTIONS", context).split("|"):
            if option.strip():
                arguments += ["-co", option.strip()]
        return arguments, output

    def processAlgorithm(self, parameters, context, feedback):  # noqa: N802
        arguments, output = self.arguments(parameters, context)
        run_merva(arguments, feedback)
        if context.willLoadLayerOnCompletion(output):
            context.layerToLoadOnCompletionDetails(output).setPostProcessor(ReliefStyle.create())
        return {"OUTPUT": output}

    def name(self):
        return "shade"

    def displayName(self):  # noqa: N802
        return "Shaded relief"

    def shortHelpString(self):  # noqa: N802
        return HELP
