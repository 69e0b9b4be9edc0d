// The check of a backup file by itself (-chk): it reads a file on this machine, needs no server
// and no connection option, and says by its exit status and error log whether the file is whole.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/helpers.h"
#include "support/zarvic_process.h"

namespace zarvic::testing {
namespace {

constexpr const char* kSyntax = "Zarvic: invalid command line syntax.";

TEST(CheckOptionTest, AWholeFilePassesAndACutOneFailsWithItsByte) {
  const std::string whole =
      ReadBytes(RepositoryRoot() + "/tests/fixtures/firebird3_16k_wide_key.fbk");
  ASSERT_EQ(whole.size() % 512, 0u);
  TWorkDir dir;
  WriteBytes(dir.File("nightly.fbk"), whole);
  WriteBytes(dir.File("cut.fbk"), whole.substr(0, whole.size() - 512));

  // A relative name is the current directory's, with .fbk when it has no extension.
  const TRunResult passed = RunZarvic(dir, {"-chk=nightly"});
  EXPECT_EQ(passed.exitStatus, 0);
  EXPECT_FALSE(passed.logExists) << ::testing::PrintToString(passed.logLines);

  const TRunResult failed = RunZarvic(dir, {"-chk=cut.fbk"});
  EXPECT_EQ(failed.exitStatus, 255);
  EXPECT_EQ(failed.logLines,
            (std::vector<std::string>{"EFIBClientError",
                                      "Zarvic: The backup file " + dir.File("cut.fbk") +
                                          " does not restore: the backup file ends at byte " +
                                          std::to_string(whole.size() - 512) +
                                          " before its end record: it is incomplete."}));

  const TRunResult missing = RunZarvic(dir, {"-chk=none"});
  EXPECT_EQ(missing.exitStatus, 255);
  EXPECT_EQ(missing.logLines,
            (std::vector<std::string>{"EFIBClientError",
                                      "Zarvic: The backup file " + dir.File("none.fbk") +
                                          " cannot be read: No such file or directory."}));
}

TEST(CheckOptionTest, WithOtherWorkOrWithoutAFileItIsASyntaxError) {
  const std::vector<std::vector<std::string>> commandLines = {
      {"-chk"},           {"-chk="},           {"-chk=a", "-upd=K"}, {"-chk=a", "-bkp=b"},
      {"-chk=a", "-res"}, {"-chk=a", "-plan"}, {"-chk=a", "-sql=x"}, {"-chk=a", "-inf=r"}};
  for (const std::vector<std::string>& args : commandLines) {
    SCOPED_TRACE(::testing::PrintToString(args));
    TWorkDir dir;
    const TRunResult run = RunZarvic(dir, args);
    EXPECT_EQ(run.exitStatus, 255);
    EXPECT_EQ(run.logLines, (std::vector<std::string>{"ECmdLineError", kSyntax}));
  }
}

}  // namespace
}  // namespace zarvic::testing
