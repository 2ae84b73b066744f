// Running the real relumin program in a directory of its own.
#pragma once

#include <sys/types.h>

#include <string>

namespace merva {

// Where relumin is: `option` when given, else $MERVA_RELUMIN, else next to merva's own
// executable (an installed pair), else ../relumin/relumin beside merva's folder (the
// build tree), else the first relumin on PATH. Fails when none exists.
std::string find_relumin(const std::string& option);

// A relumin run started in `directory`, with its standard output and standard error
// going to files there.
class ReluminRun {
 public:
  ReluminRun(const std::string& relumin, const std::string& directory);
  pid_t pid() const { return pid_; }
  // Waits for the end of the run; fails with relumin's message when it did not end with
  // status 0.
  void wait();

 private:
  std::string directory_;
  pid_t pid_ = -1;
};

}  // namespace merva
