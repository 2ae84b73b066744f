// An output file that appears under its name only once it is complete, so that a failed
// run never leaves a half-written result behind.
#pragma once

#include <string>
#include <vector>

namespace merva {

class ReplacingFile {
 public:
  // The file is written under a hidden temporary name in the same directory, with the
  // same extension (GDAL picks some behaviours by extension).
  explicit ReplacingFile(std::string path);
  // Removes the temporary file unless commit() has renamed it.
  ~ReplacingFile();
  ReplacingFile(const ReplacingFile&) = delete;
  ReplacingFile& operator=(const ReplacingFile&) = delete;

  const std::string& temp_path() const { return temp_; }
  const std::string& path() const { return path_; }
  // Renames the finished temporary file to the final name, replacing an older file.
  // `companions` (files named after the temporary file, such as its ".aux.xml") are
  // renamed the same way first.
  void commit(const std::vector<std::string>& companions = {});

 private:
  std::string path_;
  std::string temp_;
  bool committed_ = false;
};

}  // namespace merva
