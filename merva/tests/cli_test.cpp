// merva's command line: help for every subcommand, and one line for a mistake.
#include <gtest/gtest.h>

#include "support.h"

namespace merva_test {
namespace {

TEST(CommandLine, EverySubcommandHasHelp) {
  ScratchDir dir;
  for (const char* sub : {"import", "segments", "render", "export", "shade"}) {
    Outcome r = run(kMerva, {sub, "--help"}, dir.path());
    EXPECT_EQ(r.status, 0) << sub;
    EXPECT_NE(r.out.find(std::string("Usage: merva ") + sub), std::string::npos) << r.out;
  }
}

TEST(CommandLine, MistakesGiveOneLineAndAFailureStatus) {
  ScratchDir dir;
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
  };
  for (const Case& c : cases) {
    Outcome r = run(kMerva, c.args, dir.path());
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, c.message + "\n");
  }
}

}  // namespace
}  // namespace merva_test
