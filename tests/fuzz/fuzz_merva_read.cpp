// merva's reading of rasters and vectors, on whatever bytes GDAL is given: the DEM reader
// (geometry, spacings, windows of elevations and voids, the cells drape looks up) and the
// line reader (features, their lines and grid positions). Any input must end in a value
// or in merva's one-line failure, never in a crash, a sanitizer report or another
// exception.
//
// Input: a file, read by GDAL from memory as a GeoTIFF raster or else a GeoPackage of
// lines.
#include <CLI/CLI.hpp>
#include <gdal_frmts.h>
#include <gdal_priv.h>
#include <ogrsf_frmts.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "dem_cells.h"
#include "dem_raster.h"
#include "failure.h"
#include "grid_geometry.h"
#include "line_layer.h"

namespace {

constexpr const char kPath[] = "/vsimem/fuzz_input";

// Only the two formats merva's seeds are in, and GDAL's messages kept quiet.
bool start_gdal() {
  GDALRegister_GTiff();
  RegisterOGRGeoPackage();
  CPLSetErrorHandler(CPLQuietErrorHandler);
  CPLSetConfigOption("GDAL_CACHEMAX", "64");
  return true;
}

// At most 512 x 512 cells, from the top-left corner.
merva::Window first_window(const merva::GridGeometry& g) {
  return {0, 0, std::min(g.width, 512), std::min(g.height, 512)};
}

void read_raster() {
  merva::DemRaster dem = merva::open_dem(kPath, 1);
  std::vector<double> values;
  std::vector<uint8_t> valid;
  merva::read_window(*dem.band, dem.name, first_window(dem.geometry), values, valid);
  std::vector<float> single;
  std::vector<double> scratch;
  std::vector<uint8_t> mask;
  merva::read_window(*dem.band, dem.name, first_window(dem.geometry), merva::reading_of(*dem.band),
                     single, valid, scratch, mask);
  merva::CellReader cells(dem);
  std::vector<merva::CellRequest> requests = {
      cells.request(0, 0, 0),
      cells.request(dem.geometry.width - 1, dem.geometry.height - 1, 1)};
  std::vector<double> z(2);
  cells.read(requests, z);
  merva::signed_spacing(dem.geometry, std::nullopt, dem.name);
}

void read_lines() {
  merva::GridGeometry grid;
  grid.width = grid.height = 100;
  grid.transform = {0, 1, 0, 100, 0, -1};
  merva::LineLayer lines = merva::open_line_layer(kPath, "", grid, "grid");
  lines.layer->ResetReading();
  for (int k = 0; k < 1000; ++k) {
    std::unique_ptr<OGRFeature> feature = merva::next_feature(lines);
    if (!feature) break;
    const OGRGeometry* geometry = feature->GetGeometryRef();
    if (geometry == nullptr || geometry->IsEmpty()) continue;
    merva::feature_lines(*feature, lines, grid);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool started = start_gdal();
  (void)started;
  VSILFILE* file = VSIFileFromMemBuffer(kPath, const_cast<GByte*>(data), size, FALSE);
  if (file == nullptr) return 0;
  VSIFCloseL(file);
  try {
    read_raster();
  } catch (const merva::Failure&) {
  } catch (const CLI::ValidationError&) {
  }
  try {
    read_lines();
  } catch (const merva::Failure&) {
  }
  CPLErrorReset();
  VSIUnlink(kPath);
  return 0;
}
