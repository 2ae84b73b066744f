// merva's command line: help for every subcommand, and one line for a mistake.
#include <fcntl.h>
#include <gdal.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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
      {{}, "merva: give a subcommand: import, shade, render, segments, export or drape (see --help)"},
      {{"import"}, "merva: RASTER is required (see --help)"},
      {{"import", "x.tif", "--for", "other"},
       "merva: --for: other is none of relumin, segdrape (see --help)"},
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
       "merva: -co: Value x is not NAME=VALUE (see --help)"},
      {{"drape", "x.gpkg", "--dem", "d.tif", "-o", "y.gpkg", "-lco", "x"},
       "merva: -lco: Value x is not NAME=VALUE (see --help)"},
      {{"drape", "x.gpkg", "--dem", "d.tif", "-o", "y.gpkg", "-dsco", "="},
       "merva: -dsco: Value = is not NAME=VALUE (see --help)"},
      {{"shade", "x.tif", "-o", "y.tif", "-oo", "=1"},
       "merva: -oo: Value =1 is not NAME=VALUE (see --help)"},
      {{"shade", "x.tif", "--config", "GDAL_CACHEMAX"},
       "merva: --config needs KEY VALUE (see --help)"},
      {{"shade", "x.tif", "--config", "GDAL_CACHEMAX", "-o", "y.tif"},
       "merva: --config needs KEY VALUE (see --help)"},
      // In merva's words, not CLI11's ("At Most 1 required but received 2").
      {{"shade", "x.tif", "-o", "y.tif", "-o", "z.tif"},
       "merva: --output is given 2 times; give it once (see --help)"},
      {{"shade", "x.tif", "-o", "y.tif", "-j"}, "merva: --jobs needs a value (see --help)"},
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
    if (!c.old.empty()) {
      EXPECT_EQ(dir.read(out + "/" + c.old), "older output") << command;
    }
  }
}

// --help shows GDAL's options as GDAL's tools spell them, in every subcommand that
// writes that kind of output.
TEST(CommandLine, HelpShowsGdalSpellings) {
  TempDir dir;
  const std::vector<std::string> general = {"-q,--quiet", "-overwrite", "--config KEY VALUE",
                                            "-oo NAME=VALUE", "-b,--band BAND=1"};
  struct Case {
    std::string sub;
    std::vector<std::string> shown;
  } cases[] = {
      {"shade", {"-of FORMAT", "-co NAME=VALUE"}},
      {"render", {"-of FORMAT", "-co NAME=VALUE"}},
      {"drape", {"-f,-of,--format FORMAT", "-lco NAME=VALUE", "-dsco NAME=VALUE"}},
      {"export", {"-f,-of,--format FORMAT", "-lco NAME=VALUE", "-dsco NAME=VALUE"}},
      {"import", {}},
      {"segments", {}},
  };
  for (const Case& c : cases) {
    const RunResult r = run(kMerva, {c.sub, "--help"}, dir.path());
    std::vector<std::string> shown = c.shown;
    for (const std::string& g : general) {
      if (c.sub != "render" || g.rfind("-b", 0) != 0) shown.push_back(g);
    }
    for (const std::string& option : shown) {
      EXPECT_NE(r.out.find("\n  " + option + " "), std::string::npos) << c.sub << ": " << option;
    }
    for (const char* raw :
         {"--of", "--co ", "--lco", "--dsco", "--oo", "--overwrite", "TEXT:NAME"}) {
      EXPECT_EQ(r.out.find(raw), std::string::npos) << c.sub << ": " << raw;
    }
  }
}

// --config is applied before GDAL's drivers register (GDAL_SKIP leaves one out); -q
// silences the progress bar and merva's notes, not what GDAL warns of.
TEST(CommandLine, ConfigComesFirstAndQuietKeepsGdalWarnings) {
  TempDir dir;
  Raster dem;
  dem.width = 6, dem.height = 5;
  for (int k = 0; k < dem.width * dem.height; ++k) dem.values.push_back(100 + k % 7 + k / 6);
  write_geotiff(dir.file("dem.tif"), dem);
  const RunResult skipped =
      run(kMerva, {"shade", "-q", "dem.tif", "-o", "r.tif", "--config", "GDAL_SKIP", "GTiff"},
          dir.path());
  EXPECT_EQ(skipped.exit_status, 1);
  EXPECT_EQ(skipped.err.rfind("merva shade: cannot open raster dem.tif", 0), 0u) << skipped.err;
  EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{"dem.tif"});
  const RunResult bogus =
      run(kMerva, {"shade", "-q", "dem.tif", "-o", "r.tif", "-co", "BOGUS=YES"}, dir.path());
  EXPECT_EQ(bogus.exit_status, 0) << bogus.err;
  EXPECT_EQ(bogus.err, "merva: GDAL: driver GTiff does not support creation option BOGUS\n");
}

