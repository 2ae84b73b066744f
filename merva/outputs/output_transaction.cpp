#include "output_transaction.h"

#include <cpl_string.h>
#include <dirent.h>
#include <fcntl.h>
#include <gdal_priv.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "console.h"
#include "failure.h"
#include "output_place.h"

namespace merva {

namespace fs = std::filesystem;

namespace {

constexpr const char* kStream = "/vsistdout/";
// Every private folder's name begins so, followed by the pid of the run that made it.
constexpr const char* kScratchPrefix = ".merva-";

// The message of errno, never "Success".
std::string reason(int error) {
  return error == 0 ? std::string("unknown error") : std::string(std::strerror(error));
}

// The directory part of `path` with its slash ("" for none) and the name after it.
std::pair<std::string, std::string> split_path(const std::string& path) {
  const size_t slash = path.rfind('/');
  const size_t base = slash == std::string::npos ? 0 : slash + 1;
  return {path.substr(0, base), path.substr(base)};
}

std::string folder_or_dot(const std::string& folder) { return folder.empty() ? "." : folder; }

// Fails unless `path` is nothing yet or a regular file other than each of `inputs`: a
// link is never followed (another user's link would lead the output anywhere), a FIFO
// or device never replaced, and an input never destroyed while it is read (ogr2ogr and
// gdal_translate refuse that too). `streams`: the output could be /vsistdout/ instead.
void check_replaceable(const std::string& path, const std::vector<std::string>& inputs,
                       bool streams) {
  struct stat output;
  if (lstat(path.c_str(), &output) != 0) return;
  if (!S_ISREG(output.st_mode)) {
    throw UsageFailure(path + ": exists and is not a regular file; merva replaces only files" +
                       (streams ? " (write to /vsistdout/ to stream)" : ""));
  }
  for (const std::string& input : inputs) {
    struct stat s;
    if (stat(input.c_str(), &s) == 0 && s.st_dev == output.st_dev && s.st_ino == output.st_ino) {
      throw UsageFailure(path + ": is also an input (" + input +
                         "); write the output to another file");
    }
  }
}

// Whether the entry `name` of the open directory `folder` is the private folder of a
// run that is over: named by kScratchPrefix and a pid that no process has, owned by this
// user, a real directory (no link), and no run holds its lock.
bool abandoned_scratch(int folder, const std::string& name) {
  const size_t prefix = std::strlen(kScratchPrefix);
  if (name.compare(0, prefix, kScratchPrefix) != 0) return false;
  char* end = nullptr;
  const long pid = std::strtol(name.c_str() + prefix, &end, 10);
  if (end == name.c_str() + prefix || *end != '-' || pid <= 0) return false;
  if (kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) return false;
  struct stat s;
  if (fstatat(folder, name.c_str(), &s, AT_SYMLINK_NOFOLLOW) != 0) return false;
  if (!S_ISDIR(s.st_mode) || s.st_uid != geteuid()) return false;
  const int fd = openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  const bool free = flock(fd, LOCK_EX | LOCK_NB) == 0;
  close(fd);
  return free;
}

// Removes from `folder` the private folders runs killed outright (SIGKILL) left there.
void remove_abandoned_scratch(const std::string& folder) {
  DIR* dir = opendir(folder_or_dot(folder).c_str());
  if (dir == nullptr) return;
  std::vector<std::string> abandoned;
  while (const dirent* entry = readdir(dir)) {
    if (abandoned_scratch(dirfd(dir), entry->d_name)) abandoned.emplace_back(entry->d_name);
  }
  closedir(dir);
  for (const std::string& name : abandoned) {
    std::error_code ignored;
    fs::remove_all(folder + name, ignored);
  }
}

// Makes `directory` and its missing parents; gives those made, innermost first.
std::vector<std::string> make_directories(const std::string& directory) {
  std::vector<std::string> missing;
  std::error_code error;
  for (fs::path p = fs::path(directory).lexically_normal(); !p.empty() && !fs::exists(p, error);
       p = p.parent_path()) {
    missing.push_back(p.string());
    if (p == p.parent_path()) break;
  }
  std::vector<std::string> made;
  // A signal's forced end either comes before a directory exists or knows of it.
  const auto hold = hold_ending();
  for (auto k = missing.rbegin(); k != missing.rend(); ++k) {
    if (mkdir(k->c_str(), 0777) == 0) {
      made.insert(made.begin(), *k);
      add_made_directory(*k);
    } else if (errno != EEXIST) {
      const int e = errno;
      for (const std::string& d : made) {
        rmdir(d.c_str());
        drop_made_directory(d);
      }
      throw Failure("cannot create directory " + directory + ": " + reason(e));
    }
  }
  if (!fs::is_directory(directory, error)) {
    throw UsageFailure(directory + ": exists and is not a directory");
  }
  return made;
}

// Holds an exclusive lock on a directory for as long as it lives (none when the
// directory cannot be opened: the lock only keeps two merva runs apart).
class DirectoryLock {
 public:
  explicit DirectoryLock(const std::string& directory)
      : fd_(open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (fd_ >= 0) {
      while (flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
      }
    }
  }
  ~DirectoryLock() {
    if (fd_ >= 0) close(fd_);
  }
  DirectoryLock(const DirectoryLock&) = delete;
  DirectoryLock& operator=(const DirectoryLock&) = delete;

