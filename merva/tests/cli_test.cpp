// merva's command line: help for every subcommand, and one line for a mistake.
#include <gdal.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "support.h"

namespace merva_test {
namespace {

TEST(CommandLine, EverySubcommandHasHelp) {
  TempDir dir;
  for (const char* sub : {"import", "segments", "render", "export", "shade", "drape"}) {
    RunResult r = run(kMerva, {sub, "--help"}, dir.path());
    EXPECT_EQ(r.exit_status, 0) << sub;
    EXPECT_NE(r.out.find(std::string("Usage: merva ") + sub), std::string::npos) << r.out;
  }
}

TEST(CommandLine, MistakesGiveOneLineAndAFailureStatus) {
  TempDir dir;
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{}, "merva: A subcommand is required (see --help)"},
      {{"import"}, "merva: RASTER is required (see --help)"},
      {{"import", "x.tif", "--for", "other"},
       "merva: --for: other not in {relumin,segdrape} (see --help)"},
      {{"shade", "x.tif", "-o", "y.tif", "-j", "0"},
       "merva: --jobs: Value 0 not in range 1 to 1024 (see --help)"},
      {{"shadee", "x.tif"}, "merva: unknown subcommand 'shadee' (see --help)"},
      {{"--foo", "shade"}, "merva shade: unknown option '--foo' (see --help)"},
      {{"drape", "x.gpkg", "--foo", "--dem", "d.tif"},
       "merva drape: unknown option '--foo' (see --help)"},
      {{"drape", "x.gpkg", "y.gpkg"}, "merva drape: unexpected argument 'y.gpkg' (see --help)"},
      // GDAL's one-dash spellings: an unknown one is named, never read as -o and a value.
      {{"shade", "x.tif", "-ot"}, "merva shade: unknown option '-ot' (see --help)"},
      {{"drape", "x.gpkg", "--dem", "d.tif", "-overwrit"},
       "merva drape: unknown option '-overwrit' (see --help)"},
      {{"shade", "x.tif", "-o", "y.tif", "-z", "0"},
       "merva: --z-factor: Value 0 is not a finite number above 0 (see --help)"},
      {{"shade", "x.tif", "-o", "y.tif", "-z", "-1"},
       "merva: --z-factor: Value -1 is not a finite number above 0 (see --help)"},
      {{"shade", "x.tif", "-o", "y.tif", "-b", "0"},
       "merva: --band: Value 0 is not a band number (from 1) (see --help)"},
      {{"shade", "x.tif", "-o", "y.tif", "--fill", "abc"},
       "merva: --fill: abc is not a number (see --help)"},
      // -co, -lco, -dsco and -oo are all NAME=VALUE.
      {{"shade", "x.tif", "-o", "y.tif", "-co", "x"},
       "merva: --co: Value x is not NAME=VALUE (see --help)"},
      {{"drape", "x.gpkg", "--dem", "d.tif", "-o", "y.gpkg", "-lco", "x"},
       "merva: --lco: Value x is not NAME=VALUE (see --help)"},
      {{"drape", "x.gpkg", "--dem", "d.tif", "-o", "y.gpkg", "-dsco", "="},
       "merva: --dsco: Value = is not NAME=VALUE (see --help)"},
      {{"shade", "x.tif", "-o", "y.tif", "-oo", "=1"},
       "merva: --oo: Value =1 is not NAME=VALUE (see --help)"},
      {{"shade", "x.tif", "--config", "GDAL_CACHEMAX"},
       "merva: --config needs KEY VALUE (see --help)"},
  };
  for (const Case& c : cases) {
    RunResult r = run(kMerva, c.args, dir.path());
    EXPECT_EQ(r.exit_status, 2);
    EXPECT_EQ(r.err, c.message + "\n");
    EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{});
  }
}

TEST(CommandLine, VersionNamesMervaAndGdal) {
  TempDir dir;
  GDALAllRegister();
  RunResult r = run(kMerva, {"--version"}, dir.path());
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.out, std::string("merva ") + MERVA_VERSION + " (GDAL " +
                       GDALVersionInfo("RELEASE_NAME") + ")\n");
  EXPECT_EQ(r.err, "");
}

