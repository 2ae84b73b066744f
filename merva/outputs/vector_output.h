// A vector dataset that merva writes: in any format OGR writes, in a private directory
// beside its path, and moved into place only once it is complete and GDAL has read it
// back (a Shapefile is several files, all of which must appear together or not at all).
#pragma once

#include <gdal_priv.h>
#include <ogrsf_frmts.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "output_place.h"
#include "output_transaction.h"

namespace merva {

// What a format keeps of a line's z, as found by writing a line and reading it back.
struct ZSupport {
  bool z = false;    // a line and its z come back
  bool nan = false;  // a z that is not a number comes back as such, in a valid file
  std::string failure;  // why no line could be written or read back at all, or empty
};

class VectorOutput {
 public:
  // Creates the dataset for `path` with the creation options `dataset_options`
  // ("NAME=VALUE"). The driver is `format` when given, otherwise the one whose extension
  // `path` has (as ogr2ogr chooses), GeoPackage when `path` has no extension. Fails when
  // no driver writes that format, `path` is one of `inputs` or no file, or the dataset
  // cannot be created.
  VectorOutput(const std::string& path, const std::string& format,
               const std::vector<std::string>& dataset_options,
               const std::vector<std::string>& inputs);
  // Opens the existing GeoPackage or SQLite database `path` to add layers to it. They are
  // added to a copy in the private directory, which replaces the file in one rename once
  // checked: until then the file is as it was, whatever ends the run. Fails when `path`
  // is no such file.
  struct Update {};
  VectorOutput(const std::string& path, Update, const std::vector<std::string>& inputs);
  // Closes the dataset and removes the private directory with everything in it unless
  // commit() has moved it into place.
  ~VectorOutput();
  VectorOutput(const VectorOutput&) = delete;
  VectorOutput& operator=(const VectorOutput&) = delete;

  GDALDataset& dataset() { return *dataset_; }
  // Deletes layer `name` of an updated dataset; fails unless `replace` allows it. Does
  // nothing when there is no such layer.
  void drop_layer(const std::string& name, bool replace);
  GDALDriver& driver() { return *driver_; }
  const std::string& path() const { return place_.path(); }
  // What this format keeps of z with the layer options `layer_options`: a line is
  // written to a scratch dataset of the same driver and read back. When that fails
  // (the options, the name, a driver GDAL cannot read back), `failure` says why.
  ZSupport z_support(const std::vector<std::string>& layer_options);
  // Notes that layer `name` holds `features` features, for the check after closing.
  void count(const std::string& name, size_t features) { counts_[name] = features; }
  // Closes the dataset, failing when GDAL's last writes fail, GDAL cannot read back every
  // feature written, or a signal has asked the run to end, and moves its files to their
  // final names, replacing the older dataset.
  void commit();

 private:
  void check_written() const;

  OutputTransaction place_;
  std::vector<std::string> dataset_options_;
  GDALDriver* driver_ = nullptr;
  GDALDatasetUniquePtr dataset_;
  std::map<std::string, size_t> counts_;
};

// The layer creation options for a copy of `source` (may be nullptr) in `driver`'s
// format: `given`, plus what ogr2ogr would add where `given` names none: the source's
// FID and geometry column names where the format takes them, and a CSV's geometry as WKT.
std::vector<std::string> layer_options_for(GDALDriver& driver, OGRLayer* source,
                                           std::vector<std::string> given);

// A layer of an output with the fields of a source layer, written feature by feature in
// transactions of many features (a GeoPackage would otherwise commit every feature on
// its own).
class FeatureWriter {
 public:
  // Creates layer `name` with geometry `type` and coordinate system `crs` (may be
  // nullptr), the layer creation options `layer_options` and the fields of `source` (may
  // be nullptr: no fields). Source features keep their ids where the format lets a layer
  // take them (it has a FID layer creation option), as ogr2ogr keeps them.
  // `fields`, when given, names the indexes of the only source fields written, in order.
  FeatureWriter(VectorOutput& output, const OGRFeatureDefn* source, const std::string& name,
                OGRwkbGeometryType type, const OGRSpatialReference* crs,
                const std::vector<std::string>& layer_options,
                const std::vector<int>* fields = nullptr);

  OGRLayer& layer() { return *layer_; }
  // Writes the attributes (and id) of `source` with `geometry` (may be nullptr).
  void write(const OGRFeature& source, std::unique_ptr<OGRGeometry> geometry);
  // A feature of this writer's layer with the attributes (and id) of `source` and
  // `geometry`, to be completed and written.
  std::unique_ptr<OGRFeature> copy_of(const OGRFeature& source,
                                      std::unique_ptr<OGRGeometry> geometry);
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

}  // namespace merva
