/*
 * Turns colour-file text into a sorted table of elevations and colours, then colours raster cells
 * from it. read_color_table splits each line into fields, has read_entry make an entry of them and
 * sorts the result; the search in ColorTable::color relies on that order and on at least one
 * entry. ColorReliefAlgorithm holds such a table and looks up one elevation per cell. A row's
 * lookups share a hint, the index of the last entry found, which saves the search but never
 * changes the colour.
 */
#include "terrain/color_relief.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace terrain {

namespace {

// gdaldem's colour names, each channel 255 times its share, cut towards 0.
struct NamedColor {
  const char* name;
  uint8_t r, g, b;
};
constexpr NamedColor kNamedColors[] = {
    {"white", 255, 255, 255}, {"black", 0, 0, 0},       {"red", 255, 0, 0},
    {"green", 0, 255, 0},     {"blue", 0, 0, 255},      {"yellow", 255, 255, 0},
    {"magenta", 255, 0, 255}, {"cyan", 0, 255, 255},    {"aqua", 0, 191, 191},
    {"grey", 191, 191, 191},  {"gray", 191, 191, 191},  {"orange", 255, 127, 0},
    {"brown", 191, 127, 63},  {"purple", 127, 0, 255},  {"violet", 127, 0, 255},
    {"indigo", 0, 127, 255},
};

// Only `a` is lowered, so `b` has to be in lower case already: "NV" matches "nv", but a capital in
// `b` could never match.
bool same_name(const std::string& a, const char* b) {
  if (a.size() != std::strlen(b)) return false;
  for (size_t k = 0; k < a.size(); ++k) {
    if (std::tolower(static_cast<unsigned char>(a[k])) != b[k]) return false;
  }
  return true;
}

// The fields of a line, split at spaces, tabs, commas and colons.
std::vector<std::string> fields_of(const std::string& line) {
  std::vector<std::string> fields;
  std::string field;
  // The added space ends the last field, which would otherwise never be pushed. Runs of separators
  // give no empty fields, so every field has a first character.
  for (char ch : line + " ") {
    if (ch == ' ' || ch == '\t' || ch == ',' || ch == ':' || ch == '\r') {
      if (!field.empty()) fields.push_back(field);
      field.clear();
    } else {
      field += ch;
    }
  }
  return fields;
}

// A channel as gdaldem reads it: the leading whole number, 0 without one.
uint8_t channel(const std::string& text) {
  // Out-of-range numbers are clamped before the narrowing, which would otherwise wrap: "300" gives
  // 255 and "-5" gives 0.
  return static_cast<uint8_t>(std::clamp(std::atoi(text.c_str()), 0, 255));
}

// Between two channels at `ratio` of the way, as gdaldem rounds it: up from 0.55 of a
// step, so that a half step (127.5) is cut towards 0.
uint8_t between(uint8_t a, uint8_t b, double ratio) {
  return static_cast<uint8_t>(std::clamp(static_cast<int>(0.45 + a + ratio * (b - a)), 0, 255));
}

// One entry from its fields (at least two), or an error.
std::string read_entry(const std::vector<std::string>& f, std::optional<double> nodata,
                       const ElevationRange& range, std::optional<std::pair<double, double>>& seen,
                       ColorEntry& e, bool& skip, std::vector<std::string>& warnings) {
  const std::string& v = f[0];
  if (same_name(v, "nv")) {
    if (!nodata) {
      warnings.push_back("the raster has no no-data value: its 'nv' entry is ignored");
      // Returns before the colour is read, so an unknown colour name on a skipped line is no
      // error.
      skip = true;
      return "";
    }
    e.value = *nodata;
  } else if (v.size() > 1 && v.back() == '%') {
    const double share = std::atof(v.c_str()) / 100.0;
    // Written as a negated range test so that a NaN share, which fails both comparisons, is
    // refused too.
    if (!(share >= 0.0 && share <= 1.0)) return "'" + v + "' is not a share from 0 to 100 %";
    // `seen` belongs to the caller and lasts for the whole file, so the range is asked for once
    // however many shares follow. With a range of 200 to 1200, 25% becomes 450.
    if (!seen) seen = range();
    e.value = seen->first + share * (seen->second - seen->first);
  } else {
    e.value = std::atof(v.c_str());
  }
  // Four fields or more are read as numbers; with two or three the second must be a name. So "100
  // 255 0" fails with unknown colour '255'.
  if (f.size() >= 4) {
    for (int k = 0; k < 3; ++k) e.rgba[k] = channel(f[1 + k]);
    e.rgba[3] = f.size() >= 5 ? channel(f[4]) : 255;
    return "";
  }
  for (const NamedColor& c : kNamedColors) {
    if (same_name(f[1], c.name)) {
      e.rgba[0] = c.r, e.rgba[1] = c.g, e.rgba[2] = c.b;
      e.rgba[3] = f.size() >= 3 ? channel(f[2]) : 255;
      return "";
    }
  }
  return "unknown colour '" + f[1] + "'";
}

}  // namespace

