// Where an output dataset goes and how it gets there: the part that raster and vector
// outputs share. A dataset is written whole into a hidden directory beside its final
// name, under that same name, so that every file the driver makes (.hdr, .prj, .aux.xml,
// ...) already has the name it will keep; only a checked dataset is moved into place.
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

class OutputPlace {
 public:
  // Checks that `path` may be written, before anything is: it is /vsistdout/ (written as
  // a stream), or it names a regular file or nothing, in an existing directory, and it is
  // none of `inputs` (compared by device and inode). A link to a regular file is followed.
  // Then makes the hidden directory. Fails, saying why, when any of that fails.
  OutputPlace(const std::string& path, const std::vector<std::string>& inputs);
  // Removes the hidden directory and all in it unless place() moved it into place.
  ~OutputPlace();
  OutputPlace(const OutputPlace&) = delete;
  OutputPlace& operator=(const OutputPlace&) = delete;

  // The output's name as given, for messages.
  const std::string& path() const { return path_; }
  // Where the driver writes the dataset.
  const std::string& written() const { return written_; }
  bool streaming() const { return hidden_.empty(); }
  // A name in the hidden directory for a scratch file or directory (a staging dataset).
  std::string scratch(const std::string& name) const;

  // Moves every file in the hidden directory into place, replacing the older output and
  // then removing what is left of it (its other files, overviews, .aux.xml, index...).
  // Fails when a signal has asked the run to end (the older output is then untouched),
  // when the driver wrote no file, or a move fails.
  void place();

 private:
  std::vector<std::string> old_files() const;

  std::string path_;     // as given
  std::string final_;    // where the dataset ends (a link followed)
  std::string hidden_;   // the hidden directory, empty when streaming
  std::string written_;  // final_'s name in hidden_, or final_ when streaming
  bool placed_ = false;
};

}  // namespace merva