 private:
  int fd_;
};

}  // namespace

OutputTransaction::OutputTransaction(const std::string& path,
                                     const std::vector<std::string>& inputs)
    : path_(path) {
  if (path == kStream || path.rfind(kStream, 0) == 0) return;
  if (path.rfind("/vsi", 0) == 0) {
    throw UsageFailure(path + ": merva writes files, or streams to /vsistdout/; GDAL's other "
                       "virtual file systems are not written to");
  }
  check_replaceable(path, inputs, true);
  std::tie(folder_, main_) = split_path(path);
  if (main_.empty() || main_ == "." || main_ == ".." || !fs::is_directory(folder_or_dot(folder_))) {
    throw UsageFailure(path + ": names no file in an existing directory");
  }
  open_scratch();
}

OutputTransaction::OutputTransaction(const FilesInDirectory& files,
                                     const std::vector<std::string>& inputs)
    : path_(files.directory), folder_(files.directory + "/"), names_(files.names) {
  for (const std::string& name : names_) check_replaceable(folder_ + name, inputs, false);
  made_ = make_directories(files.directory);
  try {
    open_scratch();
  } catch (...) {
    for (const std::string& d : made_) {
      rmdir(d.c_str());
      drop_made_directory(d);
    }
    throw;
  }
}

// Makes the private folder, locked for as long as this run uses it, and tells the
// watcher and the message rewriter about it, once.
void OutputTransaction::open_scratch() {
  remove_abandoned_scratch(folder_);
  std::string pattern = folder_ + kScratchPrefix + std::to_string(getpid()) + "-XXXXXX";
  // A signal's forced end either comes before the folder exists or knows of it.
  const auto hold = hold_ending();
  if (mkdtemp(pattern.data()) == nullptr) {
    const int error = errno;
    throw Failure("cannot write " + path_ + ": " + reason(error));
  }
  scratch_ = pattern;
  add_scratch(scratch_);
  show_hidden_as(scratch_, folder_);
  scratch_lock_ = open(scratch_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (scratch_lock_ >= 0) flock(scratch_lock_, LOCK_EX | LOCK_NB);
}

OutputTransaction::~OutputTransaction() {
  if (scratch_.empty()) return;
  std::error_code ignored;
  fs::remove_all(scratch_, ignored);
  if (scratch_lock_ >= 0) close(scratch_lock_);
  forget_hidden(scratch_);
  drop_scratch(scratch_);
  for (const std::string& d : made_) {
    if (!committed_) rmdir(d.c_str());
    drop_made_directory(d);
  }
}

std::string OutputTransaction::written() const {
  return scratch_.empty() ? path_ : scratch_ + "/" + main_;
}

std::string OutputTransaction::file(const std::string& name) const { return scratch_ + "/" + name; }

std::string OutputTransaction::scratch(const std::string& name) {
  scratch_names_.insert(name);
  return (scratch_.empty() ? std::string(".") : scratch_) + "/" + name;
}

// The output files in the private folder, checked to be what commit() may move: those
// expected, or whatever the driver wrote, each to a place that is free or a regular file.
std::vector<std::string> OutputTransaction::written_names() const {
  std::vector<std::string> names;
  std::error_code error;
  for (const fs::directory_entry& entry : fs::directory_iterator(scratch_, error)) {
    const std::string name = entry.path().filename().string();
    if (scratch_names_.count(name) == 0) names.push_back(name);
  }
  if (error) throw Failure("cannot write " + path_ + ": " + error.message());
  if (names.empty()) throw Failure("cannot write " + path_ + ": the driver wrote no file");
  for (const std::string& name : names_) {
    if (std::find(names.begin(), names.end(), name) == names.end()) {
      throw Failure("cannot write " + folder_ + name + ": it was not written");
    }
  }
  for (const std::string& name : names) {
    struct stat s;
    if (lstat((folder_ + name).c_str(), &s) == 0 && !S_ISREG(s.st_mode)) {
      throw Failure("cannot write " + folder_ + name + ": exists and is not a regular file");
    }
  }
  return names;
}

// The files of the older dataset that are its own and not replaced by name: the side
// files GDAL adds beside any dataset (overviews, .aux.xml, mask), a Shapefile's members,
// and those GDAL lists for it that lie beside it, are named after it and are no dataset
// of their own (a VRT lists its sources, which other datasets may be).
std::vector<std::string> OutputTransaction::old_side_files() const {
  const std::string old = folder_ + main_;
  struct stat s;
  if (main_.empty() || lstat(old.c_str(), &s) != 0 || !S_ISREG(s.st_mode)) return {};
  std::vector<std::string> sides{old};
  for (const char* side : {".ovr", ".aux.xml", ".msk"}) sides.push_back(old + side);
  if (EQUAL(CPLGetExtension(main_.c_str()), "shp")) {
    for (const char* side : {"qix", "cpg", "sbn", "sbx", "shx", "dbf", "prj"}) {
      sides.push_back(CPLResetExtension(old.c_str(), side));
    }
  }
  const std::string stem = std::string(CPLGetBasename(main_.c_str())) + ".";
  CPLPushErrorHandler(CPLQuietErrorHandler);
  GDALDatasetUniquePtr dataset(GDALDataset::Open(old.c_str(), GDAL_OF_RASTER | GDAL_OF_VECTOR));
  for (const std::string& listed : dataset ? dataset_files(*dataset) : std::vector<std::string>{}) {
    const auto [prefix, name] = split_path(listed);
    if (prefix != folder_ || name == main_ || name.rfind(stem, 0) != 0) continue;
    GDALDatasetUniquePtr own(GDALDataset::Open(listed.c_str(), GDAL_OF_RASTER | GDAL_OF_VECTOR));
    if (!own) sides.push_back(listed);
  }
  dataset.reset();
  CPLPopErrorHandler();
  CPLErrorReset();
  std::vector<std::string> files;
  for (const std::string& side : sides) {
    if (lstat(side.c_str(), &s) == 0 && S_ISREG(s.st_mode)) files.push_back(side);
  }
  return files;
}

void OutputTransaction::commit() {
  if (scratch_.empty()) return;
  const std::vector<std::string> names = written_names();
  const DirectoryLock lock(folder_or_dot(folder_));
  const std::vector<std::string> old = old_side_files();
  const auto hold = hold_ending();
  // An interrupted run gives no output, however far it got; once the first file has
  // moved, it completes.
  if (!begin_commit()) throw Failure(interruption(ending_signal()));
  for (const std::string& name : names) {
    if (std::rename((scratch_ + "/" + name).c_str(), (folder_ + name).c_str()) != 0) {
      const int e = errno;
      throw Failure("cannot write " + folder_ + name + ": " + reason(e));
    }
  }
  committed_ = true;
  for (const std::string& file : old) {
    if (std::find(names.begin(), names.end(), split_path(file).second) == names.end()) {
      std::remove(file.c_str());
    }
  }
}

}  // namespace merva
