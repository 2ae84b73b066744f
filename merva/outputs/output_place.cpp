/*
 * Chooses the GDAL driver for an output from what each driver declares about itself, opens a
 * dataset again, lists its files, and replaces a path stored in a header. In output_driver a named
 * format goes straight to named_driver, while a bare path leads to a scan of the registered
 * drivers with the same writes() test. Once a dataset is on disk, record_final_name edits the
 * headers of ENVI and PCIDSK, and open_written opens it with the driver that wrote it where that
 * driver can open files. No state is kept between calls; a bad choice or a failed header write
 * raises Failure.
 */
#include "output_place.h"

#include <cpl_string.h>

#include <algorithm>
#include <cctype>
#include <cstring>

#include "failure.h"

namespace merva {

namespace {

std::string lower(std::string text) {
  // The lambda takes an unsigned char because std::tolower is undefined for negative values, which
  // a plain char can hold for bytes above 127.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  return text;
}

bool declares(GDALDriver& driver, const char* capability) {
  return CPLTestBool(CSLFetchNameValueDef(driver.GetMetadata(), capability, "NO"));
}

// A raster driver may offer only CreateCopy, which needs a finished source dataset, so a caller
// must be ready to stage one; a vector driver has to offer Create.
bool writes(GDALDriver& driver, DataKind kind) {
  const bool creates = declares(driver, GDAL_DCAP_CREATE) ||
                       (kind == DataKind::raster && declares(driver, GDAL_DCAP_CREATECOPY));
  return creates && declares(driver, kind == DataKind::raster ? GDAL_DCAP_RASTER : GDAL_DCAP_VECTOR);
}

// Whether `extension` (lower case, no dot) is one of the driver's own.
bool has_extension(GDALDriver& driver, const std::string& extension) {
  // The list is separated by blanks, as in "tif tiff"; the single extension is used only when the
  // list is absent. A driver with neither matches nothing.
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

GDALDriver& output_driver(const std::string& path, const std::string& format, DataKind kind,
                          const std::string& fallback) {
  GDALDriver* driver = nullptr;
  if (!format.empty()) {
    driver = &named_driver(format, kind);
  } else {
    const std::string extension = lower(CPLGetExtension(path.c_str()));
    GDALDriverManager* drivers = GetGDALDriverManager();
    // For "map.TIF" the scan looks for "tif" and stops at the first match. An empty extension
    // skips it, and `fallback` then has to pass the same checks as a format given with -of.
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
  const char* const only[] = {driver.GetDescription(), nullptr};
  // The verbose flag makes GDAL raise an error when no driver recognises the file, so a null
  // result comes with a reason.
  const unsigned flags = (kind == DataKind::raster ? GDAL_OF_RASTER : GDAL_OF_VECTOR) |
                         GDAL_OF_READONLY | GDAL_OF_VERBOSE_ERROR;
  return GDALDatasetUniquePtr(GDALDataset::Open(path.c_str(), flags,
                                                declares(driver, GDAL_DCAP_OPEN) ? only : nullptr));
}

std::vector<std::string> dataset_files(GDALDataset& dataset) {
  // GDAL's list usually holds this name too, so callers must accept it twice.
  std::vector<std::string> files{dataset.GetDescription()};
  // TRUE hands the array over to CPLStringList, which frees it.
  const CPLStringList list(dataset.GetFileList(), TRUE);
  for (int k = 0; k < list.size(); ++k) files.emplace_back(list[k]);
  return files;
}

namespace {

// ENVI's text header, whose description is the path the dataset was created at.
void rewrite_envi_header(const std::string& written, const std::string& shown) {
  // The header's extension either replaces the data file's or follows it: for "a.img", "a.hdr" is
  // tried first, then "a.img.hdr". Only the first one that can be read is rewritten.
  for (const std::string& header : {std::string(CPLResetExtension(written.c_str(), "hdr")),
                                    written + ".hdr"}) {
    GByte* bytes = nullptr;
    vsi_l_offset size = 0;
    // When the output itself ends in .hdr, the first candidate is the data file, which must not be
    // edited as text.
    if (header == written || !VSIIngestFile(nullptr, header.c_str(), &bytes, &size, 1 << 20)) {
      continue;
    }
    std::string text(reinterpret_cast<char*>(bytes), static_cast<size_t>(size));
    VSIFree(bytes);
    // Searching on from behind the inserted text keeps the loop finite even if `shown` contains
    // `written`.
    for (size_t at = text.find(written); at != std::string::npos; at = text.find(written, at)) {
      text.replace(at, written.size(), shown);
      at += shown.size();
    }
    VSILFILE* file = VSIFOpenL(header.c_str(), "wb");
    const bool done = file != nullptr && VSIFWriteL(text.data(), 1, text.size(), file) == text.size();
    // The file is closed before `done` is looked at, so a short write does not leave it open, and
    // an error that appears only on closing counts too.
    if (file == nullptr || VSIFCloseL(file) != 0 || !done) throw Failure("cannot write " + shown);
    return;
  }
}

// PCIDSK's file header: "PCIDSK  " and then, from byte 48, 64 characters of file name.
void rewrite_pcidsk_header(const std::string& written, const std::string& shown) {
  constexpr size_t kAt = 48, kLength = 64;
  VSILFILE* file = VSIFOpenL(written.c_str(), "r+b");
  if (file == nullptr) throw Failure("cannot write " + shown);
  char header[kAt + kLength];
  // A file that is too short or starts differently is left as it is and counts as done.
  const bool ours = VSIFReadL(header, 1, sizeof header, file) == sizeof header &&
                    std::memcmp(header, "PCIDSK  ", 8) == 0;
  // Cut to 64 characters or padded with blanks, the name fills its field exactly, and the bytes
  // from 112 on stay untouched.
  std::string name = shown.substr(0, kLength);
  name.resize(kLength, ' ');
  const bool done = !ours || (VSIFSeekL(file, kAt, SEEK_SET) == 0 &&
                              VSIFWriteL(name.data(), 1, kLength, file) == kLength);
  if (VSIFCloseL(file) != 0 || !done) throw Failure("cannot write " + shown);
}

}  // namespace

void record_final_name(GDALDriver& driver, const std::string& written, const std::string& shown) {
  const std::string name = driver.GetDescription();
  if (name == "ENVI") rewrite_envi_header(written, shown);
  if (name == "PCIDSK") rewrite_pcidsk_header(written, shown);
}

}  // namespace merva
