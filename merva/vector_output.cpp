/*
 * Picks a GDAL driver, builds the dataset in a hidden directory and renames the finished files
 * into place. VectorOutput owns the dataset and the directory; FeatureWriter only refers to them,
 * so the output must outlive its writers. Features go through FeatureWriter::write, which groups
 * them in transactions. Call finish() before commit(), since commit() closes the dataset that
 * finish() still uses. Without a commit() the destructor discards the files.
 */
#include "vector_output.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>

#include "console.h"
#include "failure.h"

namespace merva {

namespace fs = std::filesystem;

namespace {

std::string lower(std::string text) {
  // The lambda takes unsigned char because tolower is undefined for negative char values.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  return text;
}

bool writes_vectors(GDALDriver& driver) {
  return driver.GetMetadataItem(GDAL_DCAP_VECTOR) != nullptr &&
         driver.GetMetadataItem(GDAL_DCAP_CREATE) != nullptr;
}

// Whether `extension` is one of the driver's own (a list separated by blanks).
bool has_extension(GDALDriver& driver, const std::string& extension) {
  // Drivers with several extensions list them in the first item; the second holds a single one and
  // is the fallback. `extension` must come in lower case and without its dot, as whole names are
  // compared.
  const char* list = driver.GetMetadataItem(GDAL_DMD_EXTENSIONS);
  if (list == nullptr) list = driver.GetMetadataItem(GDAL_DMD_EXTENSION);
  const CPLStringList extensions(CSLTokenizeString(list == nullptr ? "" : list));
  for (int k = 0; k < extensions.size(); ++k) {
    if (lower(extensions[k]) == extension) return true;
  }
  return false;
}

// The driver for `path`: `format` when given, else by extension as ogr2ogr picks it (the
// first driver that claims it), GeoPackage without an extension.
GDALDriver* choose_driver(const std::string& path, const std::string& format) {
  GDALDriverManager* drivers = GetGDALDriverManager();
  if (!format.empty()) {
    GDALDriver* driver = drivers->GetDriverByName(format.c_str());
    if (driver == nullptr || !writes_vectors(*driver)) {
      throw Failure("-of " + format + ": this GDAL has no driver that writes that vector format");
    }
    return driver;
  }
  // "a/Roads.SHP" gives ".shp". A name such as ".gpkg" counts as having no extension, so it takes
  // the GeoPackage branch.
  const std::string extension = lower(fs::path(path).extension().string());
  if (extension.empty()) return drivers->GetDriverByName("GPKG");
  std::vector<GDALDriver*> matches;
  for (int k = 0; k < drivers->GetDriverCount(); ++k) {
    GDALDriver* driver = drivers->GetDriver(k);
    if (writes_vectors(*driver) && has_extension(*driver, extension.substr(1))) {
      matches.push_back(driver);
    }
  }
  if (matches.empty()) {
    throw Failure(path + ": no vector format has the extension " + extension +
                  "; give one with -of FORMAT");
  }
  // Matches are in the order GDAL registered its drivers, so that order decides which one is used.
  if (matches.size() > 1) {
    note("several formats have the extension " + extension + "; writing " +
         matches[0]->GetDescription() + " (choose with -of FORMAT)");
  }
  return matches[0];
}

CPLStringList option_list(const std::vector<std::string>& options) {
  CPLStringList list;
  for (const std::string& option : options) list.AddString(option.c_str());
  return list;
}

}  // namespace

VectorOutput::VectorOutput(const std::string& path, const std::string& format,
                           const std::vector<std::string>& dataset_options)
    : path_(path) {
  // The driver is chosen before anything is made on disk, so an unknown format leaves no directory
  // behind.
  driver_ = choose_driver(path, format);
  const fs::path final_path(path);
  if (!final_path.has_filename()) throw Failure(path + ": names no file to write");
  // For "out/roads.shp" in process 41 this is "out/.merva-41-roads.shp", and the dataset inside is
  // still called "roads.shp". Being in the target's own folder lets commit() finish with plain
  // renames, and the process id keeps parallel runs apart.
  const fs::path hidden = final_path.parent_path() / (".merva-" + std::to_string(getpid()) + "-" +
                                                      final_path.filename().string());
  std::error_code error;
  fs::create_directory(hidden, error);
  if (error) throw Failure("cannot create " + path + ": " + error.message());
  hidden_ = hidden.string();
  const std::string temp = (hidden / final_path.filename()).string();
  dataset_.reset(
      driver_->Create(temp.c_str(), 0, 0, 0, GDT_Unknown, option_list(dataset_options).List()));
  if (!dataset_) fail_with_gdal("cannot create " + path);
}

VectorOutput::~VectorOutput() {
  // The dataset is closed first, because closing can still write to files in the directory removed
  // below.
  dataset_.reset();
  if (hidden_.empty()) return;
  std::error_code ignored;
  fs::remove_all(hidden_, ignored);
}

void VectorOutput::commit() {
  // Closing comes before the signal test, so a signal that arrives during the last writes still
  // stops the files from being moved.
  close_or_fail(dataset_, "cannot write " + path_);
  // An interrupted run gives no output, however far it got.
  if (ending_signal() != 0) {
    throw Failure("interrupted by signal " + std::to_string(ending_signal()));
  }
  const fs::path parent = fs::path(path_).parent_path();
  std::error_code error;
  // If the directory cannot be opened the loop body does not run and `error` stays set, so the
  // test after the loop reports it.
  for (const fs::directory_entry& entry : fs::directory_iterator(hidden_, error)) {
    fs::rename(entry.path(), parent / entry.path().filename(), error);
    if (error) break;
  }
  if (error) throw Failure("cannot write " + path_ + ": " + error.message());
  // Removes the directory only if it is empty; a failure here is ignored, and the destructor tries
  // again.
  fs::remove(hidden_, error);
  committed_ = true;
}

FeatureWriter::FeatureWriter(VectorOutput& output, const OGRFeatureDefn* source,
                             const std::string& name, OGRwkbGeometryType type,
                             const OGRSpatialReference* crs,
                             const std::vector<std::string>& layer_options)
    : output_(output) {
  std::unique_ptr<OGRSpatialReference> own_crs(crs == nullptr ? nullptr : crs->Clone());
  layer_ = output.dataset().CreateLayer(name.c_str(), own_crs.get(), type,
                                        option_list(layer_options).List());
  if (layer_ == nullptr) fail_with_gdal("cannot write " + output.path());
  for (int k = 0; source != nullptr && k < source->GetFieldCount(); ++k) {
    // A driver may accept a field without adding one to the layer, so the count decides: from 3 to
    // 4 maps the field to index 3, while 3 before and after maps it to -1, which SetFieldsFrom
    // skips.
    const int before = layer_->GetLayerDefn()->GetFieldCount();
    OGRFieldDefn field(source->GetFieldDefn(k));
    if (layer_->CreateField(&field, TRUE) != OGRERR_NONE) {
      fail_with_gdal("cannot write " + output.path());
    }
    const int after = layer_->GetLayerDefn()->GetFieldCount();
    field_map_.push_back(after > before ? after - 1 : -1);
  }
  const char* options = output.driver().GetMetadataItem(GDAL_DS_LAYER_CREATIONOPTIONLIST);
  keep_ids_ = options != nullptr && std::string(options).find("name='FID'") != std::string::npos;
}

void FeatureWriter::write(const OGRFeature& source, std::unique_ptr<OGRGeometry> geometry) {
  // `source` must have the fields of the definition given to the constructor, since the map has
  // one entry for each of those.
  OGRFeature feature(layer_->GetLayerDefn());
  const int* map = field_map_.empty() ? nullptr : field_map_.data();
  if (feature.SetFieldsFrom(&source, map, TRUE) != OGRERR_NONE) {
    fail_with_gdal("cannot write " + output_.path());
  }
  // The feature takes ownership of the geometry, hence release().
  feature.SetGeometryDirectly(geometry.release());
  if (keep_ids_) feature.SetFID(source.GetFID());
  write(feature);
}

void FeatureWriter::write(OGRFeature& feature) {
  constexpr size_t kTransactionFeatures = 100000;
  // True for the first feature and after each 100000 more: the 100001st commits the first batch
  // and opens the next. Where the format has no transactions, in_transaction_ stays false and
  // features are written directly.
  if (written_ % kTransactionFeatures == 0) {
    finish();
    in_transaction_ = output_.dataset().StartTransaction() == OGRERR_NONE;
  }
  if (layer_->CreateFeature(&feature) != OGRERR_NONE) {
    fail_with_gdal("cannot write " + output_.path());
  }
  ++written_;
}

void FeatureWriter::finish() {
  // With no open transaction this does nothing, so it may be called before the first feature or
  // twice.
  if (in_transaction_ && output_.dataset().CommitTransaction() != OGRERR_NONE) {
    fail_with_gdal("cannot write " + output_.path());
  }
  in_transaction_ = false;
}

bool stores_nan_coordinates(GDALDriver& driver) {
  const std::string name = driver.GetDescription();
  return name != "GeoJSON" && name != "GeoJSONSeq" && name != "ESRI Shapefile";
}

}  // namespace merva
