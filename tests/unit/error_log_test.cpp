/*
 * Checks the lines written to the error log for a failed run: the error's class name and message,
 * then where in the SQL work the run stood. That place comes from a progress object which the run
 * updates as it moves through scripts. Two flags, one for updates and one for a script, choose
 * which of its details are added. The tests set up the progress, build the lines from it and an
 * error, and compare the whole list, so the order of the lines is checked too.
 */
#include "app/error_log.h"

#include <gtest/gtest.h>

#include "platform/program_errors.h"

namespace zarvic {
namespace {

// Either flag adds the statement line; the update flag adds the number and the script flag the
// file name, in that order. With neither flag the progress is left out, although it is filled.
TEST(ErrorLogTest, LinesFollowTheRunFlags) {
  TRunProgress progress;
  // One progress object serves all the cases, so the differences between the expected lists come
  // from the flags alone.
  progress.StartUpdateScript("updatedb_K57.sql", 57);
  progress.MoveToLine(8);
  progress.TakeStatementLine("WHERE ID = 1");
  const ECmdLineError error("Zarvic: invalid command line syntax.");
  struct {
    bool update;
    bool script;
    TTextList expected;
  } cases[] = {
      {false, false, {"ECmdLineError", "Zarvic: invalid command line syntax."}},
      {true,
       false,
       {"ECmdLineError", "Zarvic: invalid command line syntax.",
        "SQL command: WHERE ID = 1, in line: 8", "Update number: 57"}},
      {false,
       true,
       {"ECmdLineError", "Zarvic: invalid command line syntax.",
        "SQL command: WHERE ID = 1, in line: 8", "SQL file: updatedb_K57.sql"}},
      {true,
       true,
       {"ECmdLineError", "Zarvic: invalid command line syntax.",
        "SQL command: WHERE ID = 1, in line: 8", "Update number: 57",
        "SQL file: updatedb_K57.sql"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(BuildErrorLogLines(error, c.update, c.script, progress), c.expected);
  }
}

// Covers a progress with no statement read yet. The line index is then logged as -1, unchanged,
// and the statement text is empty.
TEST(ErrorLogTest, NegativeLineIndexAndMultiLineMessage) {
  TRunProgress progress;
  progress.StartScriptPhase();
  // Names the last update already done, so the one logged as failing is the next: 10 gives 11.
  progress.ExpectUpdateAfter(10);
  const EConvertError error("'X3' is not a valid integer value");
  EXPECT_EQ(BuildErrorLogLines(error, true, false, progress),
            (TTextList{"EConvertError", "'X3' is not a valid integer value",
                       "SQL command: , in line: -1", "Update number: 11"}));

  // The message has line breaks of its own, including an empty line, and they must reach the
  // joined text unchanged.
  const EFileMissingError missing("Zarvic: File not found:\r\n\r\n/w/fix.sql");
  const TTextList lines = BuildErrorLogLines(missing, false, true, TRunProgress{});
  EXPECT_EQ(JoinLinesCrLf(lines),
            "EFileMissingError\r\nZarvic: File not found:\r\n\r\n/w/fix.sql\r\n"
            "SQL command: , in line: 0\r\nSQL file: \r\n");
}

TEST(ErrorLogTest, ClassNamesOfEveryErrorClass) {
  EXPECT_STREQ(Exception("m").ClassName(), "Exception");
  EXPECT_STREQ(EFileMissingError("m").ClassName(), "EFileMissingError");
  EXPECT_STREQ(ECmdLineError("m").ClassName(), "ECmdLineError");
  EXPECT_STREQ(EIniFileError("m").ClassName(), "EIniFileError");
  EXPECT_STREQ(ESQLReadError("m").ClassName(), "ESQLReadError");
  EXPECT_STREQ(EOptDataError("m").ClassName(), "EOptDataError");
  // The reference keeps the temporary alive as a whole EOptDataError, so the name read through the
  // base type must still be that of the derived class. Code that catches Exception by reference
  // depends on this for the log's first line.
  const Exception& base = EOptDataError("Zarvic: No data in table OPT");
  EXPECT_STREQ(base.ClassName(), "EOptDataError");
  EXPECT_EQ(base.Message(), "Zarvic: No data in table OPT");
}

// The directory is passed in by the caller, and only the fixed file name is appended to it.
TEST(ErrorLogTest, LogLivesInTheCurrentDirectory) {
  EXPECT_EQ(ErrorLogPath("/srv/setup"), "/srv/setup/dbupdateerror.log");
}

}  // namespace
}  // namespace zarvic
