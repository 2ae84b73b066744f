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

// A mistake in how merva was called that shows only once an input is open (a band it
// lacks, ...): reported as a command-line mistake is, with status 2.
class UsageFailure : public Failure {
 public:
  using Failure::Failure;
};

// From here on every message shows a file in `hidden` (a directory path) as in `shown`
// (a prefix, empty for the working directory): the hidden directory an output is written
// in is no name the user knows. forget_hidden ends it.
void show_hidden_as(const std::string& hidden, const std::string& shown);
void forget_hidden(const std::string& hidden);

// Fails with interruption(N) when signal N has asked the run to end.
void fail_if_interrupted();

// `text` in one line, with hidden names shown as the user knows them.
std::string shown_text(std::string text);

// Routes GDAL's messages through merva: failures are kept (GDAL records the last one per
// thread) for fail_with_gdal to report, warnings are shown even under -q, debug output is
// dropped. Call once, before the first GDAL call.
void capture_gdal_messages();

// Throws a Failure whose text is `what`, followed by GDAL's last error message when there
// is one ("what: message").
[[noreturn]] void fail_with_gdal(const std::string& what);

// Closes a dataset that was written, failing with `what` and GDAL's message when the
// last writes, which GDAL makes on closing, fail.
void close_or_fail(GDALDatasetUniquePtr& dataset, const std::string& what);

}  // namespace merva
