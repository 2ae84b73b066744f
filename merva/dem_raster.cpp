#include "dem_raster.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "failure.h"
#include "raster_options.h"
#include "terrain/numbers.h"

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

// Whether a band's stored values convert to single precision without rounding.
bool exact_in_single(GDALDataType type) {
  return type == GDT_Byte || type == GDT_Int16 || type == GDT_UInt16 || type == GDT_Float32;
}

// The cells of a window, for the size of its buffers; fails for a window that no buffer
// of this machine's memory can hold.
size_t cell_count(const Window& w, const std::string& name) {
  const uint64_t cells = static_cast<uint64_t>(w.columns) * static_cast<uint64_t>(w.rows);
  if (cells > SIZE_MAX / sizeof(double)) {
    throw Failure(name + ": a window of " + std::to_string(w.columns) + " x " +
                  std::to_string(w.rows) + " cells is beyond this machine's address space");
  }
  return static_cast<size_t>(cells);
}

void read_band(GDALRasterBand& band, const Window& w, void* data, GDALDataType type,
               const std::string& what, GDALProgressFunc progress = nullptr) {
  CPLErrorReset();
  GDALRasterIOExtraArg extra;
  INIT_RASTERIO_EXTRA_ARG(extra);
  extra.pfnProgress = progress;
  // A driver may fill what it cannot read and go on: any error it raises fails.
  if (band.RasterIO(GF_Read, w.column0, w.row0, w.columns, w.rows, data, w.columns, w.rows, type, 0,
                    0, &extra) != CE_None ||
      CPLGetLastErrorType() >= CE_Failure) {
    fail_with_gdal("cannot read " + what);
  }
}

// The validity flags of `w` from GDAL's mask of the band: 1 for data, 0 for a void.
void read_mask(GDALRasterBand& band, const std::string& name, const Window& w, size_t cells,
               std::vector<uint8_t>& valid) {
  valid.resize(cells);
  if ((band.GetMaskFlags() & GMF_ALL_VALID) != 0) {
    std::fill(valid.begin(), valid.end(), uint8_t{1});
    return;
  }
  read_band(*band.GetMaskBand(), w, valid.data(), GDT_Byte, "the mask of " + name);
  for (uint8_t& v : valid) v = v != 0;
}

template <class T>
size_t finite_count(const std::vector<T>& values) {
  size_t finite = 0;
  for (const T v : values) finite += terrain::finite_value(v);
  return finite;
}

// Clears the flags of the values that are not finite; returns the number of voids. When
// every value is finite, as in most rasters, the flags are only read.
template <class T>
size_t mark_voids(const std::vector<T>& values, std::vector<uint8_t>& valid) {
  const size_t cells = values.size();
  size_t flagged = 0;
  for (size_t k = 0; k < cells; ++k) flagged += valid[k];
  if (finite_count(values) == cells) return cells - flagged;
  size_t kept = 0;
  for (size_t k = 0; k < cells; ++k) {
    valid[k] &= static_cast<uint8_t>(terrain::finite_value(values[k]));
    kept += valid[k];
  }
  return cells - kept;
}

// The largest block of a band merva reads: GDAL decodes a block whole, whatever window
// of it is asked for, so a header claiming strips of billions of cells would have every
// read allocate and fill gigabytes before it fails.
constexpr uint64_t kBlockBytesLimit = uint64_t{1} << 30;

void check_block_size(GDALRasterBand& band, const std::string& name) {
  int columns = 0, rows = 0;
  band.GetBlockSize(&columns, &rows);
  const uint64_t bytes = static_cast<uint64_t>(std::max(columns, 0)) *
                         static_cast<uint64_t>(std::max(rows, 0)) *
                         static_cast<uint64_t>(GDALGetDataTypeSizeBytes(band.GetRasterDataType()));
  if (bytes <= kBlockBytesLimit) return;
  throw Failure(name + ": its blocks of " + std::to_string(columns) + " x " + std::to_string(rows) +
                " cells take " + std::to_string(bytes >> 20) + " MiB each, more than the " +
                std::to_string(kBlockBytesLimit >> 20) +
                " MiB merva reads at once; rewrite it tiled, e.g. with gdal_translate -co TILED=YES");
}

}  // namespace

