// Running merva and the two programs in temporary directories, and making and reading the
// rasters they work on, through GDAL itself.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/programs.h"
#include "support/temp_dir.h"

namespace merva_test {

extern const char* const kMerva;
extern const char* const kExamples;

using testing_support::kRelumin;
using testing_support::kSegdrape;
using testing_support::RunResult;
using testing_support::TempDir;

// GDAL's terminal progress bar, whole, as merva draws it on standard error.
constexpr const char* kProgressBar =
    "0...10...20...30...40...50...60...70...80...90...100 - done.\n";

// Runs `program` with `args` in directory `dir` and waits for it.
RunResult run(const std::string& program, const std::vector<std::string>& args,
              const std::string& dir);

// The names in a directory, sorted.
std::vector<std::string> list_dir(const std::string& path);
void copy_file(const std::string& from, const std::string& to);

struct Raster {
  int width = 0, height = 0;
  std::vector<double> values;  // row by row
  std::array<double, 6> transform{0, 1, 0, 0, 0, -1};
  int epsg = 0;  // 0: no coordinate system
  std::optional<double> nodata;
  bool integers = false;  // Int16 instead of Float32
  std::vector<uint8_t> mask;  // when not empty: a mask band, 0 for a void
  double at(int row, int column) const { return values[size_t(row) * width + column]; }
};

void write_geotiff(const std::string& path, const Raster& raster);
// Band 1 of a raster; `transform`, `epsg` and `nodata` as GDAL reports them.
Raster read_raster(const std::string& path);

// The bundled sample (examples/DEM.asc) at its place on the ground: a 256 x 256 window of
// a 3 arc-second grid, north edge 36.71958 N, west edge 84.33042 W.
Raster sample_dem();
// The latitude at which the sample's spacings were converted: the middle of the grid it
// was cut from, not of the window.
constexpr double kSampleLatitude = (36.73291666666667 + 36.44625) / 2;

// Values of a relumin "MERVA.sh" after its four header values.
std::vector<int64_t> shade_levels(const std::string& path);

// Waits until merva has blocked the signals it ends on (its first step), so that a
// signal sent next tests merva and not the moment before it started.
void wait_for_signal_mask(int pid);

}  // namespace merva_test
