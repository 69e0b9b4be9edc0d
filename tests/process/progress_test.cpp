// zarvic -v before any server work: the options step on standard error, and after a failure the
// error log's lines there too; the exit status and the log are those of the same run without -v.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/helpers.h"
#include "support/zarvic_process.h"

namespace zarvic::testing {
namespace {

TEST(ProgressProcessTest, TheOptionsStepAndItsFailureOnStandardError) {
  struct TCase {
    const char* title;
    std::vector<std::string> args;  // without -v
    std::string progressOption;
    bool fails;
  };
  const TCase cases[] = {
      {"settings and no phase", {"-ini=conn"}, "-v", false},
      {"refused combination", {"-ini=conn", "-upd=K", "-sql=fix"}, "-v", true},
      {"missing settings file: a message of several lines", {"-ini=other"}, "-V", true},
      {"no login", {"-dbf=x"}, "-v", true},
  };
  for (const TCase& c : cases) {
    RunCase(c.title, [&] {
      TWorkDir dir;
      dir.WriteFile("conn.ini", LocalSettingsFile("not-used"));
      const TRunResult quiet = RunZarvic(dir, c.args);  // fails the test on console output

      std::vector<std::string> argv = Concat({ZarvicBinary(), c.progressOption}, c.args);
      const TProcessResult shown = RunProgram(argv, dir.Path());
      const TCrLfFile log = ReadCrLfFile(dir.File("dbupdateerror.log"));
      EXPECT_EQ(shown.exitStatus, quiet.exitStatus);
      EXPECT_EQ(shown.exitStatus, c.fails ? 255 : 0);
      EXPECT_EQ(log.exists, c.fails);
      EXPECT_EQ(log.lines, quiet.logLines);
      EXPECT_EQ(shown.stdoutText, "");

      std::vector<std::string> expected = {"zarvic: options ..."};
      expected.push_back(c.fails ? "zarvic: options failed (T s)" : "zarvic: options done (T s)");
      expected.insert(expected.end(), log.lines.begin(), log.lines.end());
      EXPECT_EQ(ProgressLines(shown.stderrText), expected);
    });
  }
}

}  // namespace
}  // namespace zarvic::testing
