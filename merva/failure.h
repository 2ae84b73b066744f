// How merva fails: every problem becomes one Failure carrying one line of text, and
// main() is the only place that prints it.
#pragma once

#include <gdal_priv.h>

#include <stdexcept>
#include <string>

namespace merva {

class Failure : public std::runtime_error {
 public:
  explicit Failure(const std::string& line);
};

// Routes GDAL's messages through merva: failures are kept (GDAL records the last one per
// thread) for fail_with_gdal to report, warnings are shown as notes, debug output is
// dropped. Call once, before the first GDAL call.
void capture_gdal_messages();

// Throws a Failure whose text is `what`, followed by GDAL's last error message when there
// is one ("what: message").
[[noreturn]] void fail_with_gdal(const std::string& what);

// Closes a dataset that was written, failing with `what` and GDAL's message when the
// last writes, which GDAL makes on closing, fail.
void close_or_fail(GDALDatasetUniquePtr& dataset, const std::string& what);

}  // namespace merva
