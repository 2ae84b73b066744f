// merva._core: the terrain core's shading and draping for numpy arrays. It adapts an
// array to the core's rows of cells and nothing more; the package's Python layer
// (merva/__init__.py, merva/xarray.py) checks dtypes and reads a raster's geometry.
// Every entry point works without the GIL once its arrays are in hand, so that threads
// shading different arrays run side by side.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "terrain/drape.h"
#include "terrain/geometry.h"
#include "terrain/numbers.h"
#include "terrain/shade.h"
#include "terrain/shade_block.h"

namespace py = pybind11;

namespace {

using ElevationArray = py::array_t<float, py::array::c_style | py::array::forcecast>;
using PositionArray = py::array_t<float, py::array::c_style | py::array::forcecast>;

// How the values of a grid become the core's cells: each value times z (in double
// precision, rounded to single), and which cells are voids: those whose value is not
// finite (not a number or an infinity, as every door of merva takes them) and those
// equal to the nodata value (compared before z, in single precision, as a raster of
// single-precision values is masked).
struct Reading {
  std::optional<float> nodata;
  double z = 1.0;
};

// Output rows shaded per call of the core: the strip's copies stay small whatever the
// grid's size.
constexpr size_t kStripRows = 256;

// Rows [first, first + count) of a grid as the core reads them: their values (the grid's
// own when z is 1) and their validity flags, into the buffers given.
terrain::ElevationBlock read_rows(const float* grid, size_t width, size_t first, size_t count,
                                  const Reading& reading, std::vector<float>& scaled,
                                  std::vector<uint8_t>& valid) {
  const float* raw = grid + first * width;
  const size_t cells = count * width;
  // Most grids hold no void, which a pass that only reads tells; flags are written only
  // for a strip that has one.
  size_t data = 0;
  if (reading.nodata) {
    const float nodata = *reading.nodata;
    for (size_t k = 0; k < cells; ++k) data += terrain::finite_value(raw[k]) & (raw[k] != nodata);
  } else {
    for (size_t k = 0; k < cells; ++k) data += terrain::finite_value(raw[k]);
  }
  const bool voids = data < cells;
  if (voids) {
    valid.resize(cells);
    for (size_t k = 0; k < cells; ++k) {
      valid[k] = terrain::finite_value(raw[k]) && !(reading.nodata && raw[k] == *reading.nodata);
    }
  }
  const float* values = raw;
  if (reading.z != 1.0) {
    scaled.resize(cells);
    for (size_t k = 0; k < cells; ++k) scaled[k] = static_cast<float>(raw[k] * reading.z);
    values = scaled.data();
  }
  return {values, voids ? valid.data() : nullptr, count, width};
}

// The grey levels of a height x width grid (at least 3 x 3) into out: the first and last
// rows get none (they lack a neighbour), every other row its levels from the core, a
// strip of rows at a time. d1 is the spacing from one row to the next, d2 from one cell
// of a row to the next. Gives the number of cells left without a grey level (an undefined
// normal), which merva shade counts in a warning.
size_t shade_grid(const float* grid, size_t height, size_t width, float d1, float d2,
                  const Reading& reading, uint8_t* out) {
  std::fill(out, out + width, terrain::kNoGrey);
  std::fill(out + (height - 1) * width, out + height * width, terrain::kNoGrey);
  std::vector<float> scaled;
  std::vector<uint8_t> valid;
  size_t undefined = 0;
  for (size_t first = 0, count = 0; first + 2 < height; first += count - 2) {
    // The strip's rows with the row above and below them.
    count = std::min(kStripRows + 2, height - first);
    const terrain::ElevationBlock block = read_rows(grid, width, first, count, reading, scaled, valid);
    undefined += terrain::shade_block(block, d1, d2, out + (first + 1) * width);
  }
  return undefined;
}

// A spacing as the core takes it, in single precision: finite and positive, or with
// `signed_ok` finite and not zero. Raises ValueError naming `name` otherwise.
float spacing(double value, const char* name, bool signed_ok) {
  const float f = static_cast<float>(value);
  if (std::isfinite(f) && (signed_ok ? f != 0.0f : f > 0.0f)) return f;
  throw py::value_error(std::string(name) + " must be a " +
                        (signed_ok ? "non-zero" : "positive") +
                        " finite spacing in single precision, got " +
                        std::string(py::repr(py::float_(value))));
}

// The reading of a grid: raises ValueError for a z that is not a finite number.
Reading reading_of(std::optional<double> nodata, double z) {
  if (!std::isfinite(z)) {
    throw py::value_error("z must be a finite number, got " + std::string(py::repr(py::float_(z))));
  }
  Reading reading;
  if (nodata) reading.nodata = static_cast<float>(*nodata);
  reading.z = z;
  return reading;
}

// "H x W" of a 2-D array, for messages.
std::string extent_of(const py::array& a) {
  return std::to_string(a.shape(0)) + " x " + std::to_string(a.shape(1));
}

// Raises ValueError unless `dem` is a 2-D array of at least `rows` x `columns` cells.
void require_grid(const py::array& dem, py::ssize_t rows, py::ssize_t columns, const char* what) {
  if (dem.ndim() != 2) {
    throw py::value_error("dem must be a 2-D array of elevations (rows, cells of a row), got " +
                          std::to_string(dem.ndim()) + " dimension(s)");
  }
  if (dem.shape(0) < rows || dem.shape(1) < columns) {
    throw py::value_error(std::string(what) + " needs at least " + std::to_string(rows) + " x " +
                          std::to_string(columns) + " cells, got " + extent_of(dem));
  }
}

// Raises ValueError unless the positions x and y have the same shape.
void require_same_shape(const PositionArray& x, const PositionArray& y) {
  if (x.ndim() != y.ndim() || !std::equal(x.shape(), x.shape() + x.ndim(), y.shape())) {
    throw py::value_error("x and y must have the same shape, got " +
                          std::string(py::str(x.attr("shape"))) + " and " +
                          std::string(py::str(y.attr("shape"))));
  }
}

// The grey levels of `dem` as a new uint8 array of its shape, and the number of cells left
// without one; d1 and d2 as for shade_grid.
std::pair<py::array_t<uint8_t>, size_t> shade_counted(const ElevationArray& dem, float d1,
                                                       float d2, Reading reading) {
  require_grid(dem, 3, 3, "shading");
  const size_t height = dem.shape(0), width = dem.shape(1);
  py::array_t<uint8_t> out({dem.shape(0), dem.shape(1)});
  const float* grid = dem.data();
  uint8_t* grey = out.mutable_data();
  size_t undefined = 0;
  {
    py::gil_scoped_release release;
    undefined = shade_grid(grid, height, width, d1, d2, reading, grey);
  }
  return {out, undefined};
}

py::array_t<uint8_t> shade_array(const ElevationArray& dem, float d1, float d2, Reading reading) {
  return shade_counted(dem, d1, d2, reading).first;
}

py::array_t<uint8_t> shade(const ElevationArray& dem, double dx, double dy,
                           std::optional<double> nodata, double z) {
  const float along_row = spacing(dx, "dx", false);
  const float between_rows = spacing(dy, "dy", false);
  return shade_array(dem, between_rows, along_row, reading_of(nodata, z));
}

py::array_t<uint8_t> shade_signed(const ElevationArray& dem, double d1, double d2,
                                  std::optional<double> nodata, double z) {
  const float between_rows = spacing(d1, "d1", true);
  const float along_row = spacing(d2, "d2", true);
  return shade_array(dem, between_rows, along_row, reading_of(nodata, z));
}

std::pair<py::array_t<uint8_t>, size_t> shade_signed_counted(const ElevationArray& dem, double d1,
                                                             double d2, std::optional<double> nodata,
                                                             double z) {
  const float between_rows = spacing(d1, "d1", true);
  const float along_row = spacing(d2, "d2", true);
  return shade_counted(dem, between_rows, along_row, reading_of(nodata, z));
}

// The number of the cell holding grid position (x, y) in a height x width grid, in
// row-major order, or -1 outside the grid.
int64_t cell_number(float x, float y, int64_t height, int64_t width) {
  const int64_t column = terrain::cell_index(x), row = terrain::cell_index(y);
  const bool inside = terrain::cell_in_extent(column, width) && terrain::cell_in_extent(row, height);
  return inside ? (row - 1) * width + (column - 1) : -1;
}

// The elevations at grid positions (x[k], y[k]), by the cell holding each, as a new
// float64 array of x's shape: NaN outside the grid and over a void (a value that is not
// finite, or equal to nodata compared in T). Positions are taken in single precision,
// as segdrape reads them.
template <typename T, int Flags>
py::array_t<double> drape(const py::array_t<T, Flags>& dem, const PositionArray& x,
                          const PositionArray& y, std::optional<double> nodata) {
  require_grid(dem, 0, 0, "draping");
  require_same_shape(x, y);
  const int64_t height = dem.shape(0), width = dem.shape(1);
  py::array_t<double> out(std::vector<py::ssize_t>(x.shape(), x.shape() + x.ndim()));
  const T* grid = dem.data();
  const float* xs = x.data();
  const float* ys = y.data();
  double* z = out.mutable_data();
  const py::ssize_t count = x.size();
  const bool voids_valued = nodata.has_value();
  const T void_value = voids_valued ? static_cast<T>(*nodata) : T{};
  {
    py::gil_scoped_release release;
    for (py::ssize_t k = 0; k < count; ++k) {
      const int64_t cell = cell_number(xs[k], ys[k], height, width);
      const T value = cell >= 0 ? grid[cell] : std::numeric_limits<T>::quiet_NaN();
      // An infinity measures no ground: a void, as in every other door.
      const bool is_void = !std::isfinite(value) || (voids_valued && value == void_value);
      z[k] = is_void ? std::numeric_limits<double>::quiet_NaN() : value;
    }
  }
  return out;
}

// The cells holding grid positions (x[k], y[k]) of a height x width grid, by the rules of
// drape, as a new int64 array of x's shape (see cell_number). For readers that fetch the
// cells themselves.
py::array_t<int64_t> cell_numbers(const PositionArray& x, const PositionArray& y, int64_t height,
                                  int64_t width) {
  require_same_shape(x, y);
  py::array_t<int64_t> out(std::vector<py::ssize_t>(x.shape(), x.shape() + x.ndim()));
  const float* xs = x.data();
  const float* ys = y.data();
  int64_t* cells = out.mutable_data();
  const py::ssize_t count = x.size();
  {
    py::gil_scoped_release release;
    for (py::ssize_t k = 0; k < count; ++k) cells[k] = cell_number(xs[k], ys[k], height, width);
  }
  return out;
}

// The signed spacings (d1 between rows, d2 along a row) of a grid with GDAL's
// geotransform `transform` and `height` rows, by the rules every door shares. Raises
// ValueError saying what is wrong when the geometry cannot be shaded: naming `latitude`
// when the latitude given is at fault, the raster otherwise.
std::pair<float, float> grid_spacing(const terrain::GeoTransform& transform, long long height,
                                     bool geographic, double metres_per_unit,
                                     std::optional<double> latitude) {
  const terrain::SpacingResult r =
      terrain::grid_spacing(transform, height, {geographic, metres_per_unit}, latitude);
  using terrain::GeometryFault;
  if (r.fault == GeometryFault::kNone) return {r.spacing.between_rows, r.spacing.along_row};
  const bool option = latitude && (r.fault == GeometryFault::kLatitude ||
                                   r.fault == GeometryFault::kPolarLatitude);
  if (option) {
    throw py::value_error("latitude=" + std::string(py::repr(py::float_(*latitude))) +
                          " cannot be used: " + terrain::describe(r.fault));
  }
  throw py::value_error(std::string("the raster cannot be shaded: ") + terrain::describe(r.fault));
}

}  // namespace

