/*
 * Gives outputs their final names only when a run succeeds. The caller writes to a ReplacingFile's
 * temporary path and then calls commit(), which renames it; an OutputDirectory deletes the folders
 * it made unless keep() is called. Both register their paths as scratch on construction and
 * withdraw them when done.
 */
#include "replacing_file.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "console.h"
#include "failure.h"

namespace merva {

ReplacingFile::ReplacingFile(std::string path) : path_(std::move(path)) {
  const size_t slash = path_.rfind('/');
  const size_t base = slash == std::string::npos ? 0 : slash + 1;
  // With process id 42, out/a.tif becomes out/.merva-42-a.tif; staying in one directory lets
  // rename() replace the target without crossing filesystems.
  temp_ = path_.substr(0, base) + ".merva-" + std::to_string(getpid()) + "-" + path_.substr(base);
  add_scratch(temp_);
  show_temporary_as(temp_, path_);
}

ReplacingFile::~ReplacingFile() {
  if (!committed_) std::remove(temp_.c_str());
  forget_temporary(temp_);
  drop_scratch(temp_);
}

void ReplacingFile::commit() {
  const auto hold = hold_ending();
  // An interrupted run gives no output, however far it got.
  if (ending_signal() != 0) {
    throw Failure("interrupted by signal " + std::to_string(ending_signal()));
  }
  if (std::rename(temp_.c_str(), path_.c_str()) != 0) {
    // Saved at once, since building the message could change errno.
    const int error = errno;
    throw Failure("cannot write " + path_ + ": " + std::strerror(error));
  }
  committed_ = true;
}

OutputDirectory::OutputDirectory(const std::string& path) {
  namespace fs = std::filesystem;
  std::error_code error;
  fs::path outermost;
  // Climbs to the topmost missing folder: for a/b/c where only a exists, a/b is recorded.
  for (fs::path p = fs::absolute(path, error); !p.empty() && !fs::exists(p, error);
       p = p.parent_path()) {
    outermost = p;
    if (p == p.parent_path()) break;
  }
  if (!outermost.empty()) {
    made_ = outermost.string();
    add_scratch(made_);
  }
  fs::create_directories(path, error);
  if (error) throw Failure("cannot create directory " + path + ": " + error.message());
}

OutputDirectory::~OutputDirectory() {
  if (made_.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(made_, ignored);
  drop_scratch(made_);
}

void OutputDirectory::keep() {
  if (!made_.empty()) drop_scratch(made_);
  made_.clear();
}

}  // namespace merva
