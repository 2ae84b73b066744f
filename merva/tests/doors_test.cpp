// One meaning of a raster through every door: the same rasters, each encoding its voids
// and units another way, give the same voids and the same grey levels or z through merva
// shade, merva drape, merva import (with relumin), and merva segments, segdrape and
// merva export. What each raster means is stated once per row of the table.
#include <gdal_priv.h>
#include <gtest/gtest.h>
#include <ogrsf_frmts.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <cstdint>
#include <fstream>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "grid_geometry.h"
#include "support.h"
#include "terrain/geometry.h"
#include "terrain/legacy_files.h"
#include "terrain/shade_block.h"

namespace merva_test {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr int kWidth = 7, kHeight = 6;

// A raster as GDAL stores it, and what it means: the elevation of every cell in the
// band's units and which cells are voids.
struct DoorCase {
  std::string name;
  GDALDataType type = GDT_Float32;
  std::array<double, 6> transform{500000, 10, 0, 4000060, 0, -10};
  std::optional<double> nodata;
  double scale = 1.0, offset = 0.0;
  enum { kNoMask, kMaskBand, kAlpha } mask = kNoMask;
  // Cells (row, column) given a stored value, and whether each is a void.
  struct Cell {
    int row, column;
    double stored;
    bool is_void;
  };
  std::vector<Cell> cells;
};

// The stored value of a cell not named by a case: terrain that rises unevenly.
double terrain_value(int row, int column) { return 40 + 3 * row * row + 5 * column - row * column; }

struct Meaning {
  std::vector<double> elevations;  // row by row, in the band's units
  std::vector<uint8_t> voids;
};

std::vector<double> stored_values(const DoorCase& c) {
  std::vector<double> v(kWidth * kHeight);
  for (int r = 0; r < kHeight; ++r)
    for (int k = 0; k < kWidth; ++k) v[r * kWidth + k] = terrain_value(r, k);
  for (const auto& cell : c.cells) v[cell.row * kWidth + cell.column] = cell.stored;
  // As the raster stores them.
  if (c.type == GDT_Float32) {
    for (double& x : v) x = static_cast<float>(x);
  }
  return v;
}

Meaning meaning_of(const DoorCase& c) {
  Meaning m{stored_values(c), std::vector<uint8_t>(kWidth * kHeight, 0)};
  for (double& e : m.elevations) e = e * c.scale + c.offset;
  for (const auto& cell : c.cells) m.voids[cell.row * kWidth + cell.column] = cell.is_void;
  return m;
}

void write_case(const std::string& path, const DoorCase& c) {
  GDALAllRegister();
  GDALDriver* driver = GetGDALDriverManager()->GetDriverByName("GTiff");
  const char* alpha[] = {"ALPHA=YES", nullptr};
  const int bands = c.mask == DoorCase::kAlpha ? 2 : 1;
  GDALDatasetUniquePtr ds(driver->Create(path.c_str(), kWidth, kHeight, bands, c.type,
                                         c.mask == DoorCase::kAlpha ? const_cast<char**>(alpha)
                                                                    : nullptr));
  ASSERT_TRUE(ds);
  auto t = c.transform;
  ds->SetGeoTransform(t.data());
  GDALRasterBand* band = ds->GetRasterBand(1);
  if (c.nodata) band->SetNoDataValue(*c.nodata);
  if (c.scale != 1.0) band->SetScale(c.scale);
  if (c.offset != 0.0) band->SetOffset(c.offset);
  std::vector<double> values = stored_values(c);
  ASSERT_EQ(band->RasterIO(GF_Write, 0, 0, kWidth, kHeight, values.data(), kWidth, kHeight,
                           GDT_Float64, 0, 0),
            CE_None);
  if (c.mask == DoorCase::kNoMask) return;
  std::vector<uint8_t> valid(kWidth * kHeight, 255);
  for (const auto& cell : c.cells) {
    if (cell.is_void) valid[cell.row * kWidth + cell.column] = 0;
  }
  GDALRasterBand* mask = nullptr;
  if (c.mask == DoorCase::kAlpha) {
    mask = ds->GetRasterBand(2);
  } else {
    ASSERT_EQ(ds->CreateMaskBand(GMF_PER_DATASET), CE_None);
    mask = band->GetMaskBand();
  }
  ASSERT_EQ(mask->RasterIO(GF_Write, 0, 0, kWidth, kHeight, valid.data(), kWidth, kHeight,
                           GDT_Byte, 0, 0),
            CE_None);
}

// The fields of a line of the table, split at '|' and trimmed.
std::vector<std::string> fields_of(const std::string& line, char separator) {
  std::vector<std::string> fields;
  std::stringstream in(line);
  for (std::string f; std::getline(in, f, separator);) {
    const size_t first = f.find_first_not_of(' '), last = f.find_last_not_of(' ');
    fields.push_back(first == std::string::npos ? "" : f.substr(first, last - first + 1));
  }
  return fields;
}

std::array<double, 6> transform_named(const std::string& name) {
  if (name == "south-up") return {500000, 10, 0, 4000000, 0, 10};
  if (name == "east-to-west") return {500070, -10, 0, 4000060, 0, -10};
  EXPECT_EQ(name, "north-up");
  return {500000, 10, 0, 4000060, 0, -10};
}

// One line of tests/doors_cases.txt (its header describes the fields).
DoorCase case_of(const std::string& line) {
  const std::vector<std::string> f = fields_of(line, '|');
  EXPECT_GE(f.size(), 8u) << line;
  DoorCase c;
  if (f.size() < 8) return c;
  c.name = f[0];
  c.type = GDALGetDataTypeByName(f[1].c_str());
  if (f[2] != "-") c.nodata = std::stod(f[2]);
  c.scale = std::stod(f[3]);
  c.offset = std::stod(f[4]);
  c.mask = f[5] == "band" ? DoorCase::kMaskBand : f[5] == "alpha" ? DoorCase::kAlpha : DoorCase::kNoMask;
  c.transform = transform_named(f[6]);
  for (const std::string& cell : fields_of(f[7], ',')) {
    std::istringstream in(cell);
    DoorCase::Cell x{};
    std::string value, kind;
    in >> x.row >> x.column >> value >> kind;
    x.stored = std::strtod(value.c_str(), nullptr);  // nan, inf and -inf too
    x.is_void = kind == "void";
    c.cells.push_back(x);
  }
  return c;
}

const std::vector<DoorCase>& cases() {
  static const std::vector<DoorCase> table = [] {
    std::vector<DoorCase> t;
    std::ifstream in(DOORS_TABLE);
    EXPECT_TRUE(in) << "cannot read " << DOORS_TABLE;
    for (std::string line; std::getline(in, line);) {
      if (!line.empty() && line[0] != '#') t.push_back(case_of(line));
    }
    return t;
  }();
  return table;
}

// The grey levels the core gives a meaning, whole raster (0 on the outer ring), with the
// voids as such, or given `fill` when set.
std::vector<uint8_t> expected_relief(const DoorCase& c, const Meaning& m,
                                     std::optional<double> fill) {
  const auto s = terrain::grid_spacing(c.transform, kHeight, {}, std::nullopt).spacing;
  const float d1 = s.between_rows, d2 = s.along_row;
  std::vector<float> values(m.elevations.size());
  std::vector<uint8_t> valid(m.voids.size());
  for (size_t k = 0; k < values.size(); ++k) {
    valid[k] = !m.voids[k] || fill;
    values[k] = static_cast<float>(m.voids[k] && fill ? *fill : m.elevations[k]);
  }
  std::vector<uint8_t> out(kWidth * kHeight, 0);
  terrain::shade_block({values.data(), valid.data(), kHeight, kWidth}, d1, d2, out.data() + kWidth);
  return out;
}

// Every cell's centre in map coordinates, one line per row.
void write_centre_lines(const std::string& path, const DoorCase& c) {
  GDALDriver* driver = GetGDALDriverManager()->GetDriverByName("GPKG");
  GDALDatasetUniquePtr ds(driver->Create(path.c_str(), 0, 0, 0, GDT_Unknown, nullptr));
  ASSERT_TRUE(ds);
  OGRLayer* layer = ds->CreateLayer("rows", nullptr, wkbLineString, nullptr);
  ASSERT_NE(layer, nullptr);
  for (int r = 0; r < kHeight; ++r) {
    OGRFeature feature(layer->GetLayerDefn());
    OGRLineString line;
    for (int k = 0; k < kWidth; ++k) {
      line.addPoint(c.transform[0] + (k + 0.5) * c.transform[1],
                    c.transform[3] + (r + 0.5) * c.transform[5]);
    }
    feature.SetGeometry(&line);
    ASSERT_EQ(layer->CreateFeature(&feature), OGRERR_NONE);
  }
}

// The case's raster as dem.tif and its centre lines as lines.gpkg in `dir`, without the
// z.gpkg of an earlier case.
void write_case_with_lines(const TempDir& dir, const DoorCase& c) {
  write_case(dir.file("dem.tif"), c);
  write_centre_lines(dir.file("lines.gpkg"), c);
  std::filesystem::remove(dir.file("z.gpkg"));
}

// The z of every vertex of a layer of the lines write_centre_lines makes, row by row.
std::vector<double> vertex_z(const std::string& path) {
  GDALDatasetUniquePtr ds(GDALDataset::Open(path.c_str(), GDAL_OF_VECTOR));
  std::vector<double> z;
  if (!ds) return z;
  for (const auto& feature : *ds->GetLayer(0)) {
    const OGRLineString* line = feature->GetGeometryRef()->toLineString();
    for (int k = 0; k < line->getNumPoints(); ++k) z.push_back(line->getZ(k));
  }
  return z;
}

std::string hex(double v) {
  char text[24];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(std::bit_cast<uint64_t>(v)));
  return text;
}

