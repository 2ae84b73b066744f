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
  const char* name;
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

const std::vector<DoorCase>& cases() {
  static const std::vector<DoorCase> table = [] {
    std::vector<DoorCase> t;
    DoorCase c;
    c = DoorCase{};
    c.name = "no-data value";
    c.nodata = -9999;
    c.cells = {{2, 3, -9999, true}};
    t.push_back(c);
    c = DoorCase{};
    c.name = "mask band hides a plausible value";
    c.mask = DoorCase::kMaskBand;
    c.cells = {{3, 2, 50, true}};
    t.push_back(c);
    c = DoorCase{};
    c.name = "alpha band";
    c.type = GDT_Byte;  // GDAL takes an alpha band for the mask only when it is of bytes
    c.mask = DoorCase::kAlpha;
    c.cells = {{2, 4, 60, true}};
    t.push_back(c);
    c = DoorCase{};
    c.name = "NaN under another no-data value";
    c.nodata = -9999;
    c.cells = {{1, 1, kNaN, true}, {4, 5, -9999, true}};
    t.push_back(c);
    c = DoorCase{};
    c.name = "infinities";
    c.cells = {{2, 2, kInf, true}, {3, 5, -kInf, true}};
    t.push_back(c);
    c = DoorCase{};
    c.name = "decimetres with scale and offset";
    c.type = GDT_Int16;
    c.scale = 0.1;
    c.offset = 100;
    c.nodata = -32768;
    c.cells = {{1, 3, 517, false}, {2, 2, -32768, true}, {3, 3, 893, false}};
    t.push_back(c);
    c = DoorCase{};
    c.name = "float64 no-data that single precision cannot hold";
    c.type = GDT_Float64;
    c.nodata = -1e300;
    // Single precision holds it as -inf: compared there, the cell would not be a void.
    c.cells = {{2, 3, -1e300, true}};
    t.push_back(c);
    c = DoorCase{};
    c.name = "south-up with a void";
    c.transform = {500000, 10, 0, 4000000, 0, 10};
    c.nodata = -9999;
    c.cells = {{1, 4, -9999, true}};
    t.push_back(c);
    c = DoorCase{};
    c.name = "east to west with a void";
    c.transform = {500070, -10, 0, 4000060, 0, -10};
    c.nodata = -9999;
    c.cells = {{4, 1, -9999, true}};
    t.push_back(c);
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
