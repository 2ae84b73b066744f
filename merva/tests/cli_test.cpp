// merva's command line: help for every subcommand, and one line for a mistake.
#include <fcntl.h>
#include <gdal.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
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
  };
  for (const Case& c : cases) {
    RunResult r = run(kMerva, c.args, dir.path());
    EXPECT_EQ(r.exit_status, 2);
    EXPECT_EQ(r.err, c.message + "\n");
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

// Control-C in the middle of a step: the run ends with the signal as its reason and leaves
// neither an output nor a temporary file behind.
TEST(CommandLine, InterruptedImportLeavesNoFileBehind) {
  TempDir dir;
  Raster big;
  big.width = big.height = 3000;
  big.transform = {500000, 30, 0, 4000000, 0, -30};
  big.epsg = 32616;
  big.values.resize(size_t(big.width) * big.height);
  for (size_t k = 0; k < big.values.size(); ++k) big.values[k] = 100.0 + double(k % 7919) / 8.0;
  write_geotiff(dir.file("big.tif"), big);
  ASSERT_EQ(mkdir(dir.file("out").c_str(), 0755), 0);

  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    int err = open(dir.file("err.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (err < 0 || dup2(err, STDERR_FILENO) < 0 || chdir(dir.path().c_str()) != 0) _exit(127);
    execl(kMerva, kMerva, "import", "big.tif", "--for", "relumin", "-o", "out", "--quiet",
          static_cast<char*>(nullptr));
    _exit(127);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  kill(pid, SIGINT);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  if (WEXITSTATUS(status) == 0) GTEST_SKIP() << "the import ended before the signal came";
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(dir.read("err.txt"), "merva import: interrupted by signal 2\n");
  EXPECT_EQ(list_dir(dir.file("out")), std::vector<std::string>{});
}

// A signal in the middle of shading, into a GeoTIFF or through the temporary GeoTIFF of a
// COG: the run ends with the signal as its reason and leaves no file behind.
TEST(CommandLine, InterruptedShadeLeavesNoFileBehind) {
  TempDir dir;
  Raster small;
  small.width = small.height = 400;
  small.transform = {500000, 30, 0, 4000000, 0, -30};
  small.values.resize(size_t(small.width) * small.height);
  for (size_t k = 0; k < small.values.size(); ++k) small.values[k] = double(k % 7919) / 8.0;
  write_geotiff(dir.file("small.tif"), small);
  // 40000 x 40000 cells read from those 400 x 400: far more than a run shades before
  // the signal comes.
  dir.write("huge.vrt",
            "<VRTDataset rasterXSize=\"40000\" rasterYSize=\"40000\">\n"
            "  <GeoTransform>500000, 0.3, 0, 4000000, 0, -0.3</GeoTransform>\n"
            "  <VRTRasterBand dataType=\"Float32\" band=\"1\"><SimpleSource>\n"
            "    <SourceFilename relativeToVRT=\"1\">small.tif</SourceFilename>\n"
            "    <SourceBand>1</SourceBand>\n"
            "    <SrcRect xOff=\"0\" yOff=\"0\" xSize=\"400\" ySize=\"400\"/>\n"
            "    <DstRect xOff=\"0\" yOff=\"0\" xSize=\"40000\" ySize=\"40000\"/>\n"
            "  </SimpleSource></VRTRasterBand>\n"
            "</VRTDataset>\n");
  struct Case {
    int signal;
    const char* format;
  } cases[] = {{SIGINT, "GTiff"}, {SIGTERM, "GTiff"}, {SIGHUP, "COG"}};
  for (const Case& c : cases) {
    const std::string out = dir.file("out-" + std::to_string(c.signal));
    ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      int err = open(dir.file("err.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (err < 0 || dup2(err, STDERR_FILENO) < 0 || chdir(dir.path().c_str()) != 0) _exit(127);
      execl(kMerva, kMerva, "-q", "shade", "huge.vrt", "-o", (out + "/relief.tif").c_str(), "-of",
            c.format, static_cast<char*>(nullptr));
      _exit(127);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    kill(pid, c.signal);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(dir.read("err.txt"),
              "merva shade: interrupted by signal " + std::to_string(c.signal) + "\n");
    EXPECT_EQ(list_dir(out), std::vector<std::string>{}) << c.format;
  }
}

}  // namespace
}  // namespace merva_test
