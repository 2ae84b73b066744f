// merva._core: the terrain core's shading and draping for numpy arrays. It adapts an
// array to the core's rows of cells and nothing more; the package's Python layer
// (merva/__init__.py, merva/xarray.py) checks dtypes and reads a raster's geometry.
// Every entry point works without the GIL once its arrays are in hand, so that threads
// shading different arrays run side by side.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <mutex>
#include <thread>
#include <type_traits>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "terrain/drape.h"
#include "terrain/geometry.h"
#include "terrain/blend.h"
#include "terrain/color_relief.h"
#include "terrain/numbers.h"
#include "terrain/row_spacings.h"
#include "terrain/shade.h"
#include "terrain/values.h"
#include "terrain/window_driver.h"

namespace py = pybind11;

namespace {

using PositionArray = py::array_t<float, py::array::c_style | py::array::forcecast>;
using MaskArray = py::array_t<uint8_t, py::array::c_style | py::array::forcecast>;

// The figures of a grid's values besides their type: terrain/values.h's rule decides
// with them what each value means.
struct Figures {
  std::optional<double> nodata;
  double scale = 1.0, offset = 0.0;
};

// Calls f(T{}, type) for the element type T in which the module reads `a` and the stored
// type its no-data value compares by; TypeError for an array that does not hold numbers.
template <class F>
decltype(auto) with_stored_type(const py::array& a, F&& f) {
  using terrain::StoredType;
  const char kind = a.dtype().kind();
  const py::ssize_t size = a.dtype().itemsize();
  if (kind == 'f' && size == 8) return f(double{}, StoredType::kFloat64);
  // Half precision converts exactly to single, which GDAL would compare it in.
  if (kind == 'f' && (size == 4 || size == 2)) return f(float{}, StoredType::kFloat32);
  if (kind == 'i' && size == 1) return f(int8_t{}, StoredType::kInt8);
  if (kind == 'i' && size == 2) return f(int16_t{}, StoredType::kInt16);
  if (kind == 'i' && size == 4) return f(int32_t{}, StoredType::kInt32);
  if (kind == 'i' && size == 8) return f(int64_t{}, StoredType::kInt64);
  if (kind == 'u' && size == 1) return f(uint8_t{}, StoredType::kByte);
  if (kind == 'u' && size == 2) return f(uint16_t{}, StoredType::kUInt16);
  if (kind == 'u' && size == 4) return f(uint32_t{}, StoredType::kUInt32);
  if (kind == 'u' && size == 8) return f(uint64_t{}, StoredType::kUInt64);
  throw py::type_error("dem must be a float or integer array, got dtype " +
                       std::string(py::str(a.dtype())));
}

// A 2-D array of stored values of type T in any memory order, read a strip of rows at a
// time without copying the whole grid.
template <class T>
struct StoredGrid {
  using value_type = T;
  const char* base;
  py::ssize_t row_stride, cell_stride;
  size_t height, width;
  // Rows [first, first + count), row by row: the grid's own memory when it is C-ordered,
  // else a copy into `scratch`.
  const T* rows(size_t first, size_t count, std::vector<T>& scratch) const {
    if (cell_stride == static_cast<py::ssize_t>(sizeof(T)) &&
        row_stride == static_cast<py::ssize_t>(sizeof(T) * width)) {
      return reinterpret_cast<const T*>(base + first * row_stride);
    }
    scratch.resize(count * width);
    for (size_t r = 0; r < count; ++r) {
      const char* row = base + static_cast<py::ssize_t>(first + r) * row_stride;
      for (size_t c = 0; c < width; ++c) {
        std::memcpy(&scratch[r * width + c], row + static_cast<py::ssize_t>(c) * cell_stride, sizeof(T));
      }
    }
    return scratch.data();
  }
  T at(int64_t cell) const {
    T v;
    std::memcpy(&v, base + (cell / static_cast<int64_t>(width)) * row_stride +
                        (cell % static_cast<int64_t>(width)) * cell_stride, sizeof v);
    return v;
  }
};

// `a` as a grid of T: the array itself where its elements are T in the machine's byte
// order, else a converted copy held in `hold`.
template <class T>
StoredGrid<T> stored_grid(const py::array& a, py::array& hold) {
  hold = a;
  if (!a.dtype().is(py::dtype::of<T>())) hold = py::array_t<T, py::array::forcecast>::ensure(a);
  if (!hold) throw py::error_already_set();
  return {static_cast<const char*>(hold.data()), hold.strides(0), hold.strides(1),
          static_cast<size_t>(hold.shape(0)), static_cast<size_t>(hold.shape(1))};
}

// Runs `work` on `threads` threads, this one among them, and raises the first
// exception one of them threw (numpy's MemoryError for an allocation that failed).
template <class F>
void run_on_threads(F& work, int64_t threads) {
  std::exception_ptr failure;
  std::mutex mutex;
  auto guarded = [&] {
    try {
      work();
    } catch (...) {
      std::lock_guard lock(mutex);
      if (!failure) failure = std::current_exception();
    }
  };
  std::vector<std::thread> others;
  try {
    for (int64_t k = 1; k < threads; ++k) others.emplace_back(guarded);
  } catch (...) {
    // Fewer threads than asked: the ones started and this one share the strips.
  }
  guarded();
  for (std::thread& t : others) t.join();
  if (failure) std::rethrow_exception(failure);
}

// Whether every one of `count` values is finite: one pass that only reads.
inline bool all_finite(const float* values, size_t count) {
  size_t finite = 0;
  for (size_t k = 0; k < count; ++k) finite += terrain::finite_value(values[k]);
  return finite == count;
}

// Cells per strip of the module's shading: a strip's copies stay a few MiB whatever the
// grid's size and type, and a grid of a few million cells still gives every thread strips.
constexpr int64_t kStripCells = int64_t{1} << 18;

// The grey levels of a grid into out, strip by strip on `threads` threads (each strip
// its own rows of out, so that any order gives the same bytes): each strip's values by
// the rule into elevations, then through the driver. d1 is the spacing from one row to
// the next, d2 from one cell of a row to the next.
template <class T>
size_t shade_grid(const StoredGrid<T>& grid, const uint8_t* mask, const terrain::ValueRule& rule,
                  float d1, float d2, const float* along_rows, terrain::EdgePolicy edge,
                  int threads, uint8_t* out, const terrain::WindowAlgorithm* algorithm = nullptr) {
  const terrain::StripPlan plan =
      terrain::plan_strips(grid.height, grid.width, 0, kStripCells);
  const terrain::ReliefAlgorithm grey(rule.z);
  const terrain::WindowAlgorithm& relief = algorithm ? *algorithm : grey;
  const size_t bytes = relief.cell_bytes();
  const terrain::WindowFrame frame{static_cast<int64_t>(grid.height), edge, {d1, d2, along_rows}};
  std::atomic<int64_t> next{0};
  std::atomic<size_t> undefined{0};
  auto work = [&] {
    std::vector<T> scratch;
    std::vector<float> values;
    std::vector<uint8_t> valid;
    for (int64_t s; (s = next++) < plan.count();) {
      const terrain::Strip t = plan.strip(s);
      const size_t cells = static_cast<size_t>(t.read_rows) * grid.width;
      const T* stored = grid.rows(t.read_first, t.read_rows, scratch);
      const uint8_t* marks = mask ? mask + t.read_first * grid.width : nullptr;
      const float* elevations = nullptr;
      size_t voids = 0;
      if constexpr (std::is_same_v<T, float>) {
        // Single-precision elevations as they are, without a void: shaded where they lie.
        if (rule.plain() && marks == nullptr && all_finite(stored, cells)) elevations = stored;
      }
      if (elevations == nullptr) {
        values.resize(cells);
        voids = terrain::to_elevations(rule, stored, marks, cells, values.data(), valid);
        elevations = values.data();
      }
      const terrain::RowBlock block{elevations, voids > 0 ? valid.data() : nullptr,
                                    t.read_first, static_cast<size_t>(t.read_rows), grid.width};
      undefined += terrain::run_windows(relief, block, frame, t.first, t.rows,
                                        out + t.first * grid.width * bytes);
    }
  };
  run_on_threads(work, std::min<int64_t>(threads, plan.count()));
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

// The rule of a grid of `type`: raises ValueError for a z that is not a finite number.
terrain::ValueRule rule_of(terrain::StoredType type, const Figures& figures, double z) {
  if (!std::isfinite(z)) {
    throw py::value_error("z must be a finite number, got " + std::string(py::repr(py::float_(z))));
  }
  terrain::ValueRule rule = terrain::value_rule(type, figures.nodata, figures.scale, figures.offset);
  rule.z = z;
  return rule;
}

// Calls f(grid, rule) on `dem`'s stored values as they are held (a StoredGrid of the
// type the module reads them in) and the value rule of their type with `figures` and z,
// the GIL released.
template <class F>
void on_stored_grid(const py::array& dem, const Figures& figures, double z, F&& f) {
  with_stored_type(dem, [&](auto t, terrain::StoredType type) {
    using T = decltype(t);
    const terrain::ValueRule rule = rule_of(type, figures, z);
    py::array hold;
    const StoredGrid<T> grid = stored_grid<T>(dem, hold);
    py::gil_scoped_release release;
    f(grid, rule);
  });
}

// The mask of a grid of `shape`, or null without one; ValueError when its shape differs.
const uint8_t* mask_of(const std::optional<MaskArray>& mask, const py::array& grid) {
  if (!mask) return nullptr;
  if (mask->ndim() != 2 || mask->shape(0) != grid.shape(0) || mask->shape(1) != grid.shape(1)) {
    throw py::value_error("mask must have the shape of dem");
  }
  return mask->data();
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

// The grey levels of `dem` (stored values of any type, read by the rule of its type
// with `figures` and z; `mask` non-zero for data) as a new uint8 array of its shape, on
// `threads` threads (0: all cores); d1 and d2 as for shade_grid; with `edges` the outer
// ring and the cells next to a void shaded from extrapolated neighbours; `along_rows`
// (one per row, or none) each row's own d2. With the number of cells left without a grey
// level (an undefined normal), which merva shade counts in a warning.
std::pair<py::array_t<uint8_t>, size_t> shade_array(
    const py::array& dem, float d1, float d2, const Figures& figures, double z,
    const std::optional<MaskArray>& mask, int threads, bool edges = false,
    const std::optional<PositionArray>& along_rows = std::nullopt) {
  require_grid(dem, 3, 3, "shading");
  if (threads < 0) throw py::value_error("threads must be None or a positive number");
  if (threads == 0) threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  py::array_t<uint8_t> out({dem.shape(0), dem.shape(1)});
  uint8_t* grey = out.mutable_data();
  const uint8_t* marks = mask_of(mask, dem);
  if (along_rows && (along_rows->ndim() != 1 || along_rows->shape(0) != dem.shape(0))) {
    throw py::value_error("along_rows must hold one spacing for each row of dem");
  }
  const float* row_spacings = along_rows ? along_rows->data() : nullptr;
  size_t undefined = 0;
  on_stored_grid(dem, figures, z, [&](const auto& grid, const terrain::ValueRule& rule) {
    undefined = shade_grid(grid, marks, rule, d1, d2, row_spacings,
                           edges ? terrain::EdgePolicy::kExtrapolate : terrain::EdgePolicy::kNoValue,
                           threads, grey);
  });
  return {out, undefined};
}

py::array_t<uint8_t> shade(const py::array& dem, double dx, double dy, std::optional<double> nodata,
                           double z) {
  const float along_row = spacing(dx, "dx", false);
  const float between_rows = spacing(dy, "dy", false);
  return shade_array(dem, between_rows, along_row, {nodata}, z, std::nullopt, 1).first;
}

std::pair<py::array_t<uint8_t>, size_t> shade_signed_counted(
    const py::array& dem, double d1, double d2, std::optional<double> nodata, double z,
    double scale, double offset, const std::optional<MaskArray>& mask, int threads, bool edges,
    const std::optional<PositionArray>& along_rows) {
  const float between_rows = spacing(d1, "d1", true);
  const float along_row = spacing(d2, "d2", true);
  return shade_array(dem, between_rows, along_row, {nodata, scale, offset}, z, mask, threads, edges,
                     along_rows);
}

py::array_t<uint8_t> shade_signed(const py::array& dem, double d1, double d2,
                                  std::optional<double> nodata, double z, double scale,
                                  double offset, const std::optional<MaskArray>& mask, int threads,
                                  bool edges, const std::optional<PositionArray>& along_rows) {
  return shade_signed_counted(dem, d1, d2, nodata, z, scale, offset, mask, threads, edges,
                              along_rows)
      .first;
}

// The colour relief of `dem` by the colour file text `colors` (N% of [low, high]), as
// a new uint8 array (rows, cells, 3 or 4 bands), on `threads` threads (0: all cores);
// with `blend` ("multiply", ...) lit by the relief with spacings d1, d2 at `opacity`.
py::array_t<uint8_t> color_array(const py::array& dem, const std::string& colors,
                                 std::optional<double> nodata, double scale, double offset,
                                 const std::optional<MaskArray>& mask, bool alpha,
                                 const std::string& mode, double low, double high, int threads,
                                 const std::optional<std::string>& blend, double d1, double d2,
                                 double z, double opacity, bool edges) {
  require_grid(dem, 1, 1, "colouring");
  if (threads == 0) threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  const auto read = terrain::read_color_table(colors, nodata, [&] { return std::pair{low, high}; });
  if (!read.error.empty()) throw py::value_error("colors: " + read.error);
  const auto selection = mode == "exact"     ? terrain::ColorSelection::kExact
                         : mode == "nearest" ? terrain::ColorSelection::kNearest
                                             : terrain::ColorSelection::kInterpolate;
  const terrain::ColorReliefAlgorithm color(read.table, selection, alpha,
                                            nodata.value_or(std::numeric_limits<double>::quiet_NaN()));
  const terrain::ReliefAlgorithm relief(z);
  std::optional<terrain::BlendAlgorithm> lit;
  if (blend) {
    const auto blend_mode = terrain::blend_mode(*blend);
    if (!blend_mode) throw py::value_error("blend must be multiply, overlay, soft-light or hsv");
    if (blend && dem.shape(0) >= 3 && dem.shape(1) >= 3) lit.emplace(relief, color, *blend_mode, opacity, edges);
  }
  const terrain::WindowAlgorithm& algorithm = lit ? static_cast<const terrain::WindowAlgorithm&>(*lit) : color;
  const py::ssize_t bands = alpha ? 4 : 3;
  py::array_t<uint8_t> out({dem.shape(0), dem.shape(1), bands});
  uint8_t* cells = out.mutable_data();
  const uint8_t* marks = mask_of(mask, dem);
  on_stored_grid(dem, {nodata, scale, offset}, z, [&](const auto& grid, const terrain::ValueRule& rule) {
    shade_grid(grid, marks, rule, static_cast<float>(d1), static_cast<float>(d2), nullptr,
               terrain::EdgePolicy::kExtrapolate, threads, cells, &algorithm);
  });
  return out;
}

// The number of the cell holding grid position (x, y) in a height x width grid, in
// row-major order, or -1 outside the grid.
int64_t cell_number(float x, float y, int64_t height, int64_t width) {
  const int64_t column = terrain::cell_index(x), row = terrain::cell_index(y);
  const bool inside = terrain::cell_in_extent(column, width) && terrain::cell_in_extent(row, height);
  return inside ? (row - 1) * width + (column - 1) : -1;
}

// The elevations at grid positions (x[k], y[k]), by the cell holding each, as a new
// float64 array of x's shape: in the grid's units by the rule of its type with
// `figures`, NaN outside the grid and over a void. Positions are taken in single
// precision, as segdrape reads them.
py::array_t<double> drape(const py::array& dem, const PositionArray& x, const PositionArray& y,
                          std::optional<double> nodata, double scale, double offset,
                          const std::optional<MaskArray>& mask) {
  require_grid(dem, 0, 0, "draping");
  require_same_shape(x, y);
  const int64_t height = dem.shape(0), width = dem.shape(1);
  py::array_t<double> out(std::vector<py::ssize_t>(x.shape(), x.shape() + x.ndim()));
  const float* xs = x.data();
  const float* ys = y.data();
  double* z = out.mutable_data();
  const py::ssize_t count = x.size();
  const uint8_t* marks = mask_of(mask, dem);
  with_stored_type(dem, [&](auto t, terrain::StoredType type) {
    using T = decltype(t);
    const terrain::ValueRule rule = rule_of(type, {nodata, scale, offset}, 1.0);
    py::array hold;
    const StoredGrid<T> grid = stored_grid<T>(dem, hold);
    py::gil_scoped_release release;
    for (py::ssize_t k = 0; k < count; ++k) {
      const int64_t cell = cell_number(xs[k], ys[k], height, width);
      z[k] = cell < 0 ? std::numeric_limits<double>::quiet_NaN()
                      : rule.elevation_or_void(static_cast<double>(grid.at(cell)),
                                               marks != nullptr && marks[cell] == 0);
    }
  });
  return out;
}

// The elevations (float64, NaN for a void) of a 1-D array of stored values, by the rule
// of their type with `figures`: for a door that fetches the cells under positions itself.
py::array_t<double> cell_elevations(const py::array& values, std::optional<double> nodata,
                                    double scale, double offset,
                                    const std::optional<MaskArray>& mask) {
  if (values.ndim() != 1) throw py::value_error("values must be a 1-D array");
  const py::array row = values.attr("reshape")(1, values.shape(0));
  const uint8_t* marks = mask ? mask->data() : nullptr;
  if (mask && mask->size() != values.size()) throw py::value_error("mask must have the shape of values");
  py::array_t<double> out(values.shape(0));
  double* z = out.mutable_data();
  with_stored_type(row, [&](auto t, terrain::StoredType type) {
    using T = decltype(t);
    const terrain::ValueRule rule = rule_of(type, {nodata, scale, offset}, 1.0);
    py::array hold;
    const StoredGrid<T> grid = stored_grid<T>(row, hold);
    for (size_t k = 0; k < grid.width; ++k) {
      z[k] = rule.elevation_or_void(static_cast<double>(grid.at(static_cast<int64_t>(k))),
                                    marks != nullptr && marks[k] == 0);
    }
  });
  return out;
}

// The elevations of a grid's stored values, by the rule of their type with `figures`
// and z, as a new C-ordered float32 array of its shape: a void is not finite. For a door
// that shades the elevations in pieces (dask's chunks).
py::array_t<float> elevations(const py::array& dem, std::optional<double> nodata, double z,
                              double scale, double offset, const std::optional<MaskArray>& mask) {
  require_grid(dem, 0, 0, "reading");
  py::array_t<float> out({dem.shape(0), dem.shape(1)});
  float* values = out.mutable_data();
  const uint8_t* marks = mask_of(mask, dem);
  on_stored_grid(dem, {nodata, scale, offset}, z, [&](const auto& grid, const terrain::ValueRule& rule) {
    using T = typename std::decay_t<decltype(grid)>::value_type;
    std::vector<T> scratch;
    std::vector<uint8_t> valid;
    const T* stored = grid.rows(0, grid.height, scratch);
    terrain::to_elevations(rule, stored, marks, grid.width * grid.height, values, valid);
  });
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
        "is not a number) of a 2-D grid of elevations of any numeric type. dx: spacing along a "
        "row, dy: between rows, both positive.");
  m.def("_shade", &shade_signed, "dem"_a, "d1"_a, "d2"_a, "nodata"_a = py::none(), "z"_a = 1.0,
        "scale"_a = 1.0, "offset"_a = 0.0, "mask"_a = py::none(), "threads"_a = 1,
        "edges"_a = false, "along_rows"_a = py::none(),
        "As shade, with signed spacings (d1 from one row to the next, d2 from one cell of a row "
        "to the next), the stored values' scale and offset, a mask (non-zero for data), "
        "the threads to shade on (0: all cores), the GIL released, and with edges the outer "
        "ring and the cells next to a void shaded from extrapolated neighbours (gdaldem "
        "-compute_edges), along_rows each row's own d2 (float32, one per row).");
  m.def("_shade_counted", &shade_signed_counted, "dem"_a, "d1"_a, "d2"_a, "nodata"_a = py::none(),
        "z"_a = 1.0, "scale"_a = 1.0, "offset"_a = 0.0, "mask"_a = py::none(), "threads"_a = 1,
        "edges"_a = false, "along_rows"_a = py::none(),
        "(grey, undefined): as _shade, with the number of cells left without a grey level "
        "(an undefined normal, e.g. between two infinite elevations).");
  m.def("_color", &color_array, "dem"_a, "colors"_a, "nodata"_a = py::none(), "scale"_a = 1.0,
        "offset"_a = 0.0, "mask"_a = py::none(), "alpha"_a = false, "mode"_a = "interpolate",
        "low"_a = 0.0, "high"_a = 0.0, "threads"_a = 0, "blend"_a = py::none(), "d1"_a = 1.0,
        "d2"_a = 1.0, "z"_a = 1.0, "opacity"_a = 1.0, "edges"_a = false,
        "The colour relief (rows, cells, bands) of a grid by a colour file's text, N% entries "
        "of [low, high], optionally blended with the relief.");
  m.def("_ramp", &terrain::builtin_ramp, "name"_a,
        "The colour file text of a built-in ramp, or None.");
  m.def("_row_spacings",
        [](const terrain::GeoTransform& transform, long long height, float fallback) {
          std::vector<float> s = terrain::along_row_spacings(transform, height, fallback);
          return py::array_t<float>(static_cast<py::ssize_t>(s.size()), s.data());
        },
        "transform"_a, "height"_a, "fallback"_a,
        "The signed spacing along each row of a geographic grid at the row's own latitude "
        "(float32), as merva shade gives it; `fallback` for a row single precision cannot "
        "hold.");
  m.def("drape", &drape, "dem"_a, "x"_a, "y"_a, py::kw_only(), "nodata"_a = py::none(),
        "scale"_a = 1.0, "offset"_a = 0.0, "mask"_a = py::none(),
        "Elevations (float64) at grid positions x (along a row, from 1) and y (row number, "
        "from 1), by the cell that holds each; NaN outside the grid or over a void.");
  m.def("_elevations", &elevations, "dem"_a, "nodata"_a = py::none(), "z"_a = 1.0, "scale"_a = 1.0,
        "offset"_a = 0.0, "mask"_a = py::none(),
        "The elevations (float32, not finite at a void) of a grid's stored values, times z.");
  m.def("_cell_elevations", &cell_elevations, "values"_a, "nodata"_a = py::none(), "scale"_a = 1.0,
        "offset"_a = 0.0, "mask"_a = py::none(),
        "The elevations (float64, NaN at a void) of a 1-D array of stored values.");
  m.def("_grid_spacing", &grid_spacing, "transform"_a, "height"_a, "geographic"_a,
        "metres_per_unit"_a = 1.0, "latitude"_a = py::none(),
        "(d1, d2): the signed spacings in metres of a grid with GDAL's geotransform and this "
        "many rows, as merva shade takes them; ValueError when they cannot be shaded.");
  m.def("_cell_numbers", &cell_numbers, "x"_a, "y"_a, "height"_a, "width"_a,
        "Row-major numbers of the cells holding grid positions (x, y), -1 outside the grid.");
}
