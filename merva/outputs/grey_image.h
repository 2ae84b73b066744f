// Grey levels as an image a GIS opens: one byte per cell, 0 declared as no data.
#pragma once

#include <gdal_priv.h>
#include <ogr_spatialref.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "raster_options.h"
#include "output_place.h"
#include "output_transaction.h"

namespace merva {

// The pixel of a grey level: the level itself (1 to 91), or with `contrast` the levels
// stretched over 1 to 255; 0 for the not-a-number marker. Fails, naming the cell, for a
// value relumin never writes.
uint8_t grey_pixel(int32_t level, bool contrast, int row, int column);

// Where an image lies on the map.
struct Georeference {
  std::array<double, 6> transform{};
  const OGRSpatialReference* crs = nullptr;  // null or empty: none
};

// GDAL's driver of that name; fails when this GDAL lacks it.
GDALDriver* driver_named(const std::string& name);
// Whether a driver declares a capability (GDAL_DCAP_...).
bool can(GDALDriver* d, const char* capability);
// The creation options as given, with BIGTIFF=IF_SAFER added for a GeoTIFF unless named
// and NUM_THREADS=`threads` for a GeoTIFF or COG unless named.
CPLStringList creation_options(const std::string& driver_name, const OutputFormat& format,
                               int threads = 1);

// The dataset of `bands` Byte bands an image of `place` is written into: `driver`'s own,
// or for a driver that can only copy a scratch GeoTIFF, whose name goes into `staging`.
GDALDatasetUniquePtr create_image(GDALDriver& driver, const CPLStringList& options,
                                  OutputTransaction& place, int width, int height, int bands,
                                  std::optional<std::string>& staging);
// Completes an image: the scratch GeoTIFF copied into `driver`'s format and removed, or
// the dataset itself closed, and the name it records set to the output's. Fails in one
// line naming the output, on any error GDAL raises.
void complete_image(GDALDriver& driver, const CPLStringList& options,
                    const OutputTransaction& place, const std::optional<std::string>& staging,
                    GDALDatasetUniquePtr& dataset, GDALProgressFunc progress,
                    void* progress_data);
// A digest of `rows` whole rows of `width` bytes each from row `row0`, the same however
// the rows are grouped or in whichever order the digests are added up; a change to any
// byte changes it.
uint64_t row_digest(int row0, int rows, int width, const uint8_t* pixels);
// Whether `driver` with these creation options may store other values than those
// written (a lossy compression): its read-back is then not compared.
bool lossy(GDALDriver& driver, const CPLStringList& creation_options);
// The image `driver` wrote for `place`, opened again; fails with `what` and the reason
// when GDAL cannot open it or it is not `width` x `height` cells of `bands` bands or more.
GDALDatasetUniquePtr reopen_written(GDALDriver& driver, const OutputTransaction& place,
                                    int width, int height, int bands, const std::string& what);
// The failure of an image read back with other `values` ("grey levels", "colours") than
// were written: the creation options given as the cause, or a full disk without any.
std::string values_lost(const std::string& what, GDALDriver& driver,
                        const CPLStringList& creation_options, const std::string& values);
// Gives an image its coordinate system and geotransform; fails, saying with `what`
// which, when the driver raises an error for one.
void georeference_image(GDALDataset& dataset, const Georeference& georeference,
                        const std::string& what);

// An image written in blocks of rows, then finished in one step, with GDAL's driver
// `format.driver` (or the one of the output's extension, GTiff without one) and its
// creation options. A driver that can only copy a finished raster (COG, PNG, ...) gets a
// scratch GeoTIFF, copied when finished. A GeoTIFF or COG compresses on `threads`
// threads unless -co NUM_THREADS says otherwise, and is read back on as many. The image
// takes its name only once it is complete and GDAL has read it back: its pixels,
// geotransform and coordinate system as written. `inputs` are the files read, which it
// must not be. Any error GDAL raises while writing fails.
class GreyImage {
 public:
  GreyImage(const std::string& path, int width, int height, const Georeference* georeference,
            bool contrast, const OutputFormat& format, const std::vector<std::string>& inputs,
            int threads = 1);
  // Rows per block of the raster being written: writing whole blocks in order keeps
  // GDAL from holding half-written ones.
  int block_rows() const;
  // Writes `rows` rows from row `row0` (from 0): width x rows grey levels.
  void write_rows(int row0, int rows, const int32_t* levels, GDALProgressFunc progress);
  // The same with the pixels already made by grey_pixel.
  void write_pixels(int row0, int rows, const uint8_t* pixels, GDALProgressFunc progress);
  // Whether finish() copies the raster written so far into the driver's format.
  bool copies() const { return staging_.has_value(); }
  // Completes the file, reads it back and gives it its name.
  void finish(GDALProgressFunc progress, void* progress_data = nullptr);
  // The driver that writes the image.
  GDALDriver& driver() const { return *driver_; }

 private:
  void check_written() const;
  void check_georeference(GDALDataset& back, const std::string& what) const;
  void check_nodata(GDALDataset& back, const std::string& what) const;

  OutputTransaction place_;
  std::optional<std::string> staging_;  // the GeoTIFF a copying driver copies
  GDALDriver* driver_ = nullptr;
  CPLStringList options_;
  bool contrast_ = false;
  int width_ = 0, height_ = 0;
  int threads_ = 1;  // compressing, and reading back
  uint64_t digest_ = 0;  // pixel_digest of every pixel written
  std::optional<std::array<double, 6>> transform_;  // the geotransform written
  OGRSpatialReference crs_;                         // the coordinate system written, or empty
  GDALDatasetUniquePtr dataset_;  // the output itself, or the staging GeoTIFF
};

}  // namespace merva
