// What merva leaves on disk: an output GDAL opens in the format its name or -of asks for,
// with every file of the dataset under its own name, or on any failure the older output
// exactly as it was and nothing new beside it.
#include <gdal_priv.h>
#include <gtest/gtest.h>
#include <ogrsf_frmts.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "support.h"

namespace merva_test {
namespace {

void write_bytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A 60 x 60 DEM of hills in UTM zone 16N, 30 m cells.
Raster hills(int size = 60) {
  Raster dem;
  dem.width = dem.height = size;
  dem.transform = {500000, 30, 0, 4000000 + 30.0 * size, 0, -30};
  dem.epsg = 32616;
  for (int r = 0; r < size; ++r) {
    for (int c = 0; c < size; ++c) {
      dem.values.push_back(100 + 20 * std::sin(r / 5.0) * std::cos(c / 7.0));
    }
  }
  return dem;
}

// Lines as CSV with WKT, in the DEM's coordinates: `lines` lines of `vertices` vertices,
// one of whose vertices lies outside the DEM unless `inside`.
std::string lines_csv(int lines, int vertices, bool inside = true) {
  std::string csv = "road_id,name,WKT\n";
  for (int l = 0; l < lines; ++l) {
    csv += std::to_string(l + 1) + ",road " + std::to_string(l) + ",\"LINESTRING (";
    for (int v = 0; v < vertices; ++v) {
      const double x = (l == 0 && v == 0 && !inside) ? 499000 : 500010 + (v * 37 + l * 11) % 1700;
      const double y = 4000010 + (v * 53 + l * 29) % 1700;
      csv += (v ? "," : "") + std::to_string(x) + " " + std::to_string(y);
    }
    csv += ")\"\n";
  }
  return csv;
}

// Writes lines.gpkg (layer "lines", FID column road_id, geometry column shape) in `dir`.
void write_lines(const TempDir& dir, int lines, int vertices, bool inside = true) {
  dir.write("lines.csv", lines_csv(lines, vertices, inside));
  GDALDatasetUniquePtr csv(GDALDataset::Open(dir.file("lines.csv").c_str(), GDAL_OF_VECTOR));
  ASSERT_TRUE(csv);
  GDALDriver* gpkg = GetGDALDriverManager()->GetDriverByName("GPKG");
  GDALDatasetUniquePtr out(gpkg->Create(dir.file("lines.gpkg").c_str(), 0, 0, 0, GDT_Unknown, nullptr));
  OGRSpatialReference crs;
  crs.importFromEPSG(32616);
  const char* options[] = {"FID=road_id", "GEOMETRY_NAME=shape", nullptr};
  OGRLayer* layer = out->CreateLayer("lines", &crs, wkbLineString, const_cast<char**>(options));
  OGRFieldDefn name("name", OFTString);
  layer->CreateField(&name);
  for (auto& f : *csv->GetLayer(0)) {
    OGRFeature feature(layer->GetLayerDefn());
    feature.SetFID(f->GetFieldAsInteger("road_id"));
    feature.SetField("name", f->GetFieldAsString("name"));
    feature.SetGeometry(f->GetGeometryRef());
    layer->CreateFeature(&feature);
  }
  // A second layer, which must survive whatever merva is asked to do.
  OGRLayer* other = out->CreateLayer("other", &crs, wkbPoint, nullptr);
  OGRFeature point(other->GetLayerDefn());
  OGRPoint p(500100, 4000100);
  point.SetGeometry(&p);
  other->CreateFeature(&point);
  std::remove(dir.file("lines.csv").c_str());
}

// The names in `path` that are hidden (start with a dot): none may be left.
std::vector<std::string> hidden_in(const std::string& path) {
  std::vector<std::string> hidden;
  for (const std::string& name : list_dir(path)) {
    if (name[0] == '.') hidden.push_back(name);
  }
  return hidden;
}

// Every raster format: exit 0 means GDAL opens the output, in the format asked for, with
// its size and coordinate system, and nothing hidden is left; every file of the dataset
// has the output's name.
TEST(Outputs, EveryRasterFormatIsWhatGdalOpens) {
  TempDir dir;
  write_geotiff(dir.file("dem.tif"), hills());
  struct Case {
    std::vector<std::string> args;
    std::string file, driver;
    std::vector<std::string> files;  // every file of the dataset, sorted
    bool crs = true;                 // the format holds the UTM coordinate system
  } cases[] = {
      {{"-o", "r.tif"}, "r.tif", "GTiff", {"r.tif"}},
      {{"-o", "r"}, "r", "GTiff", {"r"}},
      {{"-o", "r.png"}, "r.png", "PNG", {"r.png", "r.png.aux.xml"}},
      {{"-o", "r.asc"}, "r.asc", "AAIGrid", {"r.asc", "r.asc.aux.xml", "r.prj"}},
      {{"-of", "COG", "-o", "r.tif"}, "r.tif", "GTiff", {"r.tif"}},
      {{"-of", "ENVI", "-o", "r.img"}, "r.img", "ENVI", {"r.hdr", "r.img", "r.img.aux.xml"}},
      {{"-of", "EHdr", "-o", "r.bil"}, "r.bil", "EHdr", {"r.bil", "r.bil.aux.xml", "r.hdr", "r.prj"}},
      {{"-of", "MFF", "-o", "r.hdr"}, "r.hdr", "MFF", {"r.b00", "r.hdr", "r.hdr.aux.xml"}, false},
      {{"-of", "SAGA", "-o", "r.sdat"}, "r.sdat", "SAGA", {"r.prj", "r.sdat", "r.sgrd"}},
      {{"-o", "r.bmp"}, "r.bmp", "BMP", {"r.bmp", "r.bmp.aux.xml"}},
      {{"-o", "r.pgm"}, "r.pgm", "PNM", {"r.pgm", "r.pgm.aux.xml"}},
  };
  for (const Case& c : cases) {
    const std::string out = dir.file("o");
    std::filesystem::remove_all(out);
    ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
    std::vector<std::string> args = {"-q", "shade", "../dem.tif"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult r = run(kMerva, args, out);
    EXPECT_EQ(r.exit_status, 0) << c.file << ": " << r.err;
    EXPECT_EQ(r.err, "");
    GDALDatasetUniquePtr written(GDALDataset::Open((out + "/" + c.file).c_str(), GDAL_OF_RASTER));
    ASSERT_TRUE(written) << c.file;
    EXPECT_EQ(std::string(written->GetDriver()->GetDescription()), c.driver);
    EXPECT_EQ(written->GetRasterXSize(), 60);
    if (c.crs) {
      ASSERT_NE(written->GetSpatialRef(), nullptr) << c.file;
      EXPECT_EQ(written->GetSpatialRef()->GetUTMZone(), 16) << c.file;
    }
    written.reset();
    EXPECT_EQ(list_dir(out), c.files) << c.file;
  }
}

// Every vector format that keeps 3-D lines: exit 0 means GDAL reads back every feature
// with its z, and the FID and geometry column names are kept where the format has them.
// A format that cannot keep a missing z is refused, whatever the reason: it has no NaN,
// writes one it cannot read back (CSV's WKT, GML), or drops the geometry (GeoJSON).
TEST(Outputs, EveryVectorFormatKeepsTheDrapedZOrIsRefused) {
  TempDir dir;
  write_geotiff(dir.file("dem.tif"), hills());
  write_lines(dir, 3, 4, false);
  struct Case {
    std::string file, driver;
    bool nan;  // keeps a missing z
  } cases[] = {
      {"l.gpkg", "GPKG", true},     {"l.sqlite", "SQLite", true},
      {"l.fgb", "FlatGeobuf", true}, {"l.csv", "CSV", false},
      {"l.shp", "ESRI Shapefile", false}, {"l.geojson", "GeoJSON", false},
      {"l.gml", "GML", false},      {"l.geojsons", "GeoJSONSeq", false},
      {"l.kml", "LIBKML", true},
  };
  for (const Case& c : cases) {
    for (bool nodata : {false, true}) {
      const std::string out = dir.file("o");
      std::filesystem::remove_all(out);
      ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
      std::vector<std::string> args = {"-q", "drape", "../lines.gpkg", "--dem", "../dem.tif", "-o", c.file};
      if (nodata) args.insert(args.end(), {"--nodata", "-9999"});
      RunResult r = run(kMerva, args, out);
      if (!c.nan && !nodata) {
        EXPECT_EQ(r.exit_status, 1) << c.file;
        EXPECT_EQ(r.err, "merva drape: " + c.file + ": " + c.driver +
                             " cannot store a missing z (NaN); give --nodata VALUE for the "
                             "vertices outside the DEM or over its voids\n");
        EXPECT_EQ(list_dir(out), std::vector<std::string>{});
        continue;
      }
      EXPECT_EQ(r.exit_status, 0) << c.file << ": " << r.err;
      EXPECT_EQ(hidden_in(out), std::vector<std::string>{}) << c.file;
      GDALDatasetUniquePtr written(GDALDataset::Open((out + "/" + c.file).c_str(), GDAL_OF_VECTOR));
      ASSERT_TRUE(written) << c.file;
      EXPECT_EQ(std::string(written->GetDriver()->GetDescription()), c.driver);
      OGRLayer* layer = written->GetLayer(0);
      EXPECT_EQ(layer->GetFeatureCount(TRUE), 3) << c.file;
      // One vertex lies outside the DEM; the others get elevations of the hills.
      int missing = 0, draped = 0;
      for (auto& feature : *layer) {
        ASSERT_NE(feature->GetGeometryRef(), nullptr) << c.file;
        const OGRLineString* line = feature->GetGeometryRef()->toLineString();
        for (int k = 0; k < line->getNumPoints(); ++k) {
          const double z = line->getZ(k);
          missing += nodata ? z == -9999 : std::isnan(z);
          draped += z >= 75 && z <= 125;
        }
      }
      EXPECT_EQ(missing, 1) << c.file;
      EXPECT_EQ(draped, 11) << c.file;
      if (c.driver == "GPKG" || c.driver == "SQLite") {
        EXPECT_EQ(std::string(layer->GetFIDColumn()), "road_id") << c.file;
        EXPECT_EQ(std::string(layer->GetGeometryColumn()), "shape") << c.file;
      }
    }
  }
}

// The output is refused before anything is written when it is an input (the lines'
// GeoPackage keeps its other layer), exists and is no regular file, names no file, or
// lies in a virtual file system; and when the format writes no file. The files in the
// folder stay exactly as they were.
TEST(Outputs, RefusedOutputsLeaveEverythingAsItWas) {
  TempDir dir;
  write_geotiff(dir.file("dem.tif"), hills());
  write_lines(dir, 3, 4);
  ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0644), 0);
  ASSERT_EQ(symlink("/proc/self/fd/1", dir.file("stdout").c_str()), 0);
  const bool device = mknod(dir.file("null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
  // A raster of two subdatasets (as a NetCDF file of two variables is).
  GDALDriver* gpkg = GetGDALDriverManager()->GetDriverByName("GPKG");
  GDALDatasetUniquePtr source(GDALDataset::Open(dir.file("dem.tif").c_str(), GDAL_OF_RASTER));
  for (const char* table : {"elev", "other"}) {
    const char* options[] = {"APPEND_SUBDATASET=YES", nullptr, nullptr};
    const std::string name = std::string("RASTER_TABLE=") + table;
    options[1] = name.c_str();
    GDALDatasetUniquePtr copy(gpkg->CreateCopy(dir.file("sub.gpkg").c_str(), source.get(), FALSE,
                                               const_cast<char**>(options), nullptr, nullptr));
    ASSERT_TRUE(copy);
  }
  const std::vector<std::string> before = list_dir(dir.path());
  const std::string dem = dir.read("dem.tif"), lines = dir.read("lines.gpkg");
  const std::string drape[] = {"drape", "lines.gpkg", "--dem", "dem.tif"};
  const std::string not_a_file =
      ": exists and is not a regular file; merva replaces only files (write to /vsistdout/ to "
      "stream)";
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;
  } cases[] = {
      {{"shade", "dem.tif", "-o", "dem.tif"}, 2,
       "merva shade: dem.tif: is also an input (dem.tif); write the output to another file"},
      {{"drape", "lines.gpkg", "--dem", "dem.tif", "-o", "lines.gpkg"}, 2,
       "merva drape: lines.gpkg: is also an input (lines.gpkg); write the output to another "
       "file"},
      {{"drape", "lines.gpkg", "--dem", "dem.tif", "-of", "GPKG", "-o", "dem.tif"}, 2,
       "merva drape: dem.tif: is also an input (dem.tif); write the output to another file"},
      {{"shade", "dem.tif", "-o", "fifo"}, 2, "merva shade: fifo" + not_a_file},
      {{"shade", "dem.tif", "-o", "stdout"}, 2, "merva shade: stdout" + not_a_file},
      {{"shade", "dem.tif", "-o", "null"}, 2, "merva shade: null" + not_a_file},
      {{"shade", "dem.tif", "-o", "."}, 2, "merva shade: ." + not_a_file},
      {{"drape", "lines.gpkg", "--dem", "dem.tif", "-o", ".."}, 2, "merva drape: .." + not_a_file},
      {{"drape", "lines.gpkg", "--dem", "dem.tif", "-of", "MapInfo File", "-o", "o.gpkg"}, 1,
       "merva drape: cannot create o.gpkg with GDAL's MapInfo File driver"},
      {{"drape", "lines.gpkg", "--dem", "dem.tif", "-o", "missing/l.gpkg"}, 2,
       "merva drape: missing/l.gpkg: names no file in an existing directory"},
      {{"shade", "dem.tif", "-o", "/vsizip/out.zip/x.tif"}, 2,
       "merva shade: /vsizip/out.zip/x.tif: merva writes files, or streams to /vsistdout/; "
       "GDAL's other virtual file systems are not written to"},
      {{"drape", "lines.gpkg", "--dem", "dem.tif", "-of", "Memory", "-o", "m.gpkg"}, 1,
       "merva drape: m.gpkg: Memory does not keep 3-D lines with these options; write another "
       "format, e.g. .gpkg"},
      {{"shade", "dem.tif", "-b", "3", "-o", "r.tif"}, 2, "merva shade: dem.tif: has no band 3 (it has 1)"},
      {{"shade", "sub.gpkg", "-o", "r.tif"}, 2,
       "merva shade: sub.gpkg: has no bands of its own; open one of its subdatasets: "
       "GPKG:sub.gpkg:elev, GPKG:sub.gpkg:other"},
  };
  for (const Case& c : cases) {
    if (!device && c.args.back() == "null") continue;
    std::vector<std::string> args = {"-q"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult r = run(kMerva, args, dir.path());
    EXPECT_EQ(r.exit_status, c.status) << c.err;
    EXPECT_EQ(r.err, c.err + "\n");
    EXPECT_EQ(list_dir(dir.path()), before) << c.err;
  }
  EXPECT_EQ(dir.read("dem.tif"), dem);
  EXPECT_EQ(dir.read("lines.gpkg"), lines);
}

// Replacing an output takes the older one's side files with it: its overviews and
// .aux.xml (GDAL would show the older relief's), a Shapefile's index and code page.
// GDAL's -overwrite is that behaviour, and -oo, --config and -q are taken as GDAL's
// tools take them.
TEST(Outputs, ReplacingRemovesTheOlderSideFiles) {
  TempDir dir;
  write_geotiff(dir.file("dem.tif"), hills());
  write_lines(dir, 3, 4);
  for (const char* side : {"r.tif", "r.tif.ovr", "r.tif.aux.xml", "l.shp", "l.qix", "l.cpg"}) {
    dir.write(side, "older");
  }
  RunResult r = run(kMerva,
                    {"shade", "dem.tif", "-o", "r.tif", "-overwrite", "-q", "--config",
                     "GDAL_CACHEMAX", "16", "-oo", "NUM_THREADS=1"},
                    dir.path());
  EXPECT_EQ(r.exit_status, 0) << r.err;
  r = run(kMerva,
          {"drape", "lines.gpkg", "--dem", "dem.tif", "-overwrite", "-o", "l.shp", "-q"},
          dir.path());
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(list_dir(dir.path()), (std::vector<std::string>{"dem.tif", "l.dbf", "l.prj", "l.shp",
                                                            "l.shx", "lines.gpkg", "r.tif"}));
}

// /vsistdout/ streams a format that can be streamed, with nothing written to disk.
TEST(Outputs, VsistdoutStreams) {
  TempDir dir;
  write_geotiff(dir.file("dem.tif"), hills());
  RunResult r = run(kMerva, {"-q", "shade", "dem.tif", "-of", "AAIGrid", "-o", "/vsistdout/"},
                    dir.path());
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out.rfind("ncols        60\n", 0), 0u) << r.out.substr(0, 100);
  EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{"dem.tif"});
}

// A full disk (a 1 MB tmpfs): the run fails in one line naming the output, the older
// output stays byte for byte, and nothing new is left, for formats whose drivers check
// their writes and for those that do not (BMP, PNM, GeoJSON, KML, GML...).
TEST(Outputs, AFullDiskLeavesTheOlderOutput) {
  TempDir dir;
  const std::string disk = dir.file("disk");
  ASSERT_EQ(mkdir(disk.c_str(), 0755), 0);
  if (mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=1m") != 0) {
    GTEST_SKIP() << "cannot mount a 1 MB tmpfs: " << std::strerror(errno);
  }
  struct Unmount {
    std::string path;
    ~Unmount() { umount(path.c_str()); }
  } unmount{disk};
  write_geotiff(dir.file("dem.tif"), hills(1100));
  write_lines(dir, 400, 100);
  struct Case {
    std::vector<std::string> args;
    std::string file;
  } cases[] = {
      {{"shade", "../dem.tif"}, "r.tif"},     {{"shade", "../dem.tif"}, "r.bmp"},
      {{"shade", "../dem.tif"}, "r.pgm"},     {{"shade", "../dem.tif", "-of", "ENVI"}, "r.img"},
      {{"shade", "../dem.tif", "-of", "NITF"}, "r.ntf"},
      {{"drape", "../lines.gpkg", "--dem", "../dem.tif"}, "l.geojson"},
      {{"drape", "../lines.gpkg", "--dem", "../dem.tif"}, "l.kml"},
      {{"drape", "../lines.gpkg", "--dem", "../dem.tif"}, "l.gml"},
      {{"drape", "../lines.gpkg", "--dem", "../dem.tif"}, "l.geojsons"},
      {{"drape", "../lines.gpkg", "--dem", "../dem.tif"}, "l.gpkg"},
      {{"drape", "../lines.gpkg", "--dem", "../dem.tif", "--nodata", "0"}, "l.csv"},
  };
  for (const Case& c : cases) {
    const std::string older = "older output of " + c.file;
    write_bytes(disk + "/" + c.file, older);
    std::vector<std::string> args = {"-q"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.insert(args.end(), {"-o", c.file});
    RunResult r = run(kMerva, args, disk);
    EXPECT_EQ(r.exit_status, 1) << c.file;
    EXPECT_EQ(r.err.rfind("merva " + c.args[0] + ": cannot write " + c.file, 0), 0u) << r.err;
    EXPECT_EQ(r.err.find(".merva"), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(list_dir(disk), std::vector<std::string>{c.file}) << c.file;
    EXPECT_TRUE(read_bytes(disk + "/" + c.file) == older) << c.file;
    std::remove((disk + "/" + c.file).c_str());
  }
  // The programs' text files alike; the message names DEM.asc, not its temporary name.
  write_bytes(disk + "/DEM.asc", "older DEM.asc");
  RunResult r = run(kMerva, {"-q", "import", "../dem.tif", "-o", "."}, disk);
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.err, "merva import: cannot write ./DEM.asc: No space left on device\n");
  EXPECT_EQ(list_dir(disk), std::vector<std::string>{"DEM.asc"});
  EXPECT_EQ(read_bytes(disk + "/DEM.asc"), "older DEM.asc");
}

}  // namespace
}  // namespace merva_test
