"""merva color colours every cell as Debian's gdaldem color-relief does, byte for byte, in
each of its three ways of choosing a colour, with and without an alpha band; with
-exact_color_entry as gdaldem does from 3.9.2 on (each cell equal to an entry in that
entry's colour), which an older gdaldem gives one entry at a time."""
import shutil
import subprocess

import numpy as np
import pytest
import rasterio
from affine import Affine

from support import program, run, terrain, write_raster

COLORS = """# elevations, shares of the range, the no-data value, names and separators
nv 0 0 0 0
0% 20 60 20
600 white 200
650 40 90 160
900,180,150,90
1200:brown
1250 grey
95% 250 250 250 120
/ a comment
2000 255 0 255 255
"""
TRANSFORM = Affine(30.0, 0.0, 500000.0, 0.0, -30.0, 4000000.0)


def gdal_version():
    done = subprocess.run(["gdal-config", "--version"], capture_output=True, text=True)
    return tuple(int(p) for p in done.stdout.strip().split(".")[:3]) if done.returncode == 0 else None


def read(path):
    with rasterio.open(path) as raster:
        return raster.read()


def gdaldem(directory, colors, options, output):
    run([shutil.which("gdaldem"), "color-relief", "-q", "dem.tif", colors, output, *options],
        directory)
    return read(directory / output)


def exact_entries(directory, options):
    """-exact_color_entry as GDAL 3.9.2 gives it: each entry on its own (a lone entry is
    the lowest, which an older gdaldem colours right)."""
    entries = [line for line in COLORS.splitlines() if line and line[0] not in "#/"]
    expected = None
    for k, entry in enumerate(entries):
        (directory / "one.txt").write_text(entry + "\n")
        colored = gdaldem(directory, "one.txt", ["-exact_color_entry", *options], f"one-{k}.tif")
        if expected is None:
            expected = np.zeros_like(colored)
        free = ~expected.any(axis=0) & colored.any(axis=0)
        expected[:, free] = colored[:, free]
    return expected


@pytest.fixture(params=["float32", "int16"])
def dem(request, tmp_path):
    values = terrain(41, 37) * 0.8
    values[3, 4] = values[20, 0] = values[40, 36] = -9999
    # Cells on the entries themselves.
    values[10, 10], values[11, 11], values[12, 12] = 600, 900, 1250
    write_raster(tmp_path / "dem.tif", values.astype(request.param), TRANSFORM, "EPSG:32633",
                 nodata=-9999)
    (tmp_path / "colors.txt").write_text(COLORS)
    return tmp_path


@pytest.mark.parametrize("mode", [[], ["-exact_color_entry"], ["-nearest_color_entry"]])
@pytest.mark.parametrize("alpha", [[], ["-alpha"]])
def test_same_bytes_as_gdaldem_color_relief(dem, mode, alpha):
    if shutil.which("gdaldem") is None:
        pytest.skip("gdaldem is not installed (Debian's gdal-bin)")
    run([program("MERVA_BIN"), "-q", "color", "dem.tif", "colors.txt", "-o", "ours.tif", "-j", "2",
         *mode, *alpha], dem)
    if mode == ["-exact_color_entry"] and (gdal_version() or (0,)) < (3, 9, 2):
        expected = exact_entries(dem, alpha)
    else:
        expected = gdaldem(dem, "colors.txt", mode + alpha, "theirs.tif")
    ours = read(dem / "ours.tif")
    assert ours.shape == expected.shape == (4 if alpha else 3, 41, 37)
    assert ours.tobytes() == expected.tobytes()
    assert ours.any(axis=0).sum() >= (3 if mode else 41 * 37 / 2)


@pytest.mark.parametrize("colors, message", [
    ("10 pink\n", "colors.txt: line 1: unknown colour 'pink'"),
    ("120% 1 2 3\n", "colors.txt: line 1: '120%' is not a share from 0 to 100 %"),
    ("# nothing\n", "colors.txt: no entry of an elevation and a colour"),
])
def test_refuses_a_wrong_color_file(tmp_path, colors, message):
    write_raster(tmp_path / "dem.tif", terrain(5, 5), TRANSFORM, "EPSG:32633")
    (tmp_path / "colors.txt").write_text(colors)
    done = subprocess.run([program("MERVA_BIN"), "-q", "color", "dem.tif", "colors.txt", "-o",
                           "out.tif"], cwd=tmp_path, capture_output=True, text=True)
    assert (done.returncode, done.stderr) == (1, f"merva color: {message}\n")
    assert sorted(p.name for p in tmp_path.iterdir()) == ["colors.txt", "dem.tif"]


def test_builtin_ramp_spans_the_raster(tmp_path):
    write_raster(tmp_path / "dem.tif", terrain(20, 30), TRANSFORM, "EPSG:32633")
    run([program("MERVA_BIN"), "-q", "color", "dem.tif", "terrain", "-o", "out.tif"], tmp_path)
    rgb = read(tmp_path / "out.tif")
    assert rgb.shape == (3, 20, 30) and len(np.unique(rgb.reshape(3, -1), axis=1).T) > 50


@pytest.mark.parametrize("blend", ["multiply", "overlay", "soft-light", "hsv"])
def test_shade_with_colors_lights_the_color_relief(dem, blend):
    merva = program("MERVA_BIN")
    run([merva, "-q", "color", "dem.tif", "colors.txt", "-o", "colors.tif"], dem)
    run([merva, "-q", "shade", "dem.tif", "-o", "grey.tif"], dem)
    colors, grey = read(dem / "colors.tif").astype(int), read(dem / "grey.tif")[0]
    shade = [merva, "-q", "shade", "dem.tif", "-o", "lit.tif", "--color", "colors.txt", "--blend",
             blend, "-j", "3"]
    run(shade + ["--opacity", "0"], dem)
    assert read(dem / "lit.tif").tobytes() == colors.astype(np.uint8).tobytes()
    run(shade, dem)
    lit = read(dem / "lit.tif").astype(int)
    # Flat ground and cells without a grey level keep their colour; lit slopes lighten,
    # slopes turned away darken.
    keep = (grey == 17) | (grey == 0)
    assert (lit[:, keep] == colors[:, keep]).all()
    assert (lit[:, grey > 17] >= colors[:, grey > 17]).all()
    assert (lit[:, (grey > 0) & (grey < 17)] <= colors[:, (grey > 0) & (grey < 17)]).all()
    assert (lit != colors).any(axis=0).sum() > 41 * 37 / 2


def test_python_color_and_blend_equal_the_command(dem):
    import merva
    merva_bin = program("MERVA_BIN")
    values = rasterio.open(dem / "dem.tif").read(1)
    colors = str(dem / "colors.txt")
    for options, kwargs in (([], {}), (["-alpha"], {"alpha": True}),
                            (["-nearest_color_entry"], {"nearest": True}),
                            (["-exact_color_entry"], {"exact": True})):
        run([merva_bin, "-q", "color", "dem.tif", "colors.txt", "-o", "c.tif", *options], dem)
        ours = merva.color(values, colors, nodata=-9999, threads=2, **kwargs)
        assert ours.tobytes() == read(dem / "c.tif").tobytes(), options
    run([merva_bin, "-q", "shade", "dem.tif", "-o", "lit.tif", "--color", "terrain", "--blend", "hsv",
         "--opacity", "0.7", "-compute_edges"], dem)
    lit = merva.shade(values, 30.0, 30.0, nodata=-9999, colors="terrain", blend="hsv", opacity=0.7,
                      edges=True)
    assert lit.tobytes() == read(dem / "lit.tif").tobytes()
