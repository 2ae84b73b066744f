"""The Processing provider "merva", with its settings: whether it is active (the
"Activate" switch of Processing's options) and where the merva command is."""
import os

from processing.core.ProcessingConfig import ProcessingConfig, Setting
from qgis.core import QgsProcessingProvider
from qgis.PyQt.QtGui import QIcon

from .command import COMMAND_SETTING
from .drape import DrapeAlgorithm
from .shade import ShadeAlgorithm

ACTIVATE_SETTING = "ACTIVATE_MERVA"   # Processing's name for a provider's switch


class MervaProvider(QgsProcessingProvider):
    def load(self):
        """Declares the provider's settings, under its icon, then its algorithms."""
        ProcessingConfig.settingIcons[self.name()] = self.icon()
        ProcessingConfig.addSetting(Setting(self.name(), ACTIVATE_SETTING, "Activate", True))
        ProcessingConfig.addSetting(Setting(
            self.name(), COMMAND_SETTING,
            "merva command (empty: merva on PATH)", "", valuetype=Setting.FILE))
        ProcessingConfig.readSettings()
        self.refreshAlgorithms()
        return True

    def unload(self):
        ProcessingConfig.removeSetting(ACTIVATE_SETTING)
        ProcessingConfig.removeSetting(COMMAND_SETTING)

    def isActive(self):  # noqa: N802
        return bool(ProcessingConfig.getSetting(ACTIVATE_SETTING))

    def setActive(self, active):  # noqa: N802
        ProcessingConfig.setSettingValue(ACTIVATE_SETTING, active)

    def loadAlgorithms(self):  # noqa: N802
        for algorithm in (ShadeAlgorithm(), DrapeAlgorithm()):
            self.addAlgorithm(algorithm)

    def id(self):
        return "merva"

    def name(self):
        return "merva"

    def longName(self):  # noqa: N802
        return "merva: shaded relief and draped lines"

    def icon(self):
        return QIcon(os.path.join(os.path.dirname(__file__), "icon.svg"))
