"""The six-azimuth shaded relief written with numpy array operations: the peer that
bench/python_shade.py times merva.shade against.

It follows the rules of terrain/shade.cpp step by step, each on whole strips of cells:
gradients by central differences (the difference in double precision, divided by twice
the spacing, negated, rounded to single); the normal (x, y, 1) divided by its length
(the square root in double, rounded to single); the sun elevation from the length (25
below 10, 40 above 45, else 25 + trunc(length / 3)); for each of the six azimuths 0 to
150 degrees the squared cosine between normal and sun, summed in single precision; the
sum times 15 plus 0.5, rounded half away from zero. The outer ring gets 0, as do levels
outside 1 to 255. No voids.
"""
import math

import numpy as np

F32, F64 = np.float32, np.float64
PASSES = 6
LOWEST_SUN, HIGHEST_SUN = 25, 40


def to_radians(degrees):
    """Degrees to radians with the constant 3.14159 in single precision, as a float32."""
    return F32(F64(degrees) * F64(F32(3.14159)) / 180.0)


def sun_table():
    """Sun vectors (x, y, z) by pass and sun elevation index (degrees - 25): float32
    values held as float64 arrays of shape (6, 16). Scalars through math, whose sine
    and cosine are the C library's, as the core's are."""
    table = np.zeros((3, PASSES, HIGHEST_SUN - LOWEST_SUN + 1))
    for e, elevation in enumerate(range(LOWEST_SUN, HIGHEST_SUN + 1)):
        elevation_rad = float(to_radians(elevation))
        cos_elevation = math.cos(elevation_rad)
        sun_z = F32(-math.sin(elevation_rad))
        az_pass = F32(1.0)
        for p in range(PASSES):
            az_rad = float(to_radians(F32((F64(az_pass) - 1.0) * 30.0)))
            cos_az, sin_az = F32(math.cos(az_rad)), F32(math.sin(az_rad))
            table[:, p, e] = (F32(cos_elevation * F64(cos_az)), F32(cos_elevation * F64(sin_az)),
                              sun_z)
            az_pass = F32(F64(az_pass) + 1.0)
    return table


SUN = sun_table()


def gradient(a, b, spacing):
    """-(a - b) / (2 x spacing): difference and quotient in double, rounded to single."""
    return (-((a.astype(F64) - b.astype(F64)) / (F64(F32(spacing)) * 2.0))).astype(F32)


def sun_index(length):
    """Index of the sun elevation (degrees - 25) for each normal length; 0 for NaN."""
    middle = LOWEST_SUN + np.trunc(np.nan_to_num(length.astype(F64) / 3.0, nan=0.0, posinf=0.0))
    elevation = np.where(length > 45.0, HIGHEST_SUN,
                         np.where(length < 10.0, LOWEST_SUN, np.clip(middle, 25, 40)))
    return np.where(np.isnan(length), 0, elevation - LOWEST_SUN).astype(np.intp)


def grey_levels(x, y):
    """Grey levels of cells whose gradient components are x and y (float32 arrays)."""
    xd, yd = x.astype(F64), y.astype(F64)
    length = np.sqrt((xd * xd + yd * yd) + 1.0).astype(F32)
    nx, ny, nz = (x / length).astype(F64), (y / length).astype(F64), (F32(1.0) / length).astype(F64)
    e = sun_index(length)
    total = np.zeros(x.shape, F32)
    for p in range(PASSES):
        d = (SUN[0, p][e] * nx + SUN[1, p][e] * ny) + SUN[2, p][e] * nz
        total = total + (d * d).astype(F32)
    scaled = (total.astype(F64) * 15.0 + 0.5).astype(F32).astype(F64)
    rounded = np.trunc(np.where(scaled > 0, scaled + 0.5, np.where(scaled < 0, scaled - 0.5, scaled)))
    return np.where((rounded >= 1) & (rounded <= 255), rounded, 0).astype(np.uint8)


def numpy_relief(dem, d1, d2, strip=256):
    """Grey levels (uint8) of a 2-D float32 grid, `strip` rows at a time to bound the
    temporaries; d1 between rows, d2 along a row."""
    height, _ = dem.shape
    out = np.zeros(dem.shape, np.uint8)
    for r0 in range(1, height - 1, strip):
        r1 = min(height - 1, r0 + strip)
        x = gradient(dem[r0 + 1:r1 + 1, 1:-1], dem[r0 - 1:r1 - 1, 1:-1], d1)
        y = gradient(dem[r0:r1, 2:], dem[r0:r1, :-2], d2)
        out[r0:r1, 1:-1] = grey_levels(x, y)
    return out