// Empty when `z` is `expected` bit for bit (any NaN for a NaN), else both in hex.
std::string same(double z, double expected) {
  if (std::isnan(expected) ? std::isnan(z) : hex(z) == hex(expected)) return "";
  return hex(z) + " instead of " + hex(expected);
}

TEST(Doors, ShadeGivesTheCoresGreyLevelsOfTheRastersMeaning) {
  TempDir dir;
  for (const DoorCase& c : cases()) {
    SCOPED_TRACE(c.name);
    write_case(dir.file("dem.tif"), c);
    const RunResult r = run(kMerva, {"-q", "shade", "dem.tif", "-o", "relief.tif"}, dir.path());
    ASSERT_EQ(r.exit_status, 0) << r.err;
    const Raster relief = read_raster(dir.file("relief.tif"));
    const std::vector<uint8_t> expected = expected_relief(c, meaning_of(c), std::nullopt);
    for (size_t k = 0; k < expected.size(); ++k) {
      EXPECT_EQ(relief.values[k], expected[k]) << "row " << k / kWidth << ", column " << k % kWidth;
    }
  }
}

TEST(Doors, DrapeGivesEveryVertexItsCellsElevationOrNone) {
  TempDir dir;
  for (const DoorCase& c : cases()) {
    SCOPED_TRACE(c.name);
    write_case_with_lines(dir, c);
    const RunResult r =
        run(kMerva, {"-q", "drape", "lines.gpkg", "--dem", "dem.tif", "-o", "z.gpkg"}, dir.path());
    ASSERT_EQ(r.exit_status, 0) << r.err;
    const Meaning m = meaning_of(c);
    const std::vector<double> z = vertex_z(dir.file("z.gpkg"));
    ASSERT_EQ(z.size(), m.elevations.size());
    for (size_t k = 0; k < z.size(); ++k) {
      const double expected = m.voids[k] ? kNaN : m.elevations[k];
      EXPECT_EQ(same(z[k], expected), "") << "row " << k / kWidth << ", column " << k % kWidth;
    }
  }
}

