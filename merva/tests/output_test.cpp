// What merva leaves on disk: an output GDAL opens in the format its name or -of asks for,
// with every file of the dataset under its own name, or on any failure the older output
// exactly as it was and nothing new beside it.
#include <gdal_priv.h>
#include <gtest/gtest.h>
#include <ogrsf_frmts.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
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
    ASSERT_EQ(layer->CreateFeature(&feature), OGRERR_NONE);
  }
  // A second layer, which must survive whatever merva is asked to do.
  OGRLayer* other = out->CreateLayer("other", &crs, wkbPoint, nullptr);
  OGRFeature point(other->GetLayerDefn());
  OGRPoint p(500100, 4000100);
  point.SetGeometry(&p);
  ASSERT_EQ(other->CreateFeature(&point), OGRERR_NONE);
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
// has the output's name, and none names the private directory it was written in (ENVI,
// PCIDSK and netCDF headers record a path).
TEST(Outputs, EveryRasterFormatIsWhatGdalOpens) {
  TempDir dir;
  write_geotiff(dir.file("dem.tif"), hills());
  struct Case {
    std::vector<std::string> args;
    std::string file, driver;
    std::vector<std::string> files;  // every file of the dataset, sorted
  } cases[] = {
      {{"-o", "r.tif"}, "r.tif", "GTiff", {"r.tif"}},
      {{"-o", "r"}, "r", "GTiff", {"r"}},
      {{"-o", "r.png"}, "r.png", "PNG", {"r.png", "r.png.aux.xml"}},
      {{"-o", "r.asc"}, "r.asc", "AAIGrid", {"r.asc", "r.asc.aux.xml", "r.prj"}},
      {{"-of", "COG", "-o", "r.tif"}, "r.tif", "GTiff", {"r.tif"}},
      {{"-of", "ENVI", "-o", "r.img"}, "r.img", "ENVI", {"r.hdr", "r.img", "r.img.aux.xml"}},
      {{"-of", "EHdr", "-o", "r.bil"}, "r.bil", "EHdr", {"r.bil", "r.bil.aux.xml", "r.hdr", "r.prj"}},
      {{"-of", "SAGA", "-o", "r.sdat"}, "r.sdat", "SAGA", {"r.prj", "r.sdat", "r.sgrd"}},
      {{"-o", "r.bmp"}, "r.bmp", "BMP", {"r.bmp", "r.bmp.aux.xml"}},
      {{"-of", "PCIDSK", "-o", "r.pix"}, "r.pix", "PCIDSK", {"r.pix", "r.pix.aux.xml"}},
      {{"-of", "netCDF", "-o", "r.nc"}, "r.nc", "netCDF", {"r.nc"}},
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
    ASSERT_NE(written->GetSpatialRef(), nullptr) << c.file;
    EXPECT_EQ(written->GetSpatialRef()->GetUTMZone(), 16) << c.file;
    written.reset();
    EXPECT_EQ(list_dir(out), c.files) << c.file;
    for (const std::string& file : list_dir(out)) {
      EXPECT_EQ(read_bytes(out + "/" + file).find(".merva-"), std::string::npos) << file;
    }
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
      {"l.kml", "LIBKML", false},  // reads its own "nan" back, which no other reader takes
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
       "merva drape: m.gpkg: GDAL cannot read back what its Memory driver writes, so merva "
       "cannot check it"},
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


// What is left in `path`, and in each folder in it, as "name" and "folder/name".
std::vector<std::string> tree(const std::string& path) {
  std::vector<std::string> names;
  for (const std::string& name : list_dir(path)) {
    names.push_back(name);
    struct stat s;
    if (lstat((path + "/" + name).c_str(), &s) == 0 && S_ISDIR(s.st_mode)) {
      for (const std::string& inner : tree(path + "/" + name)) names.push_back(name + "/" + inner);
    }
  }
  return names;
}

// Runs `args` in `dir` as the unprivileged user nobody.
RunResult as_other_user(const std::vector<std::string>& args, const std::string& dir) {
  std::vector<std::string> all = {"--reuid=nobody", "--regid=nogroup", "--clear-groups"};
  all.insert(all.end(), args.begin(), args.end());
  return run("/usr/bin/setpriv", all, dir);
}

// Another user who can write the folder (sticky, as /tmp is) plants links where root's
// outputs go, and where merva once staged them beside the output: an output that is a
// link is refused and never followed, so root's file elsewhere stays as it was; the
// names planted are never written through, and what merva writes is root's.
TEST(Outputs, AnotherUserInASharedFolderNeverGetsRootsOutputs) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to plant files as another user with setpriv";
  TempDir dir;
  write_geotiff(dir.file("dem.tif"), hills(600));
  write_lines(dir, 3, 4);
  ASSERT_EQ(mkdir(dir.file("shared").c_str(), 0777), 0);
  ASSERT_EQ(chmod(dir.file("shared").c_str(), 01777), 0);
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  dir.write("victim", "root's own");
  ASSERT_EQ(chmod(dir.file("victim").c_str(), 0600), 0);
  const std::string refused = ": exists and is not a regular file; merva replaces only files";
  struct Case {
    std::vector<std::string> args;
    std::string link;
    std::string err;
  } cases[] = {
      {{"shade", "dem.tif", "-o", "shared/r.tif"}, "r.tif",
       "merva shade: shared/r.tif" + refused + " (write to /vsistdout/ to stream)"},
      {{"drape", "lines.gpkg", "--dem", "dem.tif", "-o", "shared/l.gpkg"}, "l.gpkg",
       "merva drape: shared/l.gpkg" + refused + " (write to /vsistdout/ to stream)"},
      {{"import", "dem.tif", "-o", "shared"}, "SHADE.para",
       "merva import: shared/SHADE.para" + refused},
      {{"segments", "lines.gpkg", "--dem", "dem.tif", "-o", "shared"}, "MERVA.seg",
       "merva segments: shared/MERVA.seg" + refused},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(as_other_user({"ln", "-s", dir.file("victim"), "shared/" + c.link}, dir.path()).exit_status, 0);
    std::vector<std::string> args = {"-q"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunResult r = run(kMerva, args, dir.path());
    EXPECT_EQ(r.exit_status, 2) << c.err;
    EXPECT_EQ(r.err, c.err + "\n");
    EXPECT_EQ(list_dir(dir.file("shared")), std::vector<std::string>{c.link});
    EXPECT_EQ(dir.read("victim"), "root's own") << c.err;
    std::remove(dir.file("shared/" + c.link).c_str());
  }
  // The names merva once staged import's files under, planted as soon as its pid is known.
  testing_support::RunOptions options;
  options.args = {"-q", "import", "dem.tif", "-o", "shared"};
  testing_support::Running running = testing_support::start_program(kMerva, dir.path(), options);
  std::vector<std::string> planted;
  for (const char* name : {"DEM.asc", "SHADE.para"}) {
    planted.push_back(".merva-" + std::to_string(running.pid) + "-" + name);
    as_other_user({"ln", "-s", dir.file("victim"), "shared/" + planted.back()}, dir.path());
  }
  const RunResult r = testing_support::wait_program(running);
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(dir.read("victim"), "root's own");
  std::vector<std::string> expected = {"DEM.asc", "SHADE.para"};
  expected.insert(expected.begin(), planted.begin(), planted.end());
  EXPECT_EQ(list_dir(dir.file("shared")), expected);
  for (const char* name : {"DEM.asc", "SHADE.para"}) {
    struct stat s;
    ASSERT_EQ(lstat(dir.file(std::string("shared/") + name).c_str(), &s), 0);
    EXPECT_TRUE(S_ISREG(s.st_mode)) << name;
    EXPECT_EQ(s.st_uid, 0u) << name;
  }
}

// Replacing an older dataset removes its own files only: a VRT's source is another
// dataset and stays; an ENVI header goes with the ENVI raster a GeoTIFF replaces.
TEST(Outputs, ReplacingRemovesOnlyTheOlderDatasetsOwnFiles) {
  TempDir dir;
  write_geotiff(dir.file("dem.tif"), hills());
  write_geotiff(dir.file("relief.tif"), hills(8));
  dir.write("relief.vrt",
            "<VRTDataset rasterXSize=\"8\" rasterYSize=\"8\">\n"
            "  <VRTRasterBand dataType=\"Float32\" band=\"1\"><SimpleSource>\n"
            "    <SourceFilename relativeToVRT=\"1\">relief.tif</SourceFilename>\n"
            "    <SourceBand>1</SourceBand>\n"
            "  </SimpleSource></VRTRasterBand>\n</VRTDataset>\n");
  const std::string source = dir.read("relief.tif");
  RunResult r = run(kMerva, {"-q", "shade", "dem.tif", "-of", "GTiff", "-o", "relief.vrt"}, dir.path());
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(list_dir(dir.path()), (std::vector<std::string>{"dem.tif", "relief.tif", "relief.vrt"}));
  EXPECT_TRUE(dir.read("relief.tif") == source);
  r = run(kMerva, {"-q", "shade", "dem.tif", "-of", "ENVI", "-o", "e.img"}, dir.path());
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_NE(std::find(list_dir(dir.path()).begin(), list_dir(dir.path()).end(), "e.hdr"),
            list_dir(dir.path()).end());
  r = run(kMerva, {"-q", "shade", "dem.tif", "-of", "GTiff", "-o", "e.img"}, dir.path());
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(list_dir(dir.path()),
            (std::vector<std::string>{"dem.tif", "e.img", "relief.tif", "relief.vrt"}));
}

// import's and segments' files are refused when they are an input (an ESRI ASCII grid
// named DEM.asc) or exist and are no regular file (a FIFO), as a dataset is; a FIFO
// where a driver's side file (an ENVI .hdr) would go is refused too. Nothing changes.
TEST(Outputs, ProgramFilesNeverReplaceAnInputOrAFifo) {
  TempDir dir;
  write_geotiff(dir.file("dem.tif"), hills());
  write_lines(dir, 3, 4);
  ASSERT_EQ(mkdir(dir.file("grid").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(dir.file("pipes").c_str(), 0755), 0);
  {
    GDALDatasetUniquePtr source(GDALDataset::Open(dir.file("dem.tif").c_str(), GDAL_OF_RASTER));
    GDALDriver* aaigrid = GetGDALDriverManager()->GetDriverByName("AAIGrid");
    GDALDatasetUniquePtr copy(aaigrid->CreateCopy(dir.file("grid/DEM.asc").c_str(), source.get(),
                                                  FALSE, nullptr, nullptr, nullptr));
    ASSERT_TRUE(copy);
  }
  for (const char* fifo : {"pipes/DEM.asc", "pipes/MERVA.seg", "pipes/q.hdr"}) {
    ASSERT_EQ(mkfifo(dir.file(fifo).c_str(), 0644), 0);
  }
  const std::vector<std::string> before = tree(dir.path());
  const std::string grid = dir.read("grid/DEM.asc");
  const std::string input = ": is also an input (grid/DEM.asc); write the output to another file";
  const std::string fifo = ": exists and is not a regular file; merva replaces only files";
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;
  } cases[] = {
      {{"import", "grid/DEM.asc", "-o", "grid"}, 2, "merva import: grid/DEM.asc" + input},
      {{"segments", "lines.gpkg", "--dem", "grid/DEM.asc", "-o", "grid"}, 2,
       "merva segments: grid/DEM.asc" + input},
      {{"import", "dem.tif", "-o", "pipes"}, 2, "merva import: pipes/DEM.asc" + fifo},
      {{"segments", "lines.gpkg", "--dem", "dem.tif", "-o", "pipes"}, 2,
       "merva segments: pipes/MERVA.seg" + fifo},
      {{"shade", "dem.tif", "-of", "ENVI", "-o", "pipes/q.img"}, 1,
       "merva shade: cannot write pipes/q.hdr: exists and is not a regular file"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"-q"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunResult r = run(kMerva, args, dir.path());
    EXPECT_EQ(r.exit_status, c.status) << c.err;
    EXPECT_EQ(r.err, c.err + "\n");
    EXPECT_EQ(tree(dir.path()), before) << c.err;
  }
  EXPECT_EQ(dir.read("grid/DEM.asc"), grid);
}

namespace {

// The environment of a run with the signal shim preloaded, plus `more`. A sanitized
// build checks that its own runtime comes first; the shim must come first.
std::map<std::string, std::string> shim_env(std::map<std::string, std::string> more) {
  more["LD_PRELOAD"] = SIGNAL_SHIM;
  more["ASAN_OPTIONS"] = "verify_asan_link_order=0";
  return more;
}

}  // namespace

// A signal at each phase of a run, sent by the preloaded shim: while the private folder
// is made the run ends with 128 + N (SIGQUIT as SIGTERM), leaving the older output and,
// of the folders it made, only those that hold what others put there meanwhile; once
// the files take their names the run completes with status 0; a signal merva was
// started with ignored (nohup, a script's background job) stays ignored.
TEST(Outputs, SignalsAtEachPhaseEndTheRunOrLetItComplete) {
  const std::string ignoring = "trap '' INT HUP; exec \"$0\" \"$@\"";
  struct Case {
    int signal;
    std::string at;
    bool ignored;  // started with SIGINT and SIGHUP ignored
    std::vector<std::string> args;
    std::string plant;  // a file another program makes meanwhile, or empty
    int status;
    std::vector<std::string> left;
  } cases[] = {
      {SIGTERM, "mkdtemp", false, {"shade", "dem.tif", "-o", "r.tif"}, "", 143, {"dem.tif", "lines.gpkg", "r.tif"}},
      {SIGQUIT, "mkdtemp", false, {"shade", "dem.tif", "-o", "r.tif"}, "", 131, {"dem.tif", "lines.gpkg", "r.tif"}},
      {SIGINT, "mkdtemp", false, {"import", "dem.tif", "-o", "new/a"}, "", 130, {"dem.tif", "lines.gpkg"}},
      {SIGINT, "mkdtemp", false, {"import", "dem.tif", "-o", "new/a"}, "new/notes.txt", 130,
       {"dem.tif", "lines.gpkg", "new", "new/notes.txt"}},
      {SIGTERM, "l.dbf", false, {"drape", "lines.gpkg", "--dem", "dem.tif", "-o", "l.shp"}, "", 0,
       {"dem.tif", "l.dbf", "l.prj", "l.shp", "l.shx", "lines.gpkg"}},
      {SIGHUP, "SHADE.para", false, {"import", "dem.tif", "-o", "."}, "", 0,
       {"DEM.asc", "SHADE.para", "dem.tif", "lines.gpkg"}},
      {SIGINT, "mkdtemp", true, {"shade", "dem.tif", "-o", "r.tif"}, "", 0, {"dem.tif", "lines.gpkg", "r.tif"}},
      {SIGHUP, "r.tif", true, {"shade", "dem.tif", "-o", "r.tif"}, "", 0, {"dem.tif", "lines.gpkg", "r.tif"}},
  };
  for (const Case& c : cases) {
    const std::string what = std::string(strsignal(c.signal)) + " at " + c.at + " of " + c.args[0] +
                             (c.ignored ? " (ignored)" : "") + (c.plant.empty() ? "" : " + " + c.plant);
    SCOPED_TRACE(what);
    TempDir dir;
    write_geotiff(dir.file("dem.tif"), hills());
    write_lines(dir, 3, 4);
    if (c.args[0] == "shade") dir.write("r.tif", "older output");
    testing_support::RunOptions options;
    options.env = shim_env({{"MERVA_SIGNAL", std::to_string(c.signal)}, {"MERVA_SIGNAL_AT", c.at}});
    if (!c.plant.empty()) options.env["MERVA_PLANT"] = c.plant;
    options.args = {"-q"};
    if (c.ignored) options.args = {"-c", ignoring, kMerva, "-q"};
    options.args.insert(options.args.end(), c.args.begin(), c.args.end());
    const RunResult r = testing_support::run_program(c.ignored ? "/bin/sh" : kMerva, dir.path(), options);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.exit_status, c.status);
    const std::string line = "merva " + c.args[0] + ": interrupted by signal " + std::to_string(c.signal) + "\n";
    EXPECT_EQ(r.err, c.status == 0 ? "" : line);
    EXPECT_EQ(tree(dir.path()), c.left);
    if (c.args[0] == "shade") {
      EXPECT_EQ(dir.read("r.tif") == "older output", c.status != 0);
    }
  }
}

// A closed pipe on standard output is no signal that kills merva (and leaves its private
// folder behind): a write there fails like any other.
TEST(Outputs, AClosedPipeDoesNotKillARun) {
  TempDir dir;
  write_geotiff(dir.file("dem.tif"), hills(400));
  const std::vector<std::vector<std::string>> cases = {
      {"shade", "dem.tif", "-o", "r.tif"},
      {"-q", "shade", "dem.tif", "-of", "AAIGrid", "-o", "/vsistdout/"},
  };
  for (const std::vector<std::string>& args : cases) {
    SCOPED_TRACE(args.back());
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    close(pipe_fds[0]);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      dup2(pipe_fds[1], 1);
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, 2);
      if (chdir(dir.path().c_str()) != 0) _exit(127);
      std::vector<char*> argv = {const_cast<char*>(kMerva)};
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(kMerva, argv.data());
      _exit(127);
    }
    close(pipe_fds[1]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_FALSE(WIFSIGNALED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(hidden_in(dir.path()), std::vector<std::string>{});
  }
}

// The private folder a run killed outright (SIGKILL) leaves is removed by the next run
// into that folder; what is not clearly such a folder stays: one whose run is alive,
// another user's, a link to a folder, a file, a name without a pid.
TEST(Outputs, TheNextRunRemovesTheFoldersOfKilledRuns) {
  TempDir dir;
  write_geotiff(dir.file("dem.tif"), hills());
  testing_support::RunOptions options;
  options.env = shim_env({{"MERVA_SIGNAL", std::to_string(SIGKILL)}, {"MERVA_SIGNAL_AT", "mkdtemp"}});
  options.args = {"-q", "shade", "dem.tif", "-o", "r.tif"};
  const RunResult killed = testing_support::run_program(kMerva, dir.path(), options);
  ASSERT_EQ(killed.signal, SIGKILL);
  ASSERT_EQ(hidden_in(dir.path()).size(), 1u);
  const std::string live = ".merva-" + std::to_string(getpid()) + "-AAAAAA";
  const pid_t child = fork();
  if (child == 0) _exit(0);
  waitpid(child, nullptr, 0);
  const std::string dead = ".merva-" + std::to_string(child) + "-";
  for (const std::string& folder : {live, dead + "BBBBBB", std::string(".merva-notes"), std::string("kept")}) {
    ASSERT_EQ(mkdir(dir.file(folder).c_str(), 0700), 0);
    dir.write(folder + "/r.tif", "scratch");
  }
  const bool other_user = geteuid() == 0 && chown(dir.file(dead + "BBBBBB").c_str(), 65534, 65534) == 0;
  ASSERT_EQ(symlink("kept", dir.file(dead + "CCCCCC").c_str()), 0);
  dir.write(dead + "DDDDDD", "a file");
  const RunResult r = run(kMerva, {"-q", "shade", "dem.tif", "-o", "r.tif"}, dir.path());
  EXPECT_EQ(r.exit_status, 0) << r.err;
  std::vector<std::string> expected = {".merva-notes", dead + "CCCCCC", dead + "DDDDDD", live};
  if (other_user) expected.push_back(dead + "BBBBBB");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(hidden_in(dir.path()), expected);
  EXPECT_EQ(dir.read("kept/r.tif"), "scratch");
}


// Two runs on one Shapefile: the second commits while the first is paused in the middle
// of its renames (by the shim, signal 0 being none), and waits for it, so that the
// dataset is the second's whole, never one run's .shp beside the other's .dbf.
TEST(Outputs, TwoRunsOnOneDatasetNeverMixTheirFiles) {
  TempDir dir;
  write_geotiff(dir.file("dem.tif"), hills());
  write_lines(dir, 3, 4);
  std::rename(dir.file("lines.gpkg").c_str(), dir.file("first.gpkg").c_str());
  write_lines(dir, 5, 6);
  ASSERT_EQ(mkdir(dir.file("alone").c_str(), 0755), 0);
  const std::vector<std::string> second = {"-q", "drape", "lines.gpkg", "--dem", "dem.tif", "-o"};
  std::vector<std::string> args = second;
  args.push_back("alone/l.shp");
  ASSERT_EQ(run(kMerva, args, dir.path()).exit_status, 0);
  testing_support::RunOptions options;
  options.env = shim_env({{"MERVA_SIGNAL", "0"}, {"MERVA_SIGNAL_AT", "l.dbf"},
                          {"MERVA_PLANT", dir.file("paused")}});
  options.args = {"-q", "drape", "first.gpkg", "--dem", "dem.tif", "-o", "l.shp"};
  testing_support::Running first = testing_support::start_program(kMerva, dir.path(), options);
  while (!std::filesystem::exists(dir.file("paused"))) {
    if (waitpid(first.pid, nullptr, WNOHANG) != 0) break;  // it never got there
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_TRUE(std::filesystem::exists(dir.file("paused")));
  args = second;
  args.push_back("l.shp");
  const RunResult r = run(kMerva, args, dir.path());
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(testing_support::wait_program(first).exit_status, 0);
  for (const char* file : {"l.shp", "l.shx", "l.dbf", "l.prj"}) {
    EXPECT_TRUE(read_bytes(dir.file(file)) == read_bytes(dir.file(std::string("alone/") + file)))
        << file;
  }
}

}  // namespace
}  // namespace merva_test
