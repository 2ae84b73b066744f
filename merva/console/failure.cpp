#include "failure.h"

#include <cpl_error.h>

#include <mutex>
#include <utility>
#include <vector>

#include "console.h"

namespace merva {

namespace {

std::mutex hidden_mutex;
std::vector<std::pair<std::string, std::string>> hidden_names;  // hidden dir + "/", shown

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
  // -q silences merva's own notes, never what GDAL warns of (an option it ignores...).
  if (level == CE_Warning) say(shown_text(std::string("GDAL: ") + message));
}

}  // namespace

std::string shown_text(std::string text) {
  text = one_line(std::move(text));
  std::lock_guard<std::mutex> lock(hidden_mutex);
  for (const auto& [hidden, shown] : hidden_names) {
    for (size_t at = text.find(hidden); at != std::string::npos;
         at = text.find(hidden, at + shown.size())) {
      text.replace(at, hidden.size(), shown);
    }
  }
  return text;
}

void show_hidden_as(const std::string& hidden, const std::string& shown) {
  std::lock_guard<std::mutex> lock(hidden_mutex);
  hidden_names.emplace_back(hidden + "/", shown);
}

void forget_hidden(const std::string& hidden) {
  std::lock_guard<std::mutex> lock(hidden_mutex);
  for (auto k = hidden_names.begin(); k != hidden_names.end(); ++k) {
    if (k->first == hidden + "/") {
      hidden_names.erase(k);
      return;
    }
  }
}

void fail_if_interrupted() {
  if (ending_signal() != 0) throw Failure(interruption(ending_signal()));
}

Failure::Failure(const std::string& line) : std::runtime_error(shown_text(line)) {}

void capture_gdal_messages() { CPLSetErrorHandler(keep_gdal_message); }

void fail_with_gdal(const std::string& what) {
  std::string message = CPLGetLastErrorMsg();
  CPLErrorReset();
  if (message.empty()) throw Failure(what);
  throw Failure(what + ": " + message);
}

void close_or_fail(GDALDatasetUniquePtr& dataset, const std::string& what) {
  CPLErrorReset();
  dataset.reset();
  if (CPLGetLastErrorType() == CE_Failure || CPLGetLastErrorType() == CE_Fatal) {
    fail_with_gdal(what);
  }
}

}  // namespace merva