// relumin, on the files import writes: refused while there are voids, and with --fill the
// grey levels merva shade --fill gives: import hands relumin (whose spacings are
// unsigned) a raster stored south-up or east to west north-up, and the levels of
// MERVA.sh, put back in the raster's storage order, light the same terrain.
TEST(Doors, ImportRefusesVoidsAndWithFillReluminShadesTheSameTerrain) {
  TempDir dir;
  for (const DoorCase& c : cases()) {
    SCOPED_TRACE(c.name);
    write_case(dir.file("dem.tif"), c);
    const RunResult refused = run(kMerva, {"-q", "import", "dem.tif", "-o", "no"}, dir.path());
    EXPECT_EQ(refused.exit_status, 1);
    EXPECT_NE(refused.err.find("cell(s) have no data"), std::string::npos) << refused.err;
    EXPECT_FALSE(std::filesystem::exists(dir.file("no/DEM.asc")));
    const RunResult r =
        run(kMerva, {"-q", "import", "dem.tif", "--fill", "75", "-o", "run"}, dir.path());
    ASSERT_EQ(r.exit_status, 0) << r.err;
    ASSERT_EQ(run(kRelumin, {}, dir.file("run")).exit_status, 0);
    std::vector<int64_t> levels = shade_levels(dir.file("run/MERVA.sh"));
    const std::vector<uint8_t> expected = expected_relief(c, meaning_of(c), 75.0);
    ASSERT_EQ(levels.size(), size_t((kWidth - 2) * (kHeight - 2)));
    merva::GridGeometry storage;
    storage.transform = c.transform;
    merva::reorder_north_up(levels, kWidth - 2, kHeight - 2, storage);
    for (int row = 1; row + 1 < kHeight; ++row) {
      for (int column = 1; column + 1 < kWidth; ++column) {
        const int64_t level = levels[(row - 1) * (kWidth - 2) + column - 1];
        EXPECT_EQ(level == terrain::kNotANumber ? 0 : level, expected[row * kWidth + column])
            << "row " << row << ", column " << column;
      }
    }
  }
}

