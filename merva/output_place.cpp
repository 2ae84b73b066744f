/*
 * Chooses the GDAL driver for an output and puts a finished dataset in place of an older one. An
 * OutputPlace makes a hidden directory beside the target, the caller has the driver write the
 * dataset there, and place() renames the files to their final names and then removes what is left
 * of the older dataset. The written dataset has to be closed before place(), since GDAL may flush
 * data only on closing. Without place(), the destructor deletes the hidden directory and the older
 * output stays as it was. An empty hidden_ marks a streamed output, for which place() and the
 * destructor do nothing.
 */
#include "output_place.h"

#include <cpl_string.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>
#include <system_error>

#include "console.h"
#include "failure.h"

namespace merva {

namespace fs = std::filesystem;

namespace {

constexpr const char* kStream = "/vsistdout/";

// The lambda takes an unsigned char because std::tolower is undefined for negative values, which a
// plain char can hold for non-ASCII bytes.
std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  return text;
}

bool declares(GDALDriver& driver, const char* capability) {
  return CPLTestBool(CSLFetchNameValueDef(driver.GetMetadata(), capability, "NO"));
}

// Rasters may also come from drivers that can only copy a finished dataset, such as PNG; a vector
// output needs a driver with Create.
bool writes(GDALDriver& driver, DataKind kind) {
  const bool creates = declares(driver, GDAL_DCAP_CREATE) ||
                       (kind == DataKind::raster && declares(driver, GDAL_DCAP_CREATECOPY));
  return creates && declares(driver, kind == DataKind::raster ? GDAL_DCAP_RASTER : GDAL_DCAP_VECTOR);
}

// Whether `extension` (lower case, no dot) is one of the driver's own.
bool has_extension(GDALDriver& driver, const std::string& extension) {
  // The plural item is a space-separated list such as "tif tiff"; a driver without it may still
  // name one extension in the singular item.
  const char* list = driver.GetMetadataItem(GDAL_DMD_EXTENSIONS);
  if (list == nullptr) list = driver.GetMetadataItem(GDAL_DMD_EXTENSION);
  const CPLStringList extensions(CSLTokenizeString(list == nullptr ? "" : list));
  for (int k = 0; k < extensions.size(); ++k) {
    if (lower(extensions[k]) == extension) return true;
  }
  return false;
}

const char* kind_name(DataKind kind) { return kind == DataKind::raster ? "raster" : "vector"; }

// The driver named by -of; fails unless it writes `kind` and GDAL reads it back.
GDALDriver& named_driver(const std::string& format, DataKind kind) {
  GDALDriver* driver = GetGDALDriverManager()->GetDriverByName(format.c_str());
  if (driver == nullptr) throw Failure("this GDAL has no " + format + " driver");
  if (!writes(*driver, kind)) {
    throw Failure("-of " + format + ": GDAL's " + format + " driver writes no " +
                       kind_name(kind) + " datasets");
  }
  return *driver;
}

}  // namespace

// A given format wins over the extension, and the fallback serves only a path with no extension.
// So "out.TIF" looks for "tif" and takes the first registered driver that writes this kind and
// lists it, "out" takes the fallback, and an extension no such driver lists fails rather than
// falling back.
GDALDriver& output_driver(const std::string& path, const std::string& format, DataKind kind,
                          const std::string& fallback) {
  GDALDriver* driver = nullptr;
  if (!format.empty()) {
    driver = &named_driver(format, kind);
  } else {
    const std::string extension = lower(CPLGetExtension(path.c_str()));
    GDALDriverManager* drivers = GetGDALDriverManager();
    for (int k = 0; k < drivers->GetDriverCount() && driver == nullptr && !extension.empty(); ++k) {
      GDALDriver* d = drivers->GetDriver(k);
      if (writes(*d, kind) && has_extension(*d, extension)) driver = d;
    }
    if (extension.empty()) driver = &named_driver(fallback, kind);
    if (driver == nullptr) {
      throw Failure(path + ": no " + std::string(kind_name(kind)) + " format has the extension ." +
                    extension + "; give one with -of FORMAT");
    }
  }
  return *driver;
}

