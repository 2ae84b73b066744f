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

}  // namespace testing_support
