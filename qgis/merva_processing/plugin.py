"""The plugin object: it adds the provider to Processing's registry and takes it out again.
qgis_process and a standalone script call only initProcessing; the desktop calls initGui."""
from qgis.core import QgsApplication

from .provider import MervaProvider


class MervaPlugin:
    def __init__(self):
        self.provider = None

    def initProcessing(self):  # noqa: N802
        """Registers the provider once."""
        if self.provider is None:
            self.provider = MervaProvider()
            QgsApplication.processingRegistry().addProvider(self.provider)

    def initGui(self):  # noqa: N802
        self.initProcessing()

    def unload(self):
        if self.provider is not None:
            QgsApplication.processingRegistry().removeProvider(self.provider)
            self.provider = None