GDALDatasetUniquePtr open_written(GDALDriver& driver, const std::string& path, DataKind kind) {
  // Only the driver that wrote the file may open it, so no other that recognises the format
  // answers instead. A driver that does not declare opening leaves the choice to GDAL.
  const char* const only[] = {driver.GetDescription(), nullptr};
  const unsigned flags = (kind == DataKind::raster ? GDAL_OF_RASTER : GDAL_OF_VECTOR) |
                         GDAL_OF_READONLY | GDAL_OF_VERBOSE_ERROR;
  return GDALDatasetUniquePtr(GDALDataset::Open(path.c_str(), flags,
                                                declares(driver, GDAL_DCAP_OPEN) ? only : nullptr));
}

std::vector<std::string> dataset_files(GDALDataset& dataset) {
  // GDAL's own list usually names the main file again, so callers must expect duplicates;
  // old_files gathers them in a set.
  std::vector<std::string> files{dataset.GetDescription()};
  const CPLStringList list(dataset.GetFileList(), TRUE);
  for (int k = 0; k < list.size(); ++k) files.emplace_back(list[k]);
  return files;
}

namespace {

// The message of errno, never "Success".
std::string reason(int error) {
  return error == 0 ? std::string("unknown error") : std::string(std::strerror(error));
}

// Fails when `path` is the file of one of `inputs`: ogr2ogr and gdal_translate refuse
// it too, since writing would destroy what is being read (a GeoPackage's other layers...).
void check_not_input(const std::string& path, const struct stat& output,
                     const std::vector<std::string>& inputs) {
  for (const std::string& input : inputs) {
    struct stat s;
    // Device and inode are compared, not the text of the paths, so "./a.gpkg", a symbolic link or
    // a hard link to the input is recognised too. An input that is no file on disk, such as a
    // connection string, is passed over.
    if (stat(input.c_str(), &s) == 0 && s.st_dev == output.st_dev && s.st_ino == output.st_ino) {
      throw UsageFailure(path + ": is also an input (" + input +
                         "); write the output to another file");
    }
  }
}

// The directory part of `path` with its slash ("" for none) and the name after it.
std::pair<std::string, std::string> split_path(const std::string& path) {
  // "out/a.shp" gives "out/" and "a.shp", and "a.shp" gives "" and "a.shp"; joining the two parts
  // always gives the path back.
  const size_t slash = path.rfind('/');
  const size_t base = slash == std::string::npos ? 0 : slash + 1;
  return {path.substr(0, base), path.substr(base)};
}

}  // namespace

OutputPlace::OutputPlace(const std::string& path, const std::vector<std::string>& inputs)
    : path_(path), final_(path) {
  if (path == kStream || path.rfind(kStream, 0) == 0) {
    written_ = path;
    return;
  }
  if (path.rfind("/vsi", 0) == 0) {
    throw UsageFailure(path + ": merva writes files, or streams to /vsistdout/; GDAL's other "
                       "virtual file systems are not written to");
  }
  struct stat s;
  if (stat(path.c_str(), &s) == 0) {
    if (!S_ISREG(s.st_mode)) {
      throw UsageFailure(path + ": exists and is not a regular file; merva replaces only files "
                         "(write to /vsistdout/ to stream)");
    }
    check_not_input(path, s, inputs);
    std::error_code error;
    // For a symbolic link the file it points to is the one replaced, so the link itself survives.
    // The hidden directory is then made beside that file, not beside the link.
    if (fs::is_symlink(path, error)) final_ = fs::canonical(path, error).string();
    if (error) throw Failure("cannot write " + path + ": " + error.message());
  }
  const auto [prefix, name] = split_path(final_);
  const std::string folder = prefix.empty() ? "." : prefix;
  // A path ending in a slash has an empty name and is refused here.
  if (name.empty() || name == "." || name == ".." || !fs::is_directory(folder)) {
    throw UsageFailure(path + ": names no file in an existing directory");
  }
  // Made in the target's own directory because rename cannot cross file systems. mkdtemp
  // overwrites the X's in `pattern` with the name it chose.
  std::string pattern = prefix + ".merva-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) {
    const int error = errno;
    throw Failure("cannot write " + path + ": " + reason(error));
  }
  hidden_ = pattern;
  add_scratch(hidden_);
  show_hidden_as(hidden_, split_path(path).first);
  // The final name is kept inside the hidden directory so that companion files come out rightly
  // named: for out/roads.shp the driver writes roads.shp, roads.dbf and roads.shx there, and
  // place() only has to move them.
  written_ = hidden_ + "/" + name;
}

OutputPlace::~OutputPlace() {
  if (hidden_.empty()) return;
  forget_hidden(hidden_);
  std::error_code ignored;
  // After a successful place() the files have already left the directory, so there is nothing to
  // delete.
  if (!placed_) fs::remove_all(hidden_, ignored);
  drop_scratch(hidden_);
}

