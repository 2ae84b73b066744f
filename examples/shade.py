#!/usr/bin/python3
"""Renders the sample's shaded relief through the Python package merva, as a grey PNG.

    PYTHONPATH=build/python /usr/bin/python3 examples/shade.py [DEM.asc] [-o relief.png] [--contrast]

DEM.asc is relumin's text grid: a header "n1 n2 d1 d2" (n1 rows of n2 elevations, d1 the
spacing between rows and d2 along a row, in metres), then the rows. The grey levels are
relumin's (1 to 91, 0 on the outer ring); --contrast stretches them to 1 to 255 as
merva render --contrast does. Needs numpy and the merva package only.
"""
import argparse
import struct
import zlib
from pathlib import Path

import numpy as np

import merva


def read_dem(path):
    """The elevations (n1 rows of n2) and the spacings (between rows, along a row)."""
    tokens = Path(path).read_text().split()
    n1, n2 = int(tokens[0]), int(tokens[1])
    d1, d2 = float(tokens[2]), float(tokens[3])
    return np.array(tokens[4:4 + n1 * n2], dtype=np.float32).reshape(n1, n2), d1, d2


def stretched(grey):
    """Levels 1 to 91 stretched to 1 to 255, rounding to the nearest step; 0 stays 0."""
    levels = grey.astype(np.int32)
    return np.where(levels > 0, 1 + ((levels - 1) * 254 + 45) // 90, 0).astype(np.uint8)


def write_png(path, grey):
    """An 8-bit grey PNG of a 2-D uint8 array."""
    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data
                + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))
    height, width = grey.shape
    rows = b"".join(b"\x00" + row.tobytes() for row in grey)   # filter type 0 per row
    Path(path).write_bytes(b"\x89PNG\r\n\x1a\n"
                           + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 0, 0, 0, 0))
                           + chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b""))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("dem", nargs="?", default=Path(__file__).parent / "DEM.asc")
    parser.add_argument("-o", "--output", default="relief.png")
    parser.add_argument("--contrast", action="store_true")
    args = parser.parse_args()
    dem, d1, d2 = read_dem(args.dem)
    grey = merva.shade(dem, dx=d2, dy=d1)
    write_png(args.output, stretched(grey) if args.contrast else grey)
    print(f"wrote {args.output}: {dem.shape[0]} x {dem.shape[1]} cells, grey levels "
          f"{grey[grey > 0].min()} to {grey.max()}")


if __name__ == "__main__":
    main()
