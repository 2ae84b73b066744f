#include "dem_raster.h"

#include <cmath>

#include "failure.h"
#include "raster_options.h"

namespace merva {

namespace {

// The names of a dataset's subdatasets (NetCDF variables, GeoPackage tables...) as GDAL
// opens them, separated by commas; empty when it has none.
std::string subdataset_names(GDALDataset& dataset) {
  const CPLStringList items(CSLDuplicate(dataset.GetMetadata("SUBDATASETS")), TRUE);
  std::string names;
  for (int k = 1; items.FetchNameValue(("SUBDATASET_" + std::to_string(k) + "_NAME").c_str()); ++k) {
    names += (k > 1 ? ", " : "") +
             std::string(items.FetchNameValue(("SUBDATASET_" + std::to_string(k) + "_NAME").c_str()));
  }
  return names;
}

}  // namespace

DemRaster open_dem(const std::string& path, int band_number) {
  DemRaster dem;
  dem.name = path;
  dem.dataset.reset(
      GDALDataset::Open(path.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY | GDAL_OF_VERBOSE_ERROR,
                        nullptr, input_open_option_list().List()));
  if (!dem.dataset) fail_with_gdal("cannot open raster " + path);
  const std::string subdatasets = subdataset_names(*dem.dataset);
  if (dem.dataset->GetRasterCount() == 0 && !subdatasets.empty()) {
    throw UsageFailure(path + ": has no bands of its own; open one of its subdatasets: " +
                       subdatasets);
  }
  if (band_number < 1 || band_number > dem.dataset->GetRasterCount()) {
    throw UsageFailure(path + ": has no band " + std::to_string(band_number) + " (it has " +
                  std::to_string(dem.dataset->GetRasterCount()) + ")");
  }
  dem.band = dem.dataset->GetRasterBand(band_number);
  dem.geometry = geometry_of(*dem.dataset, path);
  return dem;
}

std::vector<double> read_elevations(DemRaster& dem, const Window& window,
                                    std::optional<double> fill, GDALProgressFunc progress) {
  std::vector<double> values(static_cast<size_t>(window.columns) * window.rows);
  GDALRasterIOExtraArg extra;
  INIT_RASTERIO_EXTRA_ARG(extra);
  extra.pfnProgress = progress;
  if (dem.band->RasterIO(GF_Read, window.column0, window.row0, window.columns, window.rows,
                         values.data(), window.columns, window.rows, GDT_Float64, 0, 0,
                         &extra) != CE_None) {
    fail_with_gdal("cannot read " + dem.name);
  }
  int has_nodata = 0;
  const double nodata = dem.band->GetNoDataValue(&has_nodata);
  size_t missing = 0, first = 0;
  for (size_t k = 0; k < values.size(); ++k) {
    if (std::isfinite(values[k]) && !(has_nodata && values[k] == nodata)) continue;
    if (missing++ == 0) first = k;
    if (fill) values[k] = *fill;
  }
  if (missing > 0 && !fill) {
    const size_t row = window.row0 + first / window.columns + 1;
    const size_t column = window.column0 + first % window.columns + 1;
    throw Failure(dem.name + ": " + std::to_string(missing) +
                  " cell(s) have no data, the first at row " + std::to_string(row) + ", column " +
                  std::to_string(column) +
                  "; fill them with --fill VALUE, or beforehand with gdal_fillnodata.py");
  }
  return values;
}

void check_grid_limit(const DemRaster& dem, int limit, const std::string& program,
                      const std::string& advice) {
  const GridGeometry& g = dem.geometry;
  if (g.width <= limit && g.height <= limit) return;
  throw Failure(dem.name + ": " + std::to_string(g.width) + " x " + std::to_string(g.height) +
                " cells is more than " + program + " takes (" + std::to_string(limit) + " x " +
                std::to_string(limit) + "); " + advice);
}

}  // namespace merva
