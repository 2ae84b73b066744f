/*
 * Runs programs for the tests and makes and reads the rasters they work on. A raster passes
 * through memory as one Raster struct with its values as doubles in row order: write_geotiff turns
 * it into a file, read_raster turns a file back into it, and sample_dem builds it from text. The
 * two functions that use GDAL first register its drivers through a shared static. A raster that
 * cannot be opened, read or written ends in std::runtime_error.
 */
#include "support.h"

#include <gdal_priv.h>
#include <ogr_spatialref.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>

namespace merva_test {

const char* const kMerva = MERVA_BIN;
const char* const kExamples = EXAMPLES_DIR;

namespace fs = std::filesystem;

RunResult run(const std::string& program, const std::vector<std::string>& args,
              const std::string& dir) {
  testing_support::RunOptions options;
  options.args = args;
  return testing_support::run_program(program, dir, options);
}

std::vector<std::string> list_dir(const std::string& path) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(path)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

void copy_file(const std::string& from, const std::string& to) {
  fs::copy_file(from, to, fs::copy_options::overwrite_existing);
}

namespace {

struct GdalInit {
  GdalInit() { GDALAllRegister(); }
};

// The static is built on the first call only, so each GDAL helper can start with this call and the
// drivers are still registered once.
void ensure_gdal() { static GdalInit init; }

}  // namespace

void write_geotiff(const std::string& path, const Raster& r) {
  ensure_gdal();
  GDALDriver* driver = GetGDALDriverManager()->GetDriverByName("GTiff");
  const GDALDataType type = r.integers ? GDT_Int16 : GDT_Float32;
  GDALDatasetUniquePtr ds(driver->Create(path.c_str(), r.width, r.height, 1, type, nullptr));
  if (!ds) throw std::runtime_error("cannot create " + path);
  auto t = r.transform;
  ds->SetGeoTransform(t.data());
  if (r.epsg != 0) {
    OGRSpatialReference crs;
    crs.importFromEPSG(r.epsg);
    ds->SetSpatialRef(&crs);
  }
  GDALRasterBand* band = ds->GetRasterBand(1);
  if (r.nodata) band->SetNoDataValue(*r.nodata);
  std::vector<double> values = r.values;
  // The buffer is Float64 whatever the band's type and GDAL converts, so an Int16 band stores 12.6
  // as 13. `values` must hold width * height numbers.
  if (band->RasterIO(GF_Write, 0, 0, r.width, r.height, values.data(), r.width, r.height,
                     GDT_Float64, 0, 0) != CE_None) {
    throw std::runtime_error("cannot write " + path);
  }
  if (r.mask.empty()) return;
  std::vector<uint8_t> mask = r.mask;
  if (ds->CreateMaskBand(GMF_PER_DATASET) != CE_None ||
      band->GetMaskBand()->RasterIO(GF_Write, 0, 0, r.width, r.height, mask.data(), r.width,
                                    r.height, GDT_Byte, 0, 0) != CE_None) {
    throw std::runtime_error("cannot write the mask of " + path);
  }
}

Raster read_raster(const std::string& path) {
  ensure_gdal();
  GDALDatasetUniquePtr ds(GDALDataset::Open(path.c_str(), GDAL_OF_RASTER));
  if (!ds) throw std::runtime_error("cannot open " + path);
  Raster r;
  r.width = ds->GetRasterXSize();
  r.height = ds->GetRasterYSize();
  ds->GetGeoTransform(r.transform.data());
  if (const OGRSpatialReference* crs = ds->GetSpatialRef()) {
    const char* code = crs->GetAuthorityCode(nullptr);
    if (code != nullptr) r.epsg = std::atoi(code);
  }
  GDALRasterBand* band = ds->GetRasterBand(1);
  int has = 0;
  const double nodata = band->GetNoDataValue(&has);
  if (has) r.nodata = nodata;
  r.values.resize(size_t(r.width) * r.height);
  if (band->RasterIO(GF_Read, 0, 0, r.width, r.height, r.values.data(), r.width, r.height,
                     GDT_Float64, 0, 0) != CE_None) {
    throw std::runtime_error("cannot read " + path);
  }
  return r;
}

Raster sample_dem() {
  std::ifstream in(std::string(kExamples) + "/DEM.asc");
  Raster r;
  double d1, d2;
  in >> r.height >> r.width >> d1 >> d2;
  r.values.resize(size_t(r.width) * r.height);
  for (double& v : r.values) in >> v;
  // One test after the loop is enough: a failed stream stays failed, so a bad header is caught
  // here too.
  if (!in) throw std::runtime_error("cannot read the sample DEM");
  constexpr double kCell = 1.0 / 1200;  // 3 arc-seconds
  // The window starts 100 columns and 16 rows inside the full grid: -84.41375 + 100/1200 =
  // -84.33042 and 36.73292 - 16/1200 = 36.71958. The row step is negative because rows run south.
  r.transform = {-84.41375 + 100 * kCell, kCell, 0, 36.73291666666667 - 16 * kCell, 0, -kCell};
  r.epsg = 4326;
  r.integers = true;
  return r;
}

std::vector<int64_t> shade_levels(const std::string& path) {
  std::ifstream in(path);
  std::vector<int64_t> values;
  int64_t v;
  // Reads past the header; if that fails, the stream stays failed and the result is empty.
  for (int k = 0; k < 4; ++k) in >> v;
  while (in >> v) values.push_back(v);
  return values;
}

// Waits until merva has blocked the signals it ends on (its first step), as
// /proc/PID/status shows it, so that a signal sent next tests merva and not the moment
// before it started.
void wait_for_signal_mask(int pid) {
  // Looks at most 2000 times, 1 ms apart, then returns without an error.
  for (int k = 0; k < 2000; ++k) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
      // The mask is hexadecimal and starts after the 7 characters of "SigBlk:". Any digit but 0
      // means a blocked signal: 4002 stands for signals 2 and 15.
      if (line.rfind("SigBlk:", 0) == 0 && line.find_first_not_of("0\t ", 7) != std::string::npos) {
        return;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace merva_test
