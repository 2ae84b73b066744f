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

// The cells of GDAL's mask band over `w`, non-zero for data.
void read_mask(GDALRasterBand& band, const std::string& name, const Window& w, size_t cells,
               std::vector<uint8_t>& mask) {
  mask.resize(cells);
  read_band(*band.GetMaskBand(), w, mask.data(), GDT_Byte, "the mask of " + name);
}

// The type whose rule a band's no-data value compares by.
terrain::StoredType stored_type(GDALRasterBand& band) {
  using terrain::StoredType;
  switch (band.GetRasterDataType()) {
    case GDT_Byte: {
      // GDAL 3.6 keeps signed bytes as Byte with this marker.
      const char* pixel = band.GetMetadataItem("PIXELTYPE", "IMAGE_STRUCTURE");
      return pixel && EQUAL(pixel, "SIGNEDBYTE") ? StoredType::kInt8 : StoredType::kByte;
    }
    case GDT_UInt16: return StoredType::kUInt16;
    case GDT_Int16: return StoredType::kInt16;
    case GDT_UInt32: return StoredType::kUInt32;
    case GDT_Int32: return StoredType::kInt32;
    case GDT_UInt64: return StoredType::kUInt64;
    case GDT_Int64: return StoredType::kInt64;
    case GDT_Float32: return StoredType::kFloat32;
    default: return StoredType::kFloat64;
  }
}

// The largest block of a band merva reads: GDAL decodes a block whole, whatever window
// of it is asked for, so a header claiming strips of billions of cells would have every
// read allocate and fill gigabytes before it fails.
constexpr uint64_t kBlockBytesLimit = uint64_t{1} << 30;

// The bytes GDAL decodes to read one block of `band`: the block of every band of the
// dataset at once where they are stored pixel by pixel (a GeoTIFF's INTERLEAVE=PIXEL, in
// which a header may claim tens of thousands of bands).
uint64_t decoded_block_bytes(GDALRasterBand& band) {
  int columns = 0, rows = 0;
  band.GetBlockSize(&columns, &rows);
  uint64_t bytes = static_cast<uint64_t>(std::max(columns, 0)) *
                   static_cast<uint64_t>(std::max(rows, 0)) *
                   static_cast<uint64_t>(GDALGetDataTypeSizeBytes(band.GetRasterDataType()));
  GDALDataset* dataset = band.GetDataset();
  const char* interleave =
      dataset == nullptr ? nullptr : dataset->GetMetadataItem("INTERLEAVE", "IMAGE_STRUCTURE");
  if (interleave != nullptr && EQUAL(interleave, "PIXEL")) {
    bytes *= static_cast<uint64_t>(std::max(dataset->GetRasterCount(), 1));
  }
  return bytes;
}

void check_block_size(GDALRasterBand& band, const std::string& name) {
  int columns = 0, rows = 0;
  band.GetBlockSize(&columns, &rows);
  const uint64_t bytes = decoded_block_bytes(band);
  if (bytes <= kBlockBytesLimit) return;
  throw Failure(name + ": its blocks of " + std::to_string(columns) + " x " + std::to_string(rows) +
                " cells take " + std::to_string(bytes >> 20) + " MiB each, more than the " +
                std::to_string(kBlockBytesLimit >> 20) +
                " MiB merva reads at once; rewrite it tiled, e.g. with gdal_translate -co TILED=YES "
                "-co INTERLEAVE=BAND");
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

BandReading reading_of(GDALRasterBand& band) {
  int has_scale = 0, has_offset = 0, has_nodata = 0;
  const double scale = band.GetScale(&has_scale), offset = band.GetOffset(&has_offset);
  const double nodata = band.GetNoDataValue(&has_nodata);
  const int flags = band.GetMaskFlags();
  BandReading reading;
  // A mask that is the no-data test alone is the rule's: no mask band to read. With any
  // other mask GDAL ignores the no-data value.
  const bool nodata_mask = flags == GMF_NODATA && has_nodata;
  reading.rule = terrain::value_rule(stored_type(band),
                                     nodata_mask ? std::optional<double>(nodata) : std::nullopt,
                                     has_scale ? scale : 1.0, has_offset ? offset : 0.0);
  reading.mask = !nodata_mask && (flags & GMF_ALL_VALID) == 0;
  return reading;
}

size_t read_window(GDALRasterBand& band, const std::string& name, const Window& w,
                   std::vector<double>& values, std::vector<uint8_t>& valid,
                   GDALProgressFunc progress) {
  const BandReading reading = reading_of(band);
  const size_t cells = cell_count(w, name);
  values.resize(cells);
  read_band(band, w, values.data(), GDT_Float64, name, progress);
  std::vector<uint8_t> mask;
  if (reading.mask) read_mask(band, name, w, cells, mask);
  valid.resize(cells);
  size_t voids = 0;
  for (size_t k = 0; k < cells; ++k) {
    valid[k] = !reading.rule.is_void(values[k], reading.mask && mask[k] == 0);
    voids += !valid[k];
    values[k] = reading.rule.elevation(values[k]);
  }
  return voids;
}

size_t read_window(GDALRasterBand& band, const std::string& name, const Window& w,
                   const BandReading& reading, std::vector<float>& values,
                   std::vector<uint8_t>& valid, std::vector<double>& scratch,
                   std::vector<uint8_t>& mask) {
  const size_t cells = cell_count(w, name);
  values.resize(cells);
  if (reading.mask) read_mask(band, name, w, cells, mask);
  const uint8_t* marks = reading.mask ? mask.data() : nullptr;
  if (exact_in_single(band.GetRasterDataType())) {
    // Read as single precision, which holds these values exactly, and converted in place.
    read_band(band, w, values.data(), GDT_Float32, name);
    return terrain::to_elevations(reading.rule, values.data(), marks, cells, values.data(), valid);
  }
  scratch.resize(cells);
  read_band(band, w, scratch.data(), GDT_Float64, name);
  return terrain::to_elevations(reading.rule, scratch.data(), marks, cells, values.data(), valid);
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