PYBIND11_MODULE(_core, m) {
  using namespace pybind11::literals;
  m.doc() = "The MERVA terrain core's shading and draping for numpy arrays (see the merva package).";

  m.def("shade", &shade, "dem"_a, "dx"_a, "dy"_a, py::kw_only(), "nodata"_a = py::none(),
        "z"_a = 1.0,
        "Grey levels (uint8, 1 to 91; 0 on the outer ring, next to a void and where the light "
        "is not a number) of a 2-D grid of elevations in single precision. dx: spacing along a "
        "row, dy: between rows, both positive.");
  m.def("_shade", &shade_signed, "dem"_a, "d1"_a, "d2"_a, "nodata"_a = py::none(), "z"_a = 1.0,
        "As shade, with signed spacings: d1 from one row to the next, d2 from one cell of a row "
        "to the next; a negative spacing stands for a grid stored against the map's axis.");
  m.def("_shade_counted", &shade_signed_counted, "dem"_a, "d1"_a, "d2"_a, "nodata"_a = py::none(),
        "z"_a = 1.0,
        "(grey, undefined): as _shade, with the number of cells left without a grey level "
        "(an undefined normal, e.g. between two infinite elevations).");
  // A grid of single-precision values is read as it is (or as it converts exactly, from
  // 8- and 16-bit integers); any other in double precision, so that an elevation comes
  // back as stored and nodata is compared in the grid's own precision.
  m.def("drape", &drape<float, py::array::c_style>, "dem"_a, "x"_a, "y"_a, py::kw_only(),
        "nodata"_a = py::none());
  m.def("drape", &drape<double, py::array::c_style | py::array::forcecast>, "dem"_a, "x"_a, "y"_a,
        py::kw_only(),
        "nodata"_a = py::none(),
        "Elevations (float64) at grid positions x (along a row, from 1) and y (row number, "
        "from 1), by the cell that holds each; NaN outside the grid or over a void.");
  m.def("_grid_spacing", &grid_spacing, "transform"_a, "height"_a, "geographic"_a,
        "metres_per_unit"_a = 1.0, "latitude"_a = py::none(),
        "(d1, d2): the signed spacings in metres of a grid with GDAL's geotransform and this "
        "many rows, as merva shade takes them; ValueError when they cannot be shaded.");
  m.def("_cell_numbers", &cell_numbers, "x"_a, "y"_a, "height"_a, "width"_a,
        "Row-major numbers of the cells holding grid positions (x, y), -1 outside the grid.");
}
