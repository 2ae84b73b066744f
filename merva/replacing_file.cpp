#include "replacing_file.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "console.h"
#include "failure.h"

namespace merva {

ReplacingFile::ReplacingFile(std::string path) : path_(std::move(path)) {
  const size_t slash = path_.rfind('/');
  const size_t base = slash == std::string::npos ? 0 : slash + 1;
  temp_ = path_.substr(0, base) + ".merva-" + std::to_string(getpid()) + "-" + path_.substr(base);
}

ReplacingFile::~ReplacingFile() {
  if (!committed_) std::remove(temp_.c_str());
}

void ReplacingFile::commit(const std::vector<std::string>& companions) {
  // An interrupted run gives no output, however far it got.
  if (ending_signal() != 0) {
    for (const std::string& companion : companions) std::remove(companion.c_str());
    throw Failure("interrupted by signal " + std::to_string(ending_signal()));
  }
  for (const std::string& companion : companions) {
    if (companion.compare(0, temp_.size(), temp_) != 0) continue;
    const std::string name = path_ + companion.substr(temp_.size());
    if (std::rename(companion.c_str(), name.c_str()) != 0) {
      throw Failure("cannot write " + name + ": " + std::strerror(errno));
    }
  }
  if (std::rename(temp_.c_str(), path_.c_str()) != 0) {
    throw Failure("cannot write " + path_ + ": " + std::strerror(errno));
  }
  committed_ = true;
}

}  // namespace merva
