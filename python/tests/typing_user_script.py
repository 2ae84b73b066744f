"""A user's script for the typing test (test_typing.py): every line marked "mistake" is
one mypy must find through merva's types, and every other line is right."""
import dask.array
import numpy as np
import xarray as xr

import merva
import merva.xarray as mx

dem = np.zeros((5, 5), np.float32)
lazy = dask.array.zeros((5, 5), chunks=2)
da = xr.DataArray(dem, dims=("y", "x"))

grey = merva.shade(dem, 30.0, 30.0, z=2.0)
print(grey.mean())
relief = mx.shade(da, spacing=(30.0, 30.0))
print(relief.rio.crs)
print(merva.shade(lazy, 1.0, 1.0).compute())
print(mx.MervaAccessor(da).shade(z=2.0).values)
heights = merva.drape(dem, [1.5], [2.5])

merva.shade(dem, "30", 30.0)  # mistake: a spacing as text
merva.shade(dem, 30.0, 30.0, z="2")  # mistake: z as text
merva.shade(dem, 30.0, 30.0, nodat=5)  # mistake: a misspelt keyword
wrong: xr.DataArray = merva.shade(dem, 1.0, 1.0)  # mistake: a numpy array is no DataArray
mx.shade(da, spacing=30.0)  # mistake: spacing is a pair
print(heights.values)  # mistake: drape gives a numpy array
mx.MervaAccessor(da).shade(latitude="45")  # mistake: latitude as text
