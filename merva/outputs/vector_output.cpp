/*
 * Builds a vector dataset through GDAL at a staged location and gives it its final name only after
 * a check. Creating a FeatureWriter adds a layer to the output's open dataset; its writes go there
 * in batches, and finish() passes the running feature count back to the output. commit() then
 * closes the dataset, reopens it and compares those counts with what can be read. Each writer must
 * therefore be finished before commit() and not used after it, since the dataset it writes to is
 * gone.
 */
#include "vector_output.h"

#include <cpl_vsi.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <system_error>

#include "console.h"
#include "failure.h"

namespace merva {

namespace {

CPLStringList option_list(const std::vector<std::string>& options) {
  CPLStringList list;
  for (const std::string& option : options) list.AddString(option.c_str());
  return list;
}

// Whether the driver takes the layer creation option `name`.
bool takes_layer_option(GDALDriver& driver, const std::string& name) {
  // The driver publishes its options as XML text, so a plain search suffices. Both quotes are part
  // of the pattern, so "FID" matches name='FID' but not a longer name that merely begins with it.
  // A driver with no list takes no option.
  const char* options = driver.GetMetadataItem(GDAL_DS_LAYER_CREATIONOPTIONLIST);
  return options != nullptr && std::string(options).find("name='" + name + "'") != std::string::npos;
}

// Keeps the first failure GDAL reports (the user data is a std::string), which names
// the cause; the later ones are its consequences.
void CPL_STDCALL keep_first_failure(CPLErr level, CPLErrorNum, const char* message) {
  auto* first = static_cast<std::string*>(CPLGetErrorHandlerUserData());
  // Nothing is passed on to another handler, so messages stay unprinted while this one is
  // installed. Warnings are below CE_Failure and leave the string empty.
  if (level >= CE_Failure && first->empty()) *first = message;
}

// A line of two vertices at (1, 2, z1) and (3, 4, z2).
std::unique_ptr<OGRLineString> probe_line(double z1, double z2) {
  auto line = std::make_unique<OGRLineString>();
  line->addPoint(1, 2, z1);
  line->addPoint(3, 4, z2);
  return line;
}

// Writes the probe's two lines, (z 5, 6) and (NaN, 7), into a new dataset at `path`.
bool write_probe(GDALDriver& driver, const std::string& path, CPLStringList dataset_options,
                 CPLStringList layer_options) {
  GDALDatasetUniquePtr probe(
      driver.Create(path.c_str(), 0, 0, 0, GDT_Unknown, dataset_options.List()));
  if (!probe) return false;
  OGRLayer* layer = probe->CreateLayer("probe", nullptr, wkbLineString25D, layer_options.List());
  if (layer == nullptr) return false;
  // The finite line goes first and must succeed. A driver may refuse the NaN line without failing
  // the probe: read_probe then finds no second feature and leaves `nan` false. The dataset closes
  // on return, which flushes it before it is read back.
  for (double z : {5.0, std::numeric_limits<double>::quiet_NaN()}) {
    OGRFeature feature(layer->GetLayerDefn());
    feature.SetGeometryDirectly(probe_line(z, z == 5.0 ? 6.0 : 7.0).release());
    if (layer->CreateFeature(&feature) != OGRERR_NONE && z == 5.0) return false;
  }
  return true;
}

// What came back of the probe at `path`.
ZSupport read_probe(GDALDriver& driver, const std::string& path) {
  GDALDatasetUniquePtr back = open_written(driver, path, DataKind::vector);
  ZSupport support;
  if (!back || back->GetLayerCount() < 1) {
    support.failure = std::string("GDAL cannot read back what its ") + driver.GetDescription() +
                      " driver writes, so merva cannot check it";
    return support;
  }
  OGRLayer* layer = back->GetLayer(0);
  // Features are expected in the order written. Any break leaves the remaining flags false with
  // `failure` empty, which means that lines can be written but their z is not kept: a format
  // returning a 2D line stops at k = 0 with both flags false.
  for (int k = 0; k < 2; ++k) {
    std::unique_ptr<OGRFeature> feature(layer->GetNextFeature());
    const OGRGeometry* g = feature ? feature->GetGeometryRef() : nullptr;
    // A format that keeps every line as a multi line (OpenFileGDB) gives one part.
    if (g != nullptr && wkbFlatten(g->getGeometryType()) == wkbMultiLineString &&
        g->toMultiLineString()->getNumGeometries() == 1) {
      g = g->toMultiLineString()->getGeometryRef(0);
    }
    if (g == nullptr || wkbFlatten(g->getGeometryType()) != wkbLineString || !g->Is3D()) break;
    const OGRLineString* line = g->toLineString();
    if (line->getNumPoints() != 2) break;
    if (k == 0) support.z = line->getZ(0) == 5.0 && line->getZ(1) == 6.0;
    // `nan` depends on `z` from the first pass, so a format that loses ordinary heights is never
    // reported as keeping NaN. The 7 shows that the vertex beside the NaN survived too.
    if (k == 1) support.nan = support.z && std::isnan(line->getZ(0)) && line->getZ(1) == 7.0;
  }
  // KML reads back the "nan" it writes, but its coordinates are decimal numbers: no other
  // reader takes that file.
  const std::string name = driver.GetDescription();
  if (name == "KML" || name == "LIBKML") support.nan = false;
  return support;
}

}  // namespace

std::vector<std::string> layer_options_for(GDALDriver& driver, OGRLayer* source,
                                           std::vector<std::string> given) {
  // Built before anything is appended, so the lambda tests only the caller's own options, and
  // these win over the added ones.
  const CPLStringList named = option_list(given);
  auto add = [&](const std::string& name, const char* value) {
    // An empty column name adds nothing. A source whose FID column is "id" gives "FID=id" if the
    // driver lists FID and the caller has not set it.
    if (value != nullptr && *value != '\0' && named.FetchNameValue(name.c_str()) == nullptr &&
        takes_layer_option(driver, name)) {
      given.push_back(name + "=" + value);
    }
  };
  if (std::string(driver.GetDescription()) == "CSV") add("GEOMETRY", "AS_WKT");
  if (source != nullptr) {
    add("FID", source->GetFIDColumn());
    add("GEOMETRY_NAME", source->GetGeometryColumn());
  }
  return given;
}

VectorOutput::VectorOutput(const std::string& path, const std::string& format,
                           const std::vector<std::string>& dataset_options,
                           const std::vector<std::string>& inputs)
    : place_(path, inputs), dataset_options_(dataset_options) {
  // place_ is already initialised here, and Create needs its staged path. Error messages use
  // `path`, the name the user gave.
  driver_ = &output_driver(path, format, DataKind::vector, "GPKG");
  dataset_.reset(driver_->Create(place_.written().c_str(), 0, 0, 0, GDT_Unknown,
                                 option_list(dataset_options).List()));
  if (!dataset_) {
    fail_with_gdal("cannot create " + path + " with GDAL's " + driver_->GetDescription() +
                   " driver");
  }
}

namespace {

// Copies the dataset at `path` to where `place` has it written, and opens the copy for
// update with GDAL's driver for it, a GeoPackage or SQLite database (one file each).
GDALDatasetUniquePtr staged_copy(const OutputTransaction& place, const std::string& path) {
  if (!std::filesystem::is_regular_file(path)) {
    throw UsageFailure(path + ": -update adds layers to an existing file, and there is none");
  }
  // GDAL's own complaint about an unreadable file is silenced, because the usage message below
  // replaces it. The reset keeps that error from being seen by later checks.
  CPLPushErrorHandler(CPLQuietErrorHandler);
  GDALDatasetUniquePtr existing(GDALDataset::Open(path.c_str(), GDAL_OF_VECTOR));
  CPLPopErrorHandler();
  CPLErrorReset();
  const char* driver = existing ? existing->GetDriverName() : "";
  if (std::string(driver) != "GPKG" && std::string(driver) != "SQLite") {
    throw UsageFailure(path + ": -update adds layers to an existing GeoPackage or SQLite "
                       "database, which this is not");
  }
  // `driver` points at text reached through the open dataset, so the handle is closed only after
  // the name has been tested, and before the file is copied.
  existing.reset();
  std::error_code error;
  // Without an overwrite option copy_file reports an error if the target exists, so the staged
  // name must still be free.
  std::filesystem::copy_file(path, place.written(), error);
  if (error) throw Failure("cannot write " + path + ": " + error.message());
  GDALDatasetUniquePtr copy(GDALDataset::Open(
      place.written().c_str(), GDAL_OF_VECTOR | GDAL_OF_UPDATE | GDAL_OF_VERBOSE_ERROR));
  if (!copy) fail_with_gdal("cannot update " + path);
  return copy;
}

}  // namespace

VectorOutput::VectorOutput(const std::string& path, Update, const std::vector<std::string>& inputs)
    : place_(path, inputs) {
  if (place_.streaming()) throw UsageFailure(path + ": -update needs a file, not a stream");
  dataset_ = staged_copy(place_, path);
  driver_ = dataset_->GetDriver();
}

void VectorOutput::drop_layer(const std::string& name, bool replace) {
  for (int k = 0; k < dataset_->GetLayerCount(); ++k) {
    if (name != dataset_->GetLayer(k)->GetName()) continue;
    if (!replace) {
      throw UsageFailure(path() + ": already has a layer " + name +
                         "; give -overwrite to replace it, or -nln NAME");
    }
    // Deleting shifts the indexes of the layers after it, so the loop ends here instead of
    // continuing.
    if (dataset_->DeleteLayer(k) != OGRERR_NONE) fail_with_gdal("cannot update " + path());
    return;
  }
}

// Closes the dataset while place_ still exists, so its files are no longer open when the private
// directory is removed.
VectorOutput::~VectorOutput() { dataset_.reset(); }

ZSupport VectorOutput::z_support(const std::vector<std::string>& layer_options) {
  // A stream has no directory beside it, so its probe lives in GDAL's in-memory file system, with
  // the process id in the name.
  const std::string folder = place_.streaming()
                                 ? "/vsimem/merva-probe-" + std::to_string(getpid())
                                 : place_.scratch(".probe");
  // The driver's own extension, or the first of its list (LIBKML has only a list): some
  // drivers write a directory for a name without one.
  const char* own = driver_->GetMetadataItem(GDAL_DMD_EXTENSION);
  const CPLStringList listed(CSLTokenizeString(driver_->GetMetadataItem(GDAL_DMD_EXTENSIONS)));
  // A list such as "kml kmz" yields "kml". With neither entry the probe is named plain "probe".
  const std::string extension = own != nullptr ? own : listed.size() > 0 ? listed[0] : "";
  const std::string name = folder + "/probe" + (extension.empty() ? "" : "." + extension);
  ZSupport support;
  std::string first_failure;
  CPLPushErrorHandlerEx(keep_first_failure, &first_failure);
  if (VSIMkdir(folder.c_str(), 0755) == 0 &&
      write_probe(*driver_, name, option_list(dataset_options_), option_list(layer_options))) {
    support = read_probe(*driver_, name);
  } else {
    support.failure = std::string("its ") + driver_->GetDescription() +
                      " driver cannot write a line with these options" +
                      (first_failure.empty() ? "" : ": " + shown_text(first_failure));
  }
  // The scratch folder goes while the handler is still installed, so a failed removal prints
  // nothing. The handler is popped before `first_failure` goes out of scope, and the reset keeps
  // probe errors out of later checks.
  VSIRmdirRecursive(folder.c_str());
  CPLPopErrorHandler();
  CPLErrorReset();
  return support;
}

void VectorOutput::commit() {
  // The order matters: closing flushes the last writes, the check needs the closed files, and the
  // move comes last. A failure in either earlier step leaves the older dataset in place.
  close_or_fail(dataset_, "cannot write " + path());
  check_written();
  place_.commit();
}

// Opens the dataset again with its own driver and reads every feature of every layer
// written: many drivers do not check their writes, and a full disk would leave a file
// cut short, or one GDAL cannot open, without a word.
void VectorOutput::check_written() const {
  if (place_.streaming()) return;
  const std::string what = "cannot write " + path();
  CPLErrorReset();
  GDALDatasetUniquePtr back = open_written(*driver_, place_.written(), DataKind::vector);
  if (!back) fail_with_gdal(what + ": GDAL cannot open what was written");
  // Only layers counted by a writer are checked; those an updated database already held are not.
  for (const auto& [name, written] : counts_) {
    OGRLayer* layer = back->GetLayerByName(name.c_str());
    // Some formats name their single layer themselves, so a lone layer is accepted under another
    // name when just one was written.
    if (layer == nullptr && counts_.size() == 1 && back->GetLayerCount() == 1) {
      layer = back->GetLayer(0);
    }
    if (layer == nullptr) throw Failure(what + ": GDAL reads back no layer " + name);
    size_t read = 0;
    for (std::unique_ptr<OGRFeature> f(layer->GetNextFeature()); f; f.reset(layer->GetNextFeature())) {
      ++read;
    }
    // GetNextFeature returns null both at the end and on an error; the last error type tells them
    // apart.
    if (CPLGetLastErrorType() == CE_Failure) fail_with_gdal(what + ": GDAL cannot read it back");
    if (read != written) {
      throw Failure(what + ": GDAL reads back " + std::to_string(read) + " of the " +
                    std::to_string(written) + " features written");
    }
  }
}

FeatureWriter::FeatureWriter(VectorOutput& output, const OGRFeatureDefn* source,
                             const std::string& name, OGRwkbGeometryType type,
                             const OGRSpatialReference* crs,
                             const std::vector<std::string>& layer_options,
                             const std::vector<int>* fields)
    : output_(output) {
  std::unique_ptr<OGRSpatialReference> own_crs(crs == nullptr ? nullptr : crs->Clone());
  layer_ = output.dataset().CreateLayer(name.c_str(), own_crs.get(), type,
                                        option_list(layer_options).List());
  if (layer_ == nullptr) fail_with_gdal("cannot write " + output.path());
  // Every source field starts as -1, meaning not copied, so fields left out of `fields` are
  // skipped by copy_of.
  if (source != nullptr) field_map_.assign(source->GetFieldCount(), -1);
  std::vector<int> all;
  for (int k = 0; fields == nullptr && source != nullptr && k < source->GetFieldCount(); ++k) {
    all.push_back(k);
  }
  for (int k : fields == nullptr ? all : *fields) {
    const int before = layer_->GetLayerDefn()->GetFieldCount();
    OGRFieldDefn field(source->GetFieldDefn(k));
    if (layer_->CreateField(&field, TRUE) != OGRERR_NONE) {
      fail_with_gdal("cannot write " + output.path());
    }
    const int after = layer_->GetLayerDefn()->GetFieldCount();
    // CreateField can succeed without adding a field, so the count decides. With five source
    // fields and `fields` {3, 1} on an empty layer, field 3 becomes 0 and field 1 becomes 1,
    // giving the map {-1, 1, -1, 0, -1}.
    field_map_[k] = after > before ? after - 1 : -1;
  }
  keep_ids_ = takes_layer_option(output.driver(), "FID");
}

void FeatureWriter::write(const OGRFeature& source, std::unique_ptr<OGRGeometry> geometry) {
  write(*copy_of(source, std::move(geometry)));
}

std::unique_ptr<OGRFeature> FeatureWriter::copy_of(const OGRFeature& source,
                                                   std::unique_ptr<OGRGeometry> geometry) {
  auto feature = std::make_unique<OGRFeature>(layer_->GetLayerDefn());
  const int* map = field_map_.empty() ? nullptr : field_map_.data();
  // The map is indexed by source field, so `source` must have the field layout of the definition
  // given to the constructor.
  if (feature->SetFieldsFrom(&source, map, TRUE) != OGRERR_NONE) {
    fail_with_gdal("cannot write " + output_.path());
  }
  // The feature takes ownership of the geometry, hence the release().
  feature->SetGeometryDirectly(geometry.release());
  if (keep_ids_) feature->SetFID(source.GetFID());
  return feature;
}

void FeatureWriter::write(OGRFeature& feature) {
  constexpr size_t kTransactionFeatures = 100000;
  // True at 0, 100000, 200000 and so on: the full batch is committed and the next begun. At 0
  // there is nothing to commit. If the driver refuses a transaction, in_transaction_ stays false
  // and features are written without one.
  if (written_ % kTransactionFeatures == 0) {
    finish();
    in_transaction_ = output_.dataset().StartTransaction() == OGRERR_NONE;
  }
  // A driver may report a feature it could not write in full and go on.
  CPLErrorReset();
  if (layer_->CreateFeature(&feature) != OGRERR_NONE || CPLGetLastErrorType() >= CE_Failure) {
    fail_with_gdal("cannot write " + output_.path());
  }
  ++written_;
}

void FeatureWriter::finish() {
  if (in_transaction_ && output_.dataset().CommitTransaction() != OGRERR_NONE) {
    fail_with_gdal("cannot write " + output_.path());
  }
  in_transaction_ = false;
  // Uses the name the layer really has, which a driver may have altered from the one requested.
  // The total replaces the earlier entry, so repeated calls are harmless, and a layer without
  // features is recorded as 0 only if finish() is called.
  output_.count(layer_->GetName(), written_);
}

}  // namespace merva
