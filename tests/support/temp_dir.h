// Temporary directories and files for tests.
#pragma once

#include <filesystem>
#include <string>

namespace testing_support {

// A fresh empty directory, removed with its content when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // `name` in the directory, joined by the platform's directory separator.
  std::string file(const std::string& name) const {
    return (std::filesystem::path(path_) / name).string();
  }
  void write(const std::string& name, const std::string& bytes) const;
  std::string read(const std::string& name) const;
  bool exists(const std::string& name) const;

 private:
  std::string path_;
};

// `text` with the characters that mean something in a regular expression escaped.
std::string regex_escaped(const std::string& text);

// A regular expression for the file `name` in `dir` as a death test's child sees it: the
// child runs the test again from its start and so makes a temporary directory of its
// own, with the same parent and another six-character suffix. It keeps to what
// GoogleTest's simple regular expressions (its only ones on Windows) understand.
std::string temp_file_pattern(const TempDir& dir, const std::string& name);

}  // namespace testing_support
