#!/usr/bin/env python3
"""Write the bundled sample inputs: SHADE.para, DEM.asc and MERVA.seg.

The terrain is a 256 x 256 window of the "Jacksboro fault" elevation grid
that matplotlib ships as sample data (Debian package python-matplotlib-data,
file mpl-data/sample_data/jacksboro_fault_dem.npz).  The .npz is read with
the standard library only (zipfile + the .npy header), so neither numpy nor
matplotlib is needed.

Usage:  make_sample.py [path/to/jacksboro_fault_dem.npz] [output_dir]
"""
import array
import ast
import math
import os
import random
import struct
import sys
import zipfile

NPZ_PATHS = [
    "/usr/share/matplotlib/mpl-data/sample_data/jacksboro_fault_dem.npz",
]
# Window of the source grid (344 rows x 403 columns, row 0 = north).
# It contains the bend of the fault scarp and the ridges on both sides.
ROW0, COL0, SIZE = 16, 100, 256
SUN_ELEVATION = 45.0
SEGMENTS = 20
SEED = 20240601


def load_npy(npz, name):
    data = npz.read(name)
    if data[:6] != b"\x93NUMPY":
        sys.exit(f"{name}: not an .npy member")
    major = data[6]
    if major == 1:
        hlen, start = struct.unpack("<H", data[8:10])[0], 10
    else:
        hlen, start = struct.unpack("<I", data[8:12])[0], 12
    header = ast.literal_eval(data[start:start + hlen].decode("latin1"))
    return header, data[start + hlen:]


def read_dem(path):
    with zipfile.ZipFile(path) as npz:
        head, raw = load_npy(npz, "elevation.npy")
        if head["descr"] != "<i2" or head["fortran_order"]:
            sys.exit(f"unexpected elevation layout: {head}")
        elev = array.array("h")
        elev.frombytes(raw)
        if sys.byteorder != "little":
            elev.byteswap()
        scalars = {}
        for key in ("dx", "dy", "ymin", "ymax"):
            h, b = load_npy(npz, key + ".npy")
            scalars[key] = struct.unpack("<d", b[:8])[0]
    rows, cols = head["shape"]
    return elev, rows, cols, scalars


def main():
    args = sys.argv[1:]
    src = args[0] if args else next((p for p in NPZ_PATHS if os.path.exists(p)), None)
    out = args[1] if len(args) > 1 else os.path.dirname(os.path.abspath(__file__))
    if not src or not os.path.exists(src):
        sys.exit("jacksboro_fault_dem.npz not found; see examples/README.md")

    elev, rows, cols, s = read_dem(src)
    assert ROW0 + SIZE <= rows and COL0 + SIZE <= cols

    # Grid steps in metres: the source grid is 3 arc-seconds in both directions.
    # Rows run north-south; along a row the step shrinks with cos(latitude).
    lat = math.radians((s["ymin"] + s["ymax"]) / 2)
    d_row = round(111200.0 * s["dy"], 2)
    d_col = round(111200.0 * s["dx"] * math.cos(lat), 2)

    with open(os.path.join(out, "SHADE.para"), "w", newline="\n") as f:
        f.write(f"{SIZE} {SIZE} {d_row:.2f} {d_col:.2f} {SUN_ELEVATION:.1f}\n")

    with open(os.path.join(out, "DEM.asc"), "w", newline="\n") as f:
        f.write(f"{SIZE} {SIZE} {d_row:.2f} {d_col:.2f}\n")
        for r in range(ROW0, ROW0 + SIZE):
            base = r * cols + COL0
            f.write(" ".join(str(v) for v in elev[base:base + SIZE]) + "\n")

    # Segments as (x, y) grid positions: x = position in a DEM row, y = row.
    # A few fixed profiles across the window, the rest random.  End points stay
    # within [1, SIZE - 1] so that a point and its next grid node are both in
    # the block.
    hi = float(SIZE - 1)
    segs = [
        (1.0, 1.0, hi, hi),          # main diagonal
        (1.0, hi, hi, 1.0),          # other diagonal
        (1.0, 128.5, hi, 128.5),     # west-east across the middle
        (128.5, 1.0, 128.5, hi),     # north-south across the middle
    ]
    rng = random.Random(SEED)
    while len(segs) < SEGMENTS:
        segs.append(tuple(round(rng.uniform(1.0, hi), 2) for _ in range(4)))
    with open(os.path.join(out, "MERVA.seg"), "w", newline="\n") as f:
        f.write(f"{len(segs)}\n")
        for seg in segs:
            f.write(" ".join(f"{v:.2f}" for v in seg) + "\n")


if __name__ == "__main__":
    main()
