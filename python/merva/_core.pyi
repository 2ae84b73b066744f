# The extension merva._core: the terrain core's shading and draping for numpy arrays.
# merva.shade and merva.drape are the public doors; these are what they call.
from typing import Optional, Sequence, Tuple

import numpy as np
import numpy.typing as npt

def shade(dem: npt.ArrayLike, dx: float, dy: float, *, nodata: Optional[float] = ...,
          z: float = ...) -> npt.NDArray[np.uint8]: ...
def _shade(dem: npt.ArrayLike, d1: float, d2: float, nodata: Optional[float] = ...,
           z: float = ..., scale: float = ..., offset: float = ...,
           mask: Optional[npt.ArrayLike] = ..., threads: int = ...,
           edges: bool = ...,
           along_rows: Optional[npt.ArrayLike] = ...) -> npt.NDArray[np.uint8]: ...
def _shade_counted(dem: npt.ArrayLike, d1: float, d2: float, nodata: Optional[float] = ...,
                   z: float = ..., scale: float = ..., offset: float = ...,
                   mask: Optional[npt.ArrayLike] = ..., threads: int = ...,
                   edges: bool = ..., along_rows: Optional[npt.ArrayLike] = ...
                   ) -> Tuple[npt.NDArray[np.uint8], int]: ...
def _row_spacings(transform: Sequence[float], height: int,
                  fallback: float) -> npt.NDArray[np.float32]: ...
def drape(dem: npt.ArrayLike, x: npt.ArrayLike, y: npt.ArrayLike, *,
          nodata: Optional[float] = ..., scale: float = ..., offset: float = ...,
          mask: Optional[npt.ArrayLike] = ...) -> npt.NDArray[np.float64]: ...
def _elevations(dem: npt.ArrayLike, nodata: Optional[float] = ..., z: float = ...,
                scale: float = ..., offset: float = ...,
                mask: Optional[npt.ArrayLike] = ...) -> npt.NDArray[np.float32]: ...
def _cell_elevations(values: npt.ArrayLike, nodata: Optional[float] = ..., scale: float = ...,
                     offset: float = ...,
                     mask: Optional[npt.ArrayLike] = ...) -> npt.NDArray[np.float64]: ...
def _grid_spacing(transform: Sequence[float], height: int, geographic: bool,
                  metres_per_unit: float = ...,
                  latitude: Optional[float] = ...) -> Tuple[float, float]: ...
def _cell_numbers(x: npt.ArrayLike, y: npt.ArrayLike, height: int,
                  width: int) -> npt.NDArray[np.int64]: ...