ColorTableResult read_color_table(const std::string& text, std::optional<double> nodata,
                                  const ElevationRange& range) {
  ColorTableResult result;
  std::optional<std::pair<double, double>> seen;
  std::istringstream lines(text);
  std::string line;
  // Ignored lines are counted too, so that the number in an error is the line's place in the file.
  for (int number = 1; std::getline(lines, line); ++number) {
    const std::vector<std::string> f = fields_of(line);
    // The size test comes first because a blank line has no f[0] to look at.
    if (f.size() < 2 || f[0][0] == '#' || f[0][0] == '/') continue;
    ColorEntry e;
    bool skip = false;
    const std::string error = read_entry(f, nodata, range, seen, e, skip, result.warnings);
    if (!error.empty()) {
      result.error = "line " + std::to_string(number) + ": " + error;
      return result;
    }
    if (!skip) result.table.entries.push_back(e);
  }
  if (result.table.entries.empty()) {
    result.error = "no entry of an elevation and a colour";
    return result;
  }
  // NaN needs its own rule: with a plain < it would seem equal to every number, which is not a
  // valid order for sorting. Stability matters where an elevation is listed twice: for 0, 10, 10,
  // 20 the value 10 takes the first 10's colour, and values just above it blend from the second,
  // giving a sharp step.
  std::stable_sort(result.table.entries.begin(), result.table.entries.end(),
                   [](const ColorEntry& a, const ColorEntry& b) {
                     return a.value < b.value || (std::isnan(a.value) && !std::isnan(b.value));
                   });
  return result;
}

void ColorTable::color(double value, ColorSelection mode, uint8_t out[4]) const {
  size_t hint = 0;
  color(value, mode, out, hint);
}

void ColorTable::color(double value, ColorSelection mode, uint8_t out[4], size_t& hint) const {
  const auto put = [&](size_t k) { std::memcpy(out, entries[k].rgba, 4); };
  const auto none = [&] { std::memset(out, 0, 4); };
  // Neighbouring cells mostly lie between the same two entries: then the first entry not
  // below the value is the one found last, and the search is skipped.
  if (hint > 0 && hint < entries.size() && entries[hint - 1].value < value &&
      value <= entries[hint].value && !std::isnan(entries[hint - 1].value)) {
    return between_entries(value, mode, hint, out);
  }
  size_t lower = 0;
  // A NaN entry (a no-data value that is not a number) colours NaN alone.
  if (std::isnan(entries[0].value)) {
    if (std::isnan(value)) return put(0);
    lower = 1;
  }
  if (lower >= entries.size()) return none();
  // The first entry not below the value (one past the last when all are), found as
  // gdaldem finds it, so that a NaN value lands where gdaldem's does.
  size_t upper = entries.size() - 1, i = 0;
  // Halves the span until two candidates are left. With entries 0, 100, 200, 300 and value 150,
  // the span 0..3 becomes 1..3, then 1..2, and i is 2. A NaN fails each comparison and ends one
  // past the last entry.
  while (true) {
    const size_t mid = (lower + upper) / 2;
    if (upper - lower <= 1) {
      i = value <= entries[lower].value ? lower : value <= entries[upper].value ? upper : upper + 1;
      break;
    }
    if (entries[mid].value >= value) upper = mid;
    else lower = mid;
  }
  // Worked out afresh because the search has moved `lower`.
  const size_t first = std::isnan(entries[0].value) ? 1 : 0;
  // At or beyond an end there is no pair to blend, so the end entry serves alone. A NaN value
  // without a NaN entry thus takes the last colour, or none in kExact. The hint stays as it was.
  if (i == first || i == entries.size()) {
    const size_t k = i == first ? first : i - 1;
    return mode == ColorSelection::kExact && entries[k].value != value ? none() : put(k);
  }
  hint = i;
  between_entries(value, mode, i, out);
}

