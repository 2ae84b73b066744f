#include "failure.h"

#include <cpl_error.h>

#include "console.h"

namespace merva {

namespace {

// Multi-line texts (GDAL's and the programs' alike) are folded so that a failure always
// stays on one line.
std::string one_line(std::string text) {
  for (char& c : text) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

void CPL_STDCALL keep_gdal_message(CPLErr level, CPLErrorNum, const char* message) {
  // CPLError has already stored a failure as the thread's last error before calling us.
  if (level == CE_Warning) note(std::string("GDAL: ") + message);
}

}  // namespace

Failure::Failure(const std::string& line) : std::runtime_error(one_line(line)) {}

void capture_gdal_messages() { CPLSetErrorHandler(keep_gdal_message); }

void fail_with_gdal(const std::string& what) {
  // Copied before the reset, which clears the buffer that GDAL's pointer refers to.
  std::string message = CPLGetLastErrorMsg();
  CPLErrorReset();
  if (message.empty()) throw Failure(what);
  throw Failure(what + ": " + message);
}

void close_or_fail(GDALDatasetUniquePtr& dataset, const std::string& what) {
  // An older error on this thread would otherwise pass for a failure of the close.
  CPLErrorReset();
  dataset.reset();
  if (CPLGetLastErrorType() == CE_Failure || CPLGetLastErrorType() == CE_Fatal) {
    fail_with_gdal(what);
  }
}

}  // namespace merva
