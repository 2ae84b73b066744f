"""The Processing provider "merva", with its one setting: where the merva command is."""
import os

from processing.core.ProcessingConfig import ProcessingConfig, Setting
from qgis.core import QgsProcessingProvider
from qgis.PyQt.QtGui import QIcon

from .command import COMMAND_SETTING
from .drape import DrapeAlgorithm
from .shade import ShadeAlgorithm


class MervaProvider(QgsProcessingProvider):
    def load(self):
        """Declares the provider's setting, then its algorithms."""
        ProcessingConfig.addSetting(Setting(
            self.name(), COMMAND_SETTING,
            "merva command (empty: merva on PATH)", "", valuetype=Setting.FILE))
        ProcessingConfig.readSettings()
        self.refreshAlgorithms()
        return True

    def unload(self):
        ProcessingConfig.removeSetting(COMMAND_SETTING)

    def loadAlgorithms(self):  # noqa: N802
        for algorithm in (ShadeAlgorithm(), DrapeAlgorithm()):
            self.addAlgorithm(algorithm)

    def id(self):
        return "merva"

    def name(self):
        return "merva"

    def longName(self):  # noqa: N802
        return "merva terrain tools"

    def icon(self):
        return QIcon(os.path.join(os.path.dirname(__file__), "icon.svg"))
