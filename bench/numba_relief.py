"""The six-azimuth shaded relief written as plain Python loops and compiled by numba: the
compiled peer that bench/python_shade.py times merva.shade against, on one thread and
with `prange` on several.

It follows the same rules as bench/numpy_relief.py (and terrain/shade.cpp), cell by cell:
every expression in double precision from single-precision values, rounded to single
where the rules store it; a quotient of two singles as a single division (the same
value). numba compiles without fast-math, so nothing is fused or reordered. The outer
ring gets 0, as do levels outside 1 to 255 and cells whose light is not a number. No voids.
"""
import math

import numpy as np
from numba import njit, prange

from numpy_relief import SUN

F32, F64 = np.float32, np.float64


@njit(inline="always")
def gradient(a, b, divisor):
    """-(a - b) / divisor rounded to single; a and b float32, divisor float64."""
    return F32(-((F64(a) - F64(b)) / divisor))


@njit(inline="always")
def sun_index(length):
    """Index of the sun elevation (degrees - 25) for a float32 normal length; 0 for NaN."""
    e = 0
    if length > 45.0:
        e = 15
    if length < 10.0:
        e = 0
    if not length < 10.0 and length <= 45.0:
        e = int(F64(length) / 3.0)
    return e


@njit(inline="always")
def grey_level(sun, x, y):
    """Grey byte of a cell whose gradient components are the float32 x and y."""
    xd, yd = F64(x), F64(y)
    length = F32(math.sqrt((xd * xd + yd * yd) + 1.0))
    nx, ny, nz = F64(x / length), F64(y / length), F64(F32(1.0) / length)
    e = sun_index(length)
    total = F32(0.0)
    for p in range(6):
        d = (sun[0, p, e] * nx + sun[1, p, e] * ny) + sun[2, p, e] * nz
        total = F32(total + F32(d * d))
    scaled = F64(F32(F64(total) * 15.0 + 0.5))
    if not (scaled >= 0.5):  # NaN: no grey level
        return np.uint8(0)
    rounded = math.floor(scaled + 0.5)  # positive: half away from zero, truncated
    return np.uint8(rounded) if rounded <= 255.0 else np.uint8(0)


@njit(inline="always")
def shade_row(dem, r, divisor1, divisor2, out, sun):
    for c in range(1, dem.shape[1] - 1):
        x = gradient(dem[r + 1, c], dem[r - 1, c], divisor1)
        y = gradient(dem[r, c + 1], dem[r, c - 1], divisor2)
        out[r, c] = grey_level(sun, x, y)


@njit
def relief_one_thread(dem, d1, d2, sun):
    out = np.zeros(dem.shape, np.uint8)
    divisor1, divisor2 = F64(F32(d1)) * 2.0, F64(F32(d2)) * 2.0
    for r in range(1, dem.shape[0] - 1):
        shade_row(dem, r, divisor1, divisor2, out, sun)
    return out


@njit(parallel=True)
def relief_prange(dem, d1, d2, sun):
    out = np.zeros(dem.shape, np.uint8)
    divisor1, divisor2 = F64(F32(d1)) * 2.0, F64(F32(d2)) * 2.0
    for r in prange(1, dem.shape[0] - 1):
        shade_row(dem, r, divisor1, divisor2, out, sun)
    return out


def numba_relief(dem, d1, d2, parallel=False):
    """Grey levels (uint8) of a 2-D float32 grid; d1 between rows, d2 along a row. With
    `parallel`, rows are shared among numba's threads (numba.set_num_threads)."""
    function = relief_prange if parallel else relief_one_thread
    return function(dem, d1, d2, SUN)