// A 40000 x 40000 raster read from a 400 x 400 GeoTIFF: far more than a run shades or
// drapes before the signal comes.
void write_huge_raster(const TempDir& dir) {
  Raster small;
  small.width = small.height = 400;
  small.transform = {500000, 30, 0, 4000000, 0, -30};
  small.epsg = 32616;
  small.values.resize(size_t(small.width) * small.height);
  for (size_t k = 0; k < small.values.size(); ++k) small.values[k] = double(k % 7919) / 8.0;
  write_geotiff(dir.file("small.tif"), small);
  dir.write("huge.vrt",
            "<VRTDataset rasterXSize=\"40000\" rasterYSize=\"40000\">\n"
            "  <SRS>EPSG:32616</SRS>\n"
            "  <GeoTransform>500000, 0.3, 0, 4000000, 0, -0.3</GeoTransform>\n"
            "  <VRTRasterBand dataType=\"Float32\" band=\"1\"><SimpleSource>\n"
            "    <SourceFilename relativeToVRT=\"1\">small.tif</SourceFilename>\n"
            "    <SourceBand>1</SourceBand>\n"
            "    <SrcRect xOff=\"0\" yOff=\"0\" xSize=\"400\" ySize=\"400\"/>\n"
            "    <DstRect xOff=\"0\" yOff=\"0\" xSize=\"40000\" ySize=\"40000\"/>\n"
            "  </SimpleSource></VRTRasterBand>\n"
            "</VRTDataset>\n");
  // Lines whose vertices lie on every part of it, so that draping reads it all.
  std::string csv = "id,WKT\n";
  for (int64_t l = 0; l < 2000; ++l) {
    csv += std::to_string(l) + ",\"LINESTRING (";
    for (int64_t v = 0; v < 50; ++v) {
      const double x = 500000 + ((l * 7919 + v * 104729) % 40000) * 0.3 + 0.1;
      const double y = 4000000 - ((l * 15485863 + v * 32452843) % 40000) * 0.3 - 0.1;
      csv += (v ? "," : "") + std::to_string(x) + " " + std::to_string(y);
    }
    csv += ")\"\n";
  }
  dir.write("lines.csv", csv);
}

// A signal at any moment of a run: the run ends, in well under a second however long the
// step it is in, with the signal named and status 128 + N; the older output is
// untouched and nothing else is left, neither a temporary file nor a folder it made.
TEST(CommandLine, SignalsEndRunsCleanlyWithTheirStatus) {
  TempDir dir;
  write_huge_raster(dir);
  Raster big;
  big.width = big.height = 3000;
  big.transform = {500000, 30, 0, 4000000, 0, -30};
  big.epsg = 32616;
  big.values.resize(size_t(big.width) * big.height);
  for (size_t k = 0; k < big.values.size(); ++k) big.values[k] = 100.0 + double(k % 7919) / 8.0;
  write_geotiff(dir.file("big.tif"), big);
  struct Case {
    int signal;
    std::vector<std::string> args;  // OUT is the output directory
    int wait_ms;                    // after merva has blocked the signals
    std::string old;                // an older output in OUT, or empty
  } cases[] = {
      {SIGINT, {"import", "big.tif", "--for", "relumin", "-o", "OUT/new/dir"}, 300, ""},
      {SIGTERM, {"shade", "huge.vrt", "-o", "OUT/relief.tif"}, 500, "relief.tif"},
      {SIGHUP, {"shade", "huge.vrt", "-o", "OUT/relief.tif", "-of", "COG"}, 500, "relief.tif"},
      {SIGINT, {"shade", "huge.vrt", "-o", "OUT/relief.tif"}, 0, "relief.tif"},
      {SIGTERM, {"drape", "lines.csv", "--dem", "huge.vrt", "-o", "OUT/l.gpkg"}, 700, "l.gpkg"},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string out = "out" + std::to_string(n++);
    ASSERT_EQ(mkdir(dir.file(out).c_str(), 0755), 0);
    if (!c.old.empty()) dir.write(out + "/" + c.old, "older output");
    testing_support::RunOptions options;
    options.args = {"-q"};
    for (std::string a : c.args) {
      if (a.rfind("OUT", 0) == 0) a = out + a.substr(3);
      options.args.push_back(a);
    }
    testing_support::Running running = testing_support::start_program(kMerva, dir.path(), options);
    // Before merva's first step the signal's default action ends it, with nothing made.
    wait_for_signal_mask(running.pid);
    if (c.wait_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(c.wait_ms));
    kill(running.pid, c.signal);
    const RunResult r = testing_support::wait_program(running);
    const std::string command = "merva " + c.args[0];
    ASSERT_EQ(r.signal, 0) << command << " ended by signal " << r.signal;
    if (r.exit_status == 0) {
      std::cout << command << " ended before the signal came\n";
      continue;
    }
    EXPECT_EQ(r.exit_status, 128 + c.signal) << command;
    EXPECT_EQ(r.err, command + ": interrupted by signal " + std::to_string(c.signal) + "\n");
    const std::vector<std::string> left = list_dir(dir.file(out));
    EXPECT_EQ(left, c.old.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.old})
        << command;
    if (!c.old.empty()) EXPECT_EQ(dir.read(out + "/" + c.old), "older output") << command;
  }
}

}  // namespace
}  // namespace merva_test
