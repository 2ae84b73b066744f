"""What merva's algorithms share: the check that merva can run, optional parameters with
defaults, and the GDAL source of a raster layer."""
from qgis.core import QgsProcessingAlgorithm, QgsProcessingException, QgsProcessingParameterDefinition

from .command import merva_command


def optional(parameter):
    """The parameter with the optional flag: qgis_process refuses a run that leaves out a
    mandatory parameter even when it has a default."""
    parameter.setFlags(parameter.flags() | QgsProcessingParameterDefinition.FlagOptional)
    return parameter


def gdal_raster(layer, name):
    """The GDAL data source of a raster layer; raises when GDAL does not read it."""
    if layer is None:
        raise QgsProcessingException(f"{name}: no raster layer")
    if layer.providerType() != "gdal":
        raise QgsProcessingException(
            f"{name}: merva reads rasters GDAL opens, not a {layer.providerType()} layer")
    return layer.source()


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
