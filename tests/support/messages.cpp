/*
 * Builds the expected diagnostics as strings, from single catalogue texts up to whole failure
 * reports, and brings real output into the same form. The line builders add prefix and line end,
 * and failure_text appends a table frame with one "<rows>" line. normalize_traceback puts that
 * same line in place of real rows, so a test can compare the two for equality.
 */
#include "support/messages.h"

#include <map>
#include <regex>

namespace testing_support {

std::string catalogue_text(int number) {
  static const std::map<int, std::string> kCatalogue = {
      {9, "permission to access file denied"},
      {24, "end-of-file during read"},
      {28, "CLOSE error"},
      {29, "file not found"},
      {30, "open failure"},
      {38, "error during write"},
      {39, "error during read"},
      {42, "no such device"},
      {43, "file name error"},
      {47, "write to READONLY file"},
      {59, "list-directed I/O syntax error"},
      {64, "input conversion error"},
      {161, "Program Exception - array bounds exceeded"},
      {200, "program aborting due to"},
  };
  return kCatalogue.at(number);
}

std::string severe_line(int number, const std::string& text) {
  return "forrtl: severe (" + std::to_string(number) + "): " + text + "\r\r\n";
}

std::string system_error_line(const std::string& text) { return "forrtl: " + text + "\r\r\n"; }

std::string unit_line(int number, int unit, const std::string& file) {
  // unit_line(29, 9, "SHADE.para") gives "forrtl: severe (29): file not found, unit 9, file
  // SHADE.para" and the line end.
  return severe_line(number,
                     catalogue_text(number) + ", unit " + std::to_string(unit) + ", file " + file);
}

std::string out_of_bounds_line() { return severe_line(161, catalogue_text(161)); }

std::string math_domain_lines(const std::string& function) {
  return "\r\r\nrun-time error M6201: MATH\r\r\n- " + function + ": DOMAIN error\r\r\n";
}

std::string console_event_line(const std::string& event) {
  return "forrtl: error (200): " + catalogue_text(200) + " " + event + " event\r\r\n";
}

std::string failure_text(const std::string& message_lines) {
  return message_lines +
         "Image              PC        Routine            Line        Source             \r\n"
         "<rows>\r\n"
         "\r\n"
         "Incrementally linked image--PC correlation disabled.\r\n";
}

std::string normalize_traceback(const std::string& err) {
  static const std::string kHeader =
      "Image              PC        Routine            Line        Source             \r\n";
  // Here {15} repeats the space before it, not the word: "Unknown" is padded to 22 columns.
  static const std::regex kRow("[^\r\n]{17}  [0-9A-F]{8}  Unknown {15}Unknown  Unknown\r\n");
  std::string result;
  size_t at = 0;
  for (;;) {
    size_t header = err.find(kHeader, at);
    if (header == std::string::npos) break;
    size_t rows_begin = header + kHeader.size();
    size_t p = rows_begin;
    int rows = 0;
    for (;;) {
      size_t eol = err.find("\r\n", p);
      if (eol == std::string::npos) break;
      std::string line = err.substr(p, eol + 2 - p);
      if (!std::regex_match(line, kRow)) break;
      p = eol + 2;
      ++rows;
    }
    result += err.substr(at, rows_begin - at);
    // With no rows or more than 20, copying resumes right after the header, so the rows themselves
    // stay in the result and the comparison fails.
    if (rows >= 1 && rows <= 20) {
      result += "<rows>\r\n";
      at = p;
    } else {
      at = rows_begin;
    }
  }
  result += err.substr(at);
  return result;
}

// Only the parentheses need escaping here, as the catalogue texts hold no regex metacharacters;
// file_pattern goes in as it is, so a literal path must pass through regex_escaped first.
std::string unit_line_pattern(int number, int unit, const std::string& file_pattern) {
  return "^forrtl: severe \\(" + std::to_string(number) + "\\): " + catalogue_text(number) +
         ", unit " + std::to_string(unit) + ", file " + file_pattern + "\r";
}

}  // namespace testing_support
