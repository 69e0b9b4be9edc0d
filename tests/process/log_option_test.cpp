// The error log at a place of the caller's choosing (-log=PATH), for the runs that end before any
// server work: the same lines as in dbupdateerror.log, at PATH and nowhere else; the default log
// is then left as it was. A run that succeeds deletes an earlier log at PATH.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/helpers.h"
#include "support/zarvic_process.h"

namespace zarvic::testing {
namespace {

constexpr const char* kDefaultLog = "dbupdateerror.log";
const std::string kEarlierDefaultLog = "EIniFileError\r\nan earlier run's failure\r\n";

// A complete connection on the command line; a run without a phase never uses it.
const std::vector<std::string> kConnection = {"-node=127.0.0.1", "-usr=SYSDBA", "-pas=unused"};

struct TLogPathCase {
  const char* title;
  std::vector<std::string> failing;  // a command line that fails before any server work
  std::vector<std::string> log;      // how the log option is written
  std::string logFile;               // where the log must be, relative to the work directory
};

// The run without -log writes its lines to dbupdateerror.log; the same run with -log must write
// exactly those lines at PATH, and neither delete nor write the default log.
TEST(LogOptionTest, AFailureIsLoggedAtThePathWithTheUsualLines) {
  const TLogPathCase cases[] = {
      {"an option check: dis without inf",
       Concat(kConnection, {"-dis"}),
       {"-log=sub/x.txt"},
       "sub/x.txt"},
      {"mod without a value", Concat(kConnection, {"-mod"}), {"-log=sub/x.txt"}, "sub/x.txt"},
      {"a missing settings file", {"-ini=other"}, {"-log=sub/x.txt"}, "sub/x.txt"},
      {"upd and sql together, with the run flags in the log",
       {"-upd=K", "-sql=fix"},
       {"-LOG=sub/../errors"},
       "errors"},
      {"a missing script file, the log path as its own argument",
       {"-ini=conn", "-sql=my scripts/fix"},
       {"-log", "sub/with blank.log"},
       "sub/with blank.log"},
      {"incomplete connection settings", {"-node=127.0.0.1"}, {"-log=sub/x"}, "sub/x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    TWorkDir dir;
    dir.WriteFile("sub/earlier.txt", "");  // the directory the log goes into
    const TRunResult usual = RunZarvic(dir, c.failing);
    ASSERT_EQ(usual.exitStatus, 255);
    ASSERT_TRUE(usual.logExists);
    dir.WriteFile(kDefaultLog, kEarlierDefaultLog);

    const TRunResult logged = RunZarvic(dir, Concat(c.failing, c.log));

    EXPECT_EQ(logged.exitStatus, 255);
    const TCrLfFile log = ReadCrLfFile(dir.File(c.logFile));
    EXPECT_TRUE(log.exists) << c.logFile;
    EXPECT_TRUE(log.wellFormed);
    EXPECT_EQ(log.lines, usual.logLines);
    EXPECT_EQ(dir.ReadFile(kDefaultLog), kEarlierDefaultLog) << "the default log was touched";
  }
}

TEST(LogOptionTest, ASuccessfulRunDeletesTheEarlierLogAtThePath) {
  TWorkDir dir;
  dir.WriteFile("sub/x.txt", kEarlierDefaultLog);
  dir.WriteFile(kDefaultLog, kEarlierDefaultLog);

  const TRunResult run = RunZarvic(dir, Concat(kConnection, {"-log=sub/x.txt"}));

  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_FALSE(dir.Exists("sub/x.txt")) << "the earlier log at the path is still there";
  EXPECT_EQ(dir.ReadFile(kDefaultLog), kEarlierDefaultLog) << "the default log was touched";
}

// The log's place is read before every other option, so that their failures go there; an empty
// value leaves no place but the default, where the refusal is logged before the run flags are set.
TEST(LogOptionTest, AnEmptyLogValueIsRefusedInTheDefaultLog) {
  const std::vector<std::vector<std::string>> cases = {
      {"-log="},
      {"-log"},
      {"-log=\"\""},
      {"-upd=K", "-sql=fix", "-log="},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(::testing::PrintToString(args));
    TWorkDir dir;
    const TRunResult run = RunZarvic(dir, Concat(kConnection, args));
    EXPECT_EQ(run.exitStatus, 255);
    EXPECT_EQ(run.logLines,
              (std::vector<std::string>{"ECmdLineError", "Zarvic: invalid command line syntax."}));
  }
}

// No directory is made for the log and no other place is chosen instead: the run is refused
// before anything else, with exit status 255 and the refusal on standard error, the one place
// left to say why.
TEST(LogOptionTest, ALogInAMissingDirectoryIsWrittenNowhere) {
  TWorkDir dir;
  const TProcessResult run = RunProgram({ZarvicBinary(), "-mod", "-log=missing/x.txt"}, dir.Path());
  EXPECT_EQ(run.exitStatus, 255);
  EXPECT_FALSE(dir.Exists("missing"));
  EXPECT_FALSE(dir.Exists("dbupdateerror.log"));
  const std::string refusal =
      "Cannot create file \"" + dir.File("missing/x.txt") + "\". No such file or directory";
  EXPECT_EQ(run.stderrText, "zarvic: the error log could not be written: " + refusal +
                                "\nEFCreateError\n" + refusal + "\n");
  EXPECT_EQ(run.stdoutText, "");
}

}  // namespace
}  // namespace zarvic::testing