// place() moves every entry of the hidden directory to the output's folder, so a scratch file must
// be gone before it is called. A streamed output has no hidden directory and uses the current one.
std::string OutputPlace::scratch(const std::string& name) const {
  return (hidden_.empty() ? std::string(".") : hidden_) + "/" + name;
}

std::vector<std::string> OutputPlace::old_files() const {
  std::set<std::string> files;
  struct stat s;
  // Without an older main file nothing is listed, even if stray companions lie beside the target.
  if (stat(final_.c_str(), &s) != 0) return {};
  files.insert(final_);
  // The files GDAL counts as the older dataset's, which include its overviews, .aux.xml,
  // Shapefile index and code page. Only those beside it and named after it: a VRT's
  // list also holds its sources.
  const auto [prefix, name] = split_path(final_);
  const std::string stem = CPLGetBasename(name.c_str());
  // The older file may be no dataset at all. That is not a failure here, so GDAL's messages are
  // silenced and its error state cleared, lest a later check take it for its own.
  CPLPushErrorHandler(CPLQuietErrorHandler);
  GDALDatasetUniquePtr old(GDALDataset::Open(final_.c_str(), GDAL_OF_RASTER | GDAL_OF_VECTOR));
  CPLPopErrorHandler();
  CPLErrorReset();
  std::vector<std::string> listed = old ? dataset_files(*old) : std::vector<std::string>{};
  old.reset();
  // Looked for by name as well, since GDAL lists nothing when it cannot open the older file.
  for (const char* side : {".ovr", ".aux.xml", ".msk"}) listed.push_back(final_ + side);
  if (lower(CPLGetExtension(name.c_str())) == "shp") {
    for (const char* side : {"qix", "cpg", "sbn", "sbx", "shx", "dbf", "prj"}) {
      listed.push_back(CPLResetExtension(final_.c_str(), side));
    }
  }
  for (const std::string& file : listed) {
    const auto [p, n] = split_path(file);
    // With roads.shp as the target, roads.dbf and roads.shp.xml count as its companions, while
    // roads_old.shp does not, because the stem must be followed by a dot.
    const bool named_after = n == name || n.rfind(stem + ".", 0) == 0;
    if (p == prefix && named_after && stat(file.c_str(), &s) == 0 && S_ISREG(s.st_mode)) {
      files.insert(file);
    }
  }
  return {files.begin(), files.end()};
}

void OutputPlace::place() {
  if (hidden_.empty()) return;
  // Kept in a local until the function returns, so the hold spans the signal check, the renames
  // and the removals.
  const auto hold = hold_ending();
  // An interrupted run gives no output, however far it got.
  if (ending_signal() != 0) {
    throw Failure("interrupted by signal " + std::to_string(ending_signal()));
  }
  // The names are gathered before the first rename, since changing a directory while iterating
  // over it may or may not show in the iteration.
  std::vector<std::string> names;
  std::error_code error;
  for (const fs::directory_entry& entry : fs::directory_iterator(hidden_, error)) {
    names.push_back(entry.path().filename().string());
  }
  if (error) throw Failure("cannot write " + path_ + ": " + error.message());
  if (names.empty()) throw Failure("cannot write " + path_ + ": the driver wrote no file");
  // Must come before the renames: afterwards final_ would be the new dataset, and its files would
  // be listed as the old ones.
  const std::vector<std::string> old = old_files();
  const std::string prefix = split_path(final_).first;
  std::set<std::string> placed;
  // Each file replaces its older namesake in one step; the rest of the older dataset
  // goes once the new one is whole.
  for (const std::string& name : names) {
    if (std::rename((hidden_ + "/" + name).c_str(), (prefix + name).c_str()) != 0) {
      const int e = errno;
      throw Failure("cannot write " + prefix + name + ": " + reason(e));
    }
    placed.insert(prefix + name);
  }
  placed_ = true;
  for (const std::string& file : old) {
    // Files replaced by a namesake are skipped, as they are now the new ones. If the older
    // Shapefile had a roads.cpg and the new one has none, it is removed here.
    if (placed.count(file) == 0) std::remove(file.c_str());
  }
  // Removes only an empty directory, which it is once each entry has been renamed; a failure here
  // does not undo the placed output.
  fs::remove(hidden_, error);
}

}  // namespace merva
