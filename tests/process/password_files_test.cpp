// Passwords from files and from standard input (-pasfile, -pwdfile), refused through the built
// zarvic before any server work: the run ends with 255 and the error log of the option or the
// file, and the log never holds what the file or standard input held.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/helpers.h"
#include "support/zarvic_process.h"

namespace zarvic::testing {
namespace {

// Both pw.txt and the first line of fromStdin hold this text, and no expected log line contains
// it, so finding it in a log means the password leaked.
constexpr const char* kSecret = "Secret-7f3a";

struct TPasswordFileCase {
  const char* title;
  std::vector<std::string> args;
  std::string stdinText;
  std::vector<std::string> expectedLog;  // "$DIR" stands for the work directory
};

TEST(PasswordFilesProcessTest, RefusalsWriteTheirLog) {
  const std::vector<std::string> syntax = {"ECmdLineError", "Zarvic: invalid command line syntax."};
  // The secret is the first line here. One case puts "\r\n" in front, which moves it to the second
  // line, and the run must still be refused: a later line never stands in for an empty first one.
  const std::string fromStdin = std::string(kSecret) + "\nsecond line\n";
  const TPasswordFileCase cases[] = {
      {"pas and pasfile", {"-ini=conn", "-pas=x", "-pasfile=pw.txt"}, "", syntax},
      {"pwd and pwdfile", {"-ini=conn", "-mod=APPUSER", "-pwdfile=pw.txt", "-pwd=x"}, "", syntax},
      {"pas and pasfile from standard input",
       {"-ini=conn", "-pasfile=-", "-pas=x"},
       fromStdin,
       syntax},
      {"both from standard input",
       {"-ini=conn", "-mod=APPUSER", "-pwdfile=-", "-pasfile=-"},
       fromStdin,
       syntax},
      {"pwdfile from empty standard input",
       {"-ini=conn", "-mod=APPUSER", "-pwdfile=-"},
       "",
       syntax},
      {"pwdfile without a name, from empty standard input",
       {"-ini=conn", "-pwdfile", "-mod=APPUSER"},
       "",
       syntax},
      {"pwdfile from standard input with an empty first line",
       {"-ini=conn", "-mod=APPUSER", "-pwdfile=-"},
       "\r\n" + fromStdin,
       syntax},
      {"pasfile from empty standard input",
       {"-node=127.0.0.1", "-usr=SYSDBA", "-pasfile=-", "-inf=report"},
       "",
       {"EIniFileError",
        "Zarvic: invalid command line syntax. Server and database user login must be "
        "specified."}},
      {"missing pasfile",
       {"-ini=conn", "-pasfile=secret/pw"},
       "",
       {"EFileMissingError", "Zarvic: File not found:", "", "$DIR/secret/pw"}},
      {"missing pwdfile",
       {"-ini=conn", "-mod=APPUSER", "-pwdfile=secret/../none.txt"},
       "",
       {"EFileMissingError", "Zarvic: File not found:", "", "$DIR/none.txt"}},
      {"pasfile is a directory",
       {"-ini=conn", "-pasfile=secret"},
       "",
       {"EFOpenError", "Cannot open file \"$DIR/secret\". Is a directory"}},
  };
  for (const TPasswordFileCase& c : cases) {
    RunCase(c.title, [&] {
      TWorkDir dir;
      // With valid connection settings in place, the -ini=conn cases are refused for their
      // password option and not for a missing login.
      dir.WriteFile("conn.ini", LocalSettingsFile("not-used"));
      // pw.txt really exists, so the cases that give a password twice fail for the combination,
      // not for an unreadable file.
      dir.WriteFile("pw.txt", std::string(kSecret) + "\r\n");
      // Writing .keep creates the directory "secret". That makes -pasfile=secret a directory,
      // secret/pw a missing file in an existing directory, and secret/../none.txt a path the log
      // must show shortened to $DIR/none.txt.
      dir.WriteFile("secret/.keep", "");
      const TRunResult result =
          RunZarvic(dir, c.args, "report.ini", kDefaultRunTimeout, c.stdinText);
      EXPECT_EQ(result.exitStatus, 255);
      const std::vector<std::string> expected = InWorkDir(c.expectedLog, dir.Path());
      EXPECT_EQ(result.logLines, expected);
      // The case with -inf=report would leave a report if the run went on after the refusal.
      EXPECT_FALSE(result.reportExists);
      // The comparison above does not stop the test, so when the log differs from the expected
      // one, this loop still tells whether the difference exposes the password.
      for (const std::string& line : result.logLines) {
        EXPECT_EQ(line.find(kSecret), std::string::npos) << "the log holds the password";
      }
    });
  }
}

}  // namespace
}  // namespace zarvic::testing
