// Which GDAL driver writes an output dataset and reads it back: the part that raster and
// vector outputs share (output_transaction.h moves the dataset into place).
#pragma once

#include <gdal_priv.h>

#include <string>
#include <vector>

namespace merva {

enum class DataKind { raster, vector };

// The driver that writes `path`: GDAL's driver `format` when named, otherwise the first
// driver (in GDAL's order) that writes `kind` and lists the extension of `path` among its
// own, as gdal_translate and ogr2ogr pick it; without an extension `fallback`. Fails when
// there is no such driver.
GDALDriver& output_driver(const std::string& path, const std::string& format, DataKind kind,
                          const std::string& fallback);

// The dataset `driver` wrote at `path`, opened again by that driver (by any, for a driver
// that only writes, such as COG); null when GDAL cannot open it.
GDALDatasetUniquePtr open_written(GDALDriver& driver, const std::string& path, DataKind kind);

// The files a dataset that is read consists of (GDAL's file list and its own name).
std::vector<std::string> dataset_files(GDALDataset& dataset);

// A format that records in its header the path it was created at (ENVI's description,
// PCIDSK's file name) gets `shown` there instead of `written`, a path in the private
// folder, which is no name the user knows. Fails when the header cannot be rewritten.
void record_final_name(GDALDriver& driver, const std::string& written, const std::string& shown);

}  // namespace merva
