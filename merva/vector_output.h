// A vector dataset that merva writes: in any format OGR writes, under a hidden directory
// beside its path, and moved into place only once it is complete (a Shapefile is several
// files, all of which must appear together or not at all).
#pragma once

#include <gdal_priv.h>
#include <ogrsf_frmts.h>

#include <memory>
#include <string>
#include <vector>

namespace merva {

class VectorOutput {
 public:
  // Creates the dataset for `path` with the creation options `dataset_options`
  // ("NAME=VALUE"). The driver is `format` when given, otherwise the one whose extension
  // `path` has (as ogr2ogr chooses), GeoPackage when `path` has no extension. Fails when
  // no driver writes that format or the dataset cannot be created.
  VectorOutput(const std::string& path, const std::string& format,
               const std::vector<std::string>& dataset_options);
  // Closes the dataset and removes the hidden directory with everything in it unless
  // commit() has moved it into place.
  ~VectorOutput();
  VectorOutput(const VectorOutput&) = delete;
  VectorOutput& operator=(const VectorOutput&) = delete;

  GDALDataset& dataset() { return *dataset_; }
  GDALDriver& driver() { return *driver_; }
  const std::string& path() const { return path_; }
  // Closes the dataset, failing when GDAL's last writes fail or a signal has asked the run
  // to end, and moves its files to their final names, replacing older ones.
  void commit();

 private:
  std::string path_;
  std::string hidden_;  // the hidden directory
  GDALDriver* driver_ = nullptr;
  GDALDatasetUniquePtr dataset_;
  bool committed_ = false;
};

// A layer of an output with the fields of a source layer, written feature by feature in
// transactions of many features (a GeoPackage would otherwise commit every feature on
// its own).
class FeatureWriter {
 public:
  // Creates layer `name` with geometry `type` and coordinate system `crs` (may be
  // nullptr), the layer creation options `layer_options` and the fields of `source` (may
  // be nullptr: no fields). Source features keep their ids where the format lets a layer
  // take them (it has a FID layer creation option), as ogr2ogr keeps them.
  FeatureWriter(VectorOutput& output, const OGRFeatureDefn* source, const std::string& name,
                OGRwkbGeometryType type, const OGRSpatialReference* crs,
                const std::vector<std::string>& layer_options);

  OGRLayer& layer() { return *layer_; }
  // Writes the attributes (and id) of `source` with `geometry` (may be nullptr).
  void write(const OGRFeature& source, std::unique_ptr<OGRGeometry> geometry);
  // Writes `feature`, made on this writer's layer.
  void write(OGRFeature& feature);
  // Commits the last transaction.
  void finish();

 private:
  VectorOutput& output_;
  OGRLayer* layer_ = nullptr;
  std::vector<int> field_map_;  // for each source field, its index in the layer, or -1
  bool keep_ids_ = false;
  bool in_transaction_ = false;
  size_t written_ = 0;
};

// Whether the format stores a coordinate that is not a number: GeoJSON has no NaN (GDAL
// writes such a feature without its geometry) and GDAL's Shapefile writer refuses one.
bool stores_nan_coordinates(GDALDriver& driver);

}  // namespace merva
