"""The QGIS plugin that gives Processing the provider "merva". The folder is not named
merva: QGIS puts plugin folders first on sys.path, where that name would hide the Python
package merva."""


def classFactory(iface):  # noqa: N802 (the name QGIS calls)
    """QGIS's entry point: the plugin object, which registers the provider."""
    from .plugin import MervaPlugin
    return MervaPlugin()
