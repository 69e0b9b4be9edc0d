// The built zarvic run the way an installer runs it, for the runs that end before any server
// work: what it leaves behind is the exit status and the error log, and nothing on the console.
#include "app/run_driver.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "support/helpers.h"
#include "support/zarvic_process.h"

namespace zarvic {
namespace {

using testing::InWorkDir;
using testing::RunZarvic;
using testing::TWorkDir;

// A valid settings file; its password is never used.
std::string Settings() { return testing::LocalSettingsFile("not-used"); }

struct TLogCase {
  const char* title;
  std::vector<std::string> args;
  std::vector<std::string> expectedLog;  // "$DIR" stands for the work directory
};

TEST(RunDriverProcessTest, FailuresBeforeServerWorkWriteTheirLog) {
  const TLogCase cases[] = {
      {"no options",
       {},
       {"EIniFileError",
        "Zarvic: invalid command line syntax. Server and database user login must be "
        "specified."}},
      {"mod without value",
       {"-ini=conn", "-mod"},
       {"ECmdLineError", "Zarvic: invalid command line syntax."}},
      {"upd and sql together",
       {"-ini=conn", "-upd=K", "-sql=fix"},
       {"ECmdLineError", "Zarvic: invalid command line syntax.", "SQL command: , in line: 0",
        "Update number: 0", "SQL file: "}},
      {"missing script file",
       {"-ini=conn", "-sql=my scripts/fix"},
       {"EFileMissingError", "Zarvic: File not found:", "", "$DIR/my scripts/fix.sql",
        "SQL command: , in line: 0", "SQL file: "}},
      {"missing settings file",
       {"-ini=other"},
       {"EFileMissingError", "Zarvic: File not found:", "", "$DIR/other.ini"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    TWorkDir dir;
    dir.WriteFile("conn.ini", Settings());
    const auto result = RunZarvic(dir, c.args);
    EXPECT_EQ(result.exitStatus, 255);
    const std::vector<std::string> expected = InWorkDir(c.expectedLog, dir.Path());
    EXPECT_TRUE(result.logExists);
    EXPECT_EQ(result.logLines, expected);
  }
}

TEST(RunDriverProcessTest, ValidSettingsAndNoPhaseEndWithZeroAndNoLog) {
  TWorkDir dir;
  dir.WriteFile("conn.ini", Settings());
  dir.WriteFile("dbupdateerror.log", "EIniFileError\r\nan earlier failure\r\n");
  const auto result = RunZarvic(dir, {"-ini=conn", "-e=1", "-dbf="});
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_FALSE(result.logExists) << "the log of the earlier run was not deleted";
  EXPECT_EQ(result.stdoutText, "");
  EXPECT_EQ(result.stderrText, "");
}

// The objects the dynamic loader opens during a run of the built zarvic, from its own trace
// (LD_DEBUG=files, written to stderr), and the run's exit status.
std::pair<int, std::string> LoaderTrace(const TWorkDir& dir, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"env", "LD_DEBUG=files", testing::ZarvicBinary()};
  argv.insert(argv.end(), args.begin(), args.end());
  const auto result = testing::RunProgram(argv, dir.Path());
  return {result.exitStatus, result.stderrText};
}

// A run without a phase neither loads the Firebird client nor the cipher library: it ends
// before anything is deciphered. A run with a phase deciphers the password before it connects
// (here to a closed port, so it fails there).
TEST(RunDriverProcessTest, OnlyARunWithAPhaseLoadsTheClientAndCipherLibraries) {
  TWorkDir dir;
  dir.WriteFile("conn.ini", Settings());
  const auto [noPhaseStatus, noPhaseTrace] = LoaderTrace(dir, {"-ini=conn"});
  EXPECT_EQ(noPhaseStatus, 0);
  ASSERT_NE(noPhaseTrace.find("libc.so"), std::string::npos) << "no loader trace";
  EXPECT_EQ(noPhaseTrace.find("libcrypto"), std::string::npos);
  EXPECT_EQ(noPhaseTrace.find("libfbclient"), std::string::npos);

  const auto [phaseStatus, phaseTrace] =
      LoaderTrace(dir, {"-ini=conn", "-node=127.0.0.1/1", "-bkp=nightly"});
  EXPECT_EQ(phaseStatus, 255);
  EXPECT_NE(phaseTrace.find("libcrypto"), std::string::npos);
  EXPECT_NE(phaseTrace.find("libfbclient"), std::string::npos);
}

TEST(RunDriverProcessTest, AFailedRunReplacesTheEarlierLog) {
  TWorkDir dir;
  dir.WriteFile("dbupdateerror.log", std::string(10000, 'x'));
  const auto result = RunZarvic(dir, {"-mod"});
  EXPECT_EQ(result.exitStatus, 255);
  EXPECT_EQ(result.logLines,
            (std::vector<std::string>{"ECmdLineError", "Zarvic: invalid command line syntax."}));
}

TEST(RunDriverProcessTest, QuotedArgumentsReachTheOptions) {
  TWorkDir dir;
  dir.WriteFile("my conn.ini", Settings());
  EXPECT_EQ(RunZarvic(dir, {"-ini", "my conn.ini"}).exitStatus, 0);
  EXPECT_EQ(RunZarvic(dir, {"-ini=my conn"}).exitStatus, 0);
  EXPECT_EQ(RunZarvic(dir, {"-ini=\"my conn.ini\""}).exitStatus, 0);
  // Unknown options and stray words change nothing and print nothing.
  EXPECT_EQ(RunZarvic(dir, {"--help", "-ini=my conn", "stray", "-version"}).exitStatus, 0);
}

}  // namespace
}  // namespace zarvic
