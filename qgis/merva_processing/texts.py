"""The plugin's words for a QGIS user: the algorithms' help, built from the rule texts
(rules.txt beside this file, the same the merva command's help and man page say), and the
local help page. Imports nothing of QGIS, so that the build writes help.html with it:

    python3 texts.py help.html
"""
import html
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))


def rules(path=os.path.join(HERE, "rules.txt")):
    """{name: text} of the rule texts, one "name: text" a line."""
    found = {}
    with open(path, encoding="utf-8") as lines:
        for line in lines:
            name, sep, text = line.rstrip("\n").partition(": ")
            if sep and not line.startswith("#") and name.replace("_", "").isalpha():
                found[name] = text
    return found


RULES = rules()


SHADE_HELP = "".join([
    "<p>The shaded relief of an elevation raster of any size: each cell is lit from six sun "
    "azimuths (0 to 150 degrees) at a sun elevation chosen from its steepness, and the light "
    "summed becomes a grey level from 1 to 91. The output has the input's size, coordinate "
    "system and geotransform, with 0 declared as no data.</p>",
    "<p><b>Voids.</b> " + html.escape(RULES["voids"], quote=False) + " With a fill elevation, "
    "voids are shaded as terrain of that elevation instead. With <i>Compute edges</i> "
    "(gdaldem's -compute_edges) the outer ring and the cells next to a void are shaded too, "
    "from neighbours extrapolated as gdaldem extrapolates them; only the voids stay 0 and "
    "every other cell keeps its grey level. A cell whose normal is undefined "
    "(e.g. between two elevations the z factor makes infinite) gets 0 and is counted in a "
    "warning.</p>",
    "<p><b>Orientation.</b> " + html.escape(RULES["orientation"], quote=False) + "</p>",
    "<p><b>Units.</b> " + html.escape(RULES["units"], quote=False) + "</p>",
    "<p>The output format follows the extension of the output file (GeoTIFF by default), with "
    "the creation options given. The result opens in grey, stretched over the levels 1 to 91. "
    "A raster layer GDAL does not read (a virtual raster, WMS, WCS, PostGIS) is first written "
    "to a temporary GeoTIFF. The algorithm runs the <i>merva</i> command, found on PATH or "
    "set in Processing's options under Providers &gt; merva.</p>",
])

DRAPE_HELP = "".join([
    "<p>Gives every vertex of every line, and every point, the elevation of the DEM cell "
    "that contains it, in the band's units (scale and offset applied; never rounded). The "
    "cell holding a vertex on a cell border is the one to its right or below. With "
    "<i>bilinear</i>, the elevation is weighed between the four cell centres around the "
    "vertex, as <code>gdallocationinfo -r bilinear</code> weighs them; none within the DEM's "
    "outer half-cell or next to a void. Features in another coordinate system than the DEM's "
    "are transformed only to find their cells.</p>",
    "<p><b>Densify.</b> A line of two vertices gets two elevations: a straight 3-D line "
    "through whatever lies between. <i>Add a vertex where lines cross cell edges</i> gives "
    "every cell a line passes through a vertex on it, so that the line follows the ground; a "
    "largest distance between vertices adds more. The line's own vertices stay as they "
    "are.</p>",
    "<p>Every feature is kept whole, with its attributes and coordinate system; only z is "
    "new, and the output is 3-D. A feature without geometry is copied; a geometry other than "
    "lines and points stops the run. Any vector layer can be draped: a memory layer, another "
    "provider's layer or only the selected features are first written to a temporary "
    "GeoPackage.</p>",
    "<p><b>Voids.</b> No elevation is invented: a vertex outside the DEM, or over a void (no "
    "data in the band's mask, or an elevation that is not finite), gets z = NaN, or the z "
    "given for vertices without an elevation, and the log says how many did. "
    + html.escape(RULES["nan_formats"], quote=False) + "</p>",
    "<p>The algorithm runs the <i>merva</i> command, found on PATH or set in Processing's "
    "options under Providers &gt; merva.</p>",
])


def help_page():
    """The local help page the algorithms' Help button opens."""
    return ("<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>merva: shaded relief "
            "and draped lines</title></head><body>\n<h1>merva: shaded relief and draped "
            "lines</h1>\n<h2 id=\"shade\">Shaded relief (merva:shade)</h2>\n" + SHADE_HELP +
            "\n<h2 id=\"drape\">Drape lines (merva:drape)</h2>\n" + DRAPE_HELP +
            "\n</body></html>\n")


if __name__ == "__main__":
    with open(sys.argv[1], "w", encoding="utf-8") as page:
        page.write(help_page())