void ColorTable::between_entries(double value, ColorSelection mode, size_t i, uint8_t out[4]) const {
  const auto put = [&](size_t k) { std::memcpy(out, entries[k].rgba, 4); };
  const ColorEntry& a = entries[i - 1];
  const ColorEntry& b = entries[i];
  if (mode == ColorSelection::kExact) {
    if (b.value == value) return put(i);
    return static_cast<void>(std::memset(out, 0, 4));
  }
  if (a.value == value) return put(i - 1);
  if (mode == ColorSelection::kNearest) return put(value - a.value < b.value - value ? i - 1 : i);
  // Reached when the table holds several NaN entries: the search skips just the first, so another
  // can be the lower neighbour, and no ratio can be formed from it.
  if (std::isnan(a.value)) return put(i);
  // The divisor is above 0, since the caller ensures a.value < value <= b.value. Value 25 between
  // 0 and 100 gives 0.25, so channels 0 and 200 give 50. Alpha is blended likewise.
  const double ratio = (value - a.value) / (b.value - a.value);
  for (int k = 0; k < 4; ++k) out[k] = between(a.rgba[k], b.rgba[k], ratio);
}

std::optional<std::string> builtin_ramp(const std::string& name) {
  // Shares of the raster's range, so that each ramp spans any raster.
  if (name == "terrain") {
    return "0% 48 112 64\n20% 120 168 80\n45% 222 210 140\n70% 170 120 70\n88% 140 120 110\n"
           "100% 250 250 250\n";
  }
  if (name == "arid") {
    return "0% 200 170 110\n40% 220 190 130\n70% 180 120 80\n100% 110 80 60\n";
  }
  if (name == "ocean") return "0% 8 30 90\n50% 40 110 180\n100% 200 235 250\n";
  if (name == "grey") return "0% 40 40 40\n100% 250 250 250\n";
  return std::nullopt;
}

// Kept by hand: a ramp added to builtin_ramp has to be named here as well.
std::string builtin_ramp_names() { return "terrain, arid, ocean, grey"; }

// The table is kept by reference, so it must outlive the algorithm.
ColorReliefAlgorithm::ColorReliefAlgorithm(const ColorTable& table, ColorSelection mode,
                                           bool alpha, double void_value)
    : table_(table), mode_(mode), alpha_(alpha), void_value_(void_value) {}

void ColorReliefAlgorithm::put(double value, uint8_t* out, size_t& hint) const {
  uint8_t rgba[4];
  table_.color(value, mode_, rgba, hint);
  out[0] = rgba[0], out[1] = rgba[1], out[2] = rgba[2];
  // Without alpha a cell has three bytes, and a fourth would land in the next cell or past the
  // row's end.
  if (alpha_) out[3] = rgba[3];
}

void ColorReliefAlgorithm::no_value(uint8_t* out) const {
  size_t hint = 0;
  put(void_value_, out, hint);
}

size_t ColorReliefAlgorithm::row(const RasterRow& row, size_t width, RowSpacing,
                                 uint8_t* out) const {
  const size_t bytes = cell_bytes();
  // The hint is local to the call, so rows share no changing state and can be coloured in any
  // order.
  size_t hint = 0;
  for (size_t c = 0; c < width; ++c) {
    // A null mask means that every cell of the row holds data.
    const bool data = row.valid_here == nullptr || row.valid_here[c] != 0;
    put(data ? static_cast<double>(row.here[c]) : void_value_, out + c * bytes, hint);
  }
  return 0;
}

size_t ColorReliefAlgorithm::cell(const float window[9], RowSpacing, uint8_t* out) const {
  size_t hint = 0;
  // Index 4 is the centre of the 3 x 3 window.
  put(window[4], out, hint);
  return 0;
}

}  // namespace terrain