// segments, segdrape and export: whatever --fill segdrape read, a vertex over a void has
// no elevation, every other one its cell's elevation rounded as segdrape reads it.
TEST(Doors, LegacyDrapeLeavesTheSameVoids) {
  TempDir dir;
  for (const DoorCase& c : cases()) {
    SCOPED_TRACE(c.name);
    write_case_with_lines(dir, c);
    RunResult r = run(kMerva, {"-q", "segments", "lines.gpkg", "--dem", "dem.tif", "--fill", "0",
                               "-o", "seg"},
                      dir.path());
    ASSERT_EQ(r.exit_status, 0) << r.err;
    ASSERT_EQ(run(kSegdrape, {}, dir.file("seg")).exit_status, 0);
    r = run(kMerva, {"-q", "export", "seg/segdrape.dat", "--dem", "dem.tif", "--lines",
                     "lines.gpkg", "-o", "z.gpkg"},
            dir.path());
    ASSERT_EQ(r.exit_status, 0) << r.err;
    const Meaning m = meaning_of(c);
    const std::vector<double> z = vertex_z(dir.file("z.gpkg"));
    ASSERT_EQ(z.size(), m.elevations.size());
    for (size_t k = 0; k < z.size(); ++k) {
      const double expected = m.voids[k] ? kNaN : std::round(m.elevations[k]);
      EXPECT_EQ(same(z[k], expected), "") << "row " << k / kWidth << ", column " << k % kWidth;
    }
  }
}

}  // namespace
}  // namespace merva_test