// A small DEM (no coordinate system) and a GeoJSON line over it, in `dir`.
void write_stream_inputs(const TempDir& dir) {
  Raster dem;
  dem.width = 6, dem.height = 5;
  dem.transform = {1000, 10, 0, 2000, 0, -10};
  for (int k = 0; k < dem.width * dem.height; ++k) dem.values.push_back(100 + k % 7 + k / 6);
  write_geotiff(dir.file("dem.tif"), dem);
  dir.write("line.geojson",
            "{\"type\":\"FeatureCollection\",\"features\":[{\"type\":\"Feature\",\"properties\":"
            "{\"id\":1},\"geometry\":{\"type\":\"LineString\",\"coordinates\":"
            "[[1015,1985],[1045,1965]]}}]}\n");
}

// Where a run's standard output goes: a full disk, or a pipe whose reader has gone.
enum class Sink { full_disk, closed_pipe };

// Runs merva with `args` in `dir`, its standard output `sink`. SIGPIPE is ignored in the
// child, so that a closed pipe shows as the write error merva must report. Gives the
// exit status and standard error.
RunResult run_into(Sink sink, const std::vector<std::string>& args, const std::string& dir) {
  int err[2], out[2];
  if (pipe(err) != 0 || pipe(out) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    signal(SIGPIPE, SIG_IGN);
    const int target = sink == Sink::full_disk ? open("/dev/full", O_WRONLY) : out[1];
    if (target < 0 || dup2(target, 1) < 0 || dup2(err[1], 2) < 0 || chdir(dir.c_str()) != 0)
      _exit(99);
    close(out[0]), close(err[0]);
    std::vector<char*> argv{const_cast<char*>(kMerva)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(kMerva, argv.data());
    _exit(98);
  }
  close(out[0]), close(out[1]), close(err[1]);  // the reader is gone before merva writes
  RunResult r;
  char buffer[4096];
  for (ssize_t n; (n = read(err[0], buffer, sizeof buffer)) > 0;) r.err.append(buffer, size_t(n));
  close(err[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  r.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  return r;
}

// A stream that cannot be written is a failure in one line, whatever the driver, and
// so is --help: never status 0 with a cut output.
TEST(Streams, AWriteErrorOnStandardOutputFails) {
  TempDir dir;
  write_stream_inputs(dir);
  const std::vector<std::string> drape = {"drape",   "-q", "line.geojson", "--dem",
                                          "dem.tif", "-o", "/vsistdout/",  "--nodata",
                                          "0",       "-of"};
  struct Case {
    std::vector<std::string> args;
    std::string command;
  } cases[] = {
      {{"GeoJSON"}, "drape"},
      {{"GeoJSONSeq"}, "drape"},
      {{"KML"}, "drape"},
      {{"GML"}, "drape"},
      {{"shade", "-q", "dem.tif", "-o", "/vsistdout/", "-of", "GTiff"}, "shade"},
      {{"shade", "--help"}, "shade"},
  };
  for (const Sink sink : {Sink::full_disk, Sink::closed_pipe}) {
    const std::string reason = sink == Sink::full_disk ? "No space left on device" : "Broken pipe";
    for (const Case& c : cases) {
      std::vector<std::string> args = c.command == "drape" ? drape : std::vector<std::string>{};
      args.insert(args.end(), c.args.begin(), c.args.end());
      const RunResult r = run_into(sink, args, dir.path());
      EXPECT_EQ(r.signal, 0) << c.args[0];
      EXPECT_EQ(r.exit_status, 1) << c.args[0] << ": " << r.err;
      const std::string line = "merva " + c.command + ": cannot write ";
      EXPECT_EQ(r.err.rfind(line, 0), 0u) << r.err;
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
      EXPECT_NE(r.err.find(c.args[0] == "shade" ? "" : reason), std::string::npos) << r.err;
    }
  }
}

// The progress bar goes to standard error, as GDAL's tools draw it, never into the
// dataset streamed to standard output.
TEST(Streams, TheProgressBarNeverGoesIntoTheStream) {
  TempDir dir;
  write_stream_inputs(dir);
  const RunResult tiff =
      run(kMerva, {"shade", "dem.tif", "-o", "/vsistdout/", "-of", "GTiff"}, dir.path());
  EXPECT_EQ(tiff.exit_status, 0) << tiff.err;
  EXPECT_EQ(tiff.out.substr(0, 4), std::string("II*\0", 4));
  EXPECT_EQ(tiff.err.rfind(kProgressBar, 0), 0u) << tiff.err;
  const RunResult json = run(
      kMerva, {"drape", "line.geojson", "--dem", "dem.tif", "-o", "/vsistdout/", "-of", "GeoJSON"},
      dir.path());
  EXPECT_EQ(json.exit_status, 0) << json.err;
  EXPECT_EQ(json.out.substr(0, 2), "{\n");
  EXPECT_EQ(json.err.rfind(kProgressBar, 0), 0u) << json.err;
}

}  // namespace
}  // namespace merva_test
