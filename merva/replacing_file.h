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
  // Renames the finished temporary file to the final name, replacing an older file; fails
  // instead when a signal has asked the run to end.
  void commit();

 private:
  std::string path_;
  std::string temp_;
  bool committed_ = false;
};

// The directory an output goes into, made with its parents when missing, and removed
// again (with what is in it) unless keep() is called: a failed run leaves no folder of
// its own behind.
class OutputDirectory {
 public:
  explicit OutputDirectory(const std::string& path);
  ~OutputDirectory();
  OutputDirectory(const OutputDirectory&) = delete;
  OutputDirectory& operator=(const OutputDirectory&) = delete;
  void keep();

 private:
  std::string made_;  // the outermost directory made, or empty
};

}  // namespace merva