DemRaster open_dem(const std::string& path, int band_number) {
  DemRaster dem;
  dem.name = path;
  CPLErrorReset();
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
  if (CPLGetLastErrorType() >= CE_Failure) fail_with_gdal("cannot read " + path);
  dem.band = dem.dataset->GetRasterBand(band_number);
  check_block_size(*dem.band, path);
  dem.geometry = geometry_of(*dem.dataset, path);
  return dem;
}

BandUnits units_of(GDALRasterBand& band) {
  BandUnits units;
  int has = 0;
  const double scale = band.GetScale(&has);
  if (has) units.scale = scale;
  const double offset = band.GetOffset(&has);
  if (has) units.offset = offset;
  return units;
}

size_t read_window(GDALRasterBand& band, const std::string& name, const Window& w,
                   std::vector<double>& values, std::vector<uint8_t>& valid,
                   GDALProgressFunc progress) {
  const size_t cells = cell_count(w, name);
  values.resize(cells);
  read_band(band, w, values.data(), GDT_Float64, name, progress);
  // After the values: a mask made from the no-data value reads them again, from the
  // blocks the cache still holds.
  read_mask(band, name, w, cells, valid);
  const BandUnits units = units_of(band);
  if (!units.identity()) {
    for (double& v : values) v = units.elevation(v);
  }
  return mark_voids(values, valid);
}

size_t read_window(GDALRasterBand& band, const std::string& name, const Window& w,
                   std::vector<float>& values, std::vector<uint8_t>& valid,
                   std::vector<double>& scratch) {
  const size_t cells = cell_count(w, name);
  values.resize(cells);
  if (exact_in_single(band.GetRasterDataType()) && units_of(band).identity()) {
    read_band(band, w, values.data(), GDT_Float32, name);
    // Most rasters: no mask and every value finite, which one pass that only reads
    // tells, with no flags to write.
    if ((band.GetMaskFlags() & GMF_ALL_VALID) != 0 && finite_count(values) == cells) {
      valid.clear();
      return 0;
    }
    read_mask(band, name, w, cells, valid);
  } else {
    read_window(band, name, w, scratch, valid);
    for (size_t k = 0; k < cells; ++k) values[k] = static_cast<float>(scratch[k]);
  }
  return mark_voids(values, valid);
}

std::vector<double> read_elevations(DemRaster& dem, const Window& window,
                                    std::optional<double> fill, GDALProgressFunc progress) {
  std::vector<double> values;
  std::vector<uint8_t> valid;
  const size_t missing = read_window(*dem.band, dem.name, window, values, valid, progress);
  if (missing == 0) return values;
  if (fill) {
    for (size_t k = 0; k < values.size(); ++k) {
      if (!valid[k]) values[k] = *fill;
    }
    return values;
  }
  size_t first = 0;
  while (valid[first]) ++first;
  const size_t row = window.row0 + first / window.columns + 1;
  const size_t column = window.column0 + first % window.columns + 1;
  throw Failure(dem.name + ": " + std::to_string(missing) +
                " cell(s) have no data, the first at row " + std::to_string(row) + ", column " +
                std::to_string(column) +
                "; fill them with --fill VALUE, or beforehand with gdal_fillnodata.py");
}

namespace {
constexpr char kDirectIo[] = "GTIFF_DIRECT_IO";
}  // namespace

DirectReads::DirectReads() : set_(CPLGetConfigOption(kDirectIo, nullptr) == nullptr) {
  if (set_) CPLSetThreadLocalConfigOption(kDirectIo, "YES");
}

DirectReads::~DirectReads() {
  if (set_) CPLSetThreadLocalConfigOption(kDirectIo, nullptr);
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
