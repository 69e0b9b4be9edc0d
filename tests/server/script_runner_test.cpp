// The script executor seen from outside: the built zarvic runs a script file (-sql, and -upd where
// the transaction handling differs) against a fresh database on the local server. Where statement
// boundaries lie shows in the rows the statements leave, and in where a deliberately failing
// statement is reported: the error log names the last line taken into the statement and the line
// index the reader stood on, and the server's own message (with its line and column) shows the
// exact text that reached the server. How a statement is sent shows on the wire, in the round
// trips it costs.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/live_server.h"
#include "support/round_trips.h"
#include "support/zarvic_db_fixture.h"
#include "support/zarvic_process.h"

namespace zarvic::testing {
namespace {

constexpr const char* kScriptName = "script.sql";
const std::string kNoteTable =
    "CREATE TABLE NOTE (ID INTEGER NOT NULL PRIMARY KEY, TXT VARCHAR(200))";

TRows Notes(const TTestDatabase& db) {
  return db.QueryStrings("SELECT ID, TXT FROM NOTE ORDER BY ID");
}

bool TableExists(const TTestDatabase& db, const std::string& name) {
  return db.QueryInt("SELECT COUNT(*) FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = '" + name +
                     "'") == 1;
}

// The log of a script run whose statement failed on the server.
std::vector<std::string> ServerFailureLog(const TTestDatabase& db, const TWorkDir& dir,
                                          const std::vector<std::string>& failingStatement,
                                          const std::string& statementLine, int lineIndex,
                                          TSentAs sentAs = TSentAs::kEitherWay) {
  std::vector<std::string> log{"EFIBInterBaseError"};
  for (const std::string& line : ServerErrorLines(db, JoinLines(failingStatement), sentAs)) {
    log.push_back(line);
  }
  log.push_back("SQL command: " + statementLine + ", in line: " + std::to_string(lineIndex));
  log.push_back("SQL file: " + dir.File(kScriptName));
  return log;
}

// ---- Block mode, single-line mode, a procedure body

// Block mode: a leading comment line is skipped, the five lines of CREATE TABLE (the empty one
// included) are one statement, and the directive line starts the next.
TEST(ScriptRunnerServerTest, BlockModeExampleCreatesTableAndIndex) {
  TTestDatabase db;
  TWorkDir dir;
  dir.WriteFile(kScriptName, JoinLines({"/* version 12: notes */", "CREATE TABLE NOTE (",
                                        "  ID INTEGER NOT NULL,", "  TXT VARCHAR(200)", ")", "",
                                        "/*!", "CREATE INDEX NOTE_ID ON NOTE (ID)"}));
  const TRunResult result = RunZarvic(dir, ScriptArgs(db, kScriptName));
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_FALSE(result.logExists) << ::testing::PrintToString(result.logLines);
  EXPECT_EQ(FirstColumn(db.QueryStrings("SELECT TRIM(RDB$FIELD_NAME) FROM RDB$RELATION_FIELDS "
                                        "WHERE RDB$RELATION_NAME = 'NOTE' "
                                        "ORDER BY RDB$FIELD_POSITION")),
            (std::vector<std::string>{"ID", "TXT"}));
  EXPECT_EQ(FirstColumn(db.QueryStrings("SELECT TRIM(RDB$RELATION_NAME) FROM RDB$INDICES "
                                        "WHERE RDB$INDEX_NAME = 'NOTE_ID'")),
            (std::vector<std::string>{"NOTE"}));
}

const std::vector<std::string> kSingleLineExample = {"/*!S",
                                                     "INSERT INTO NOTE (ID) VALUES (1)",
                                                     "",
                                                     "/* second row */",
                                                     "INSERT INTO NOTE (ID) VALUES (2)  ",
                                                     "/*! block mode again */",
                                                     "UPDATE NOTE SET TXT = ''",
                                                     "WHERE ID = 1"};

// A procedure body with semicolons is one statement, sent whole and created at once; its output
// values are fetched when it is executed by a later script.
TEST(ScriptRunnerServerTest, ProcedureBodyWithSemicolonsIsOneStatement) {
  TTestDatabase db;
  db.Execute(kNoteTable);
  TWorkDir dir;
  dir.WriteFile(kScriptName, JoinLines({"CREATE PROCEDURE ADD_NOTES (NEW_ID INTEGER)",
                                        "RETURNS (NOTE_COUNT INTEGER)", "AS", "BEGIN",
                                        "  INSERT INTO NOTE (ID) VALUES (:NEW_ID);",
                                        "  INSERT INTO NOTE (ID) VALUES (:NEW_ID + 100);",
                                        "  SELECT COUNT(*) FROM NOTE INTO :NOTE_COUNT;", "END",
                                        "/*!", "COMMENT ON PROCEDURE ADD_NOTES IS 'two notes'"}));
  const TRunResult created = RunZarvic(dir, ScriptArgs(db, kScriptName));
  EXPECT_EQ(created.exitStatus, 1);
  EXPECT_FALSE(created.logExists) << ::testing::PrintToString(created.logLines);
  EXPECT_EQ(FirstColumn(db.QueryStrings("SELECT RDB$DESCRIPTION FROM RDB$PROCEDURES "
                                        "WHERE RDB$PROCEDURE_NAME = 'ADD_NOTES'")),
            (std::vector<std::string>{"two notes"}));

  dir.WriteFile(kScriptName, "EXECUTE PROCEDURE ADD_NOTES(5)\r\n");
  const TRunResult executed = RunZarvic(dir, ScriptArgs(db, kScriptName));
  EXPECT_EQ(executed.exitStatus, 1);
  EXPECT_FALSE(executed.logExists) << ::testing::PrintToString(executed.logLines);
  EXPECT_EQ(Notes(db), (TRows{{"5", std::nullopt}, {"105", std::nullopt}}));
}

// ---- Scripts that run to their end

struct TScriptCase {
  const char* title;
  std::string text;
  TRows notes;  // NOTE afterwards, by ID
};

TEST(ScriptRunnerServerTest, ScriptsLeaveTheRowsTheirStatementsMake) {
  const TScriptCase cases[] = {
      // Lines 6 and 7 are one statement: alone, line 6 would set TXT of both rows and line 7
      // would be rejected.
      {"single-line mode with skipped lines and a closing block",
       JoinLines(kSingleLineExample),
       {{"1", ""}, {"2", std::nullopt}}},
      {"blank and comment lines inside a block statement belong to it",
       JoinLines({"INSERT INTO NOTE (ID, TXT) VALUES (1, 'a", "", "/* kept */", "  \t", "b')"}),
       {{"1", "a\r\n\r\n/* kept */\r\n\r\nb"}}},
      // Codes 0 to 32 at a line's end are cut, everything else stays byte for byte (0x8A and
      // 0xA0 are letters of WIN1250, above code 127).
      {"trailing blanks and controls are cut, leading blanks and bytes above 127 kept",
       JoinLines({"INSERT INTO NOTE (ID, TXT) VALUES (1, 'first  \t",
                  "\t  second \x8A\xA0 \x1F\x01", "')"}),
       {{"1", "first\r\n\t  second \x8A\xA0\r\n"}}},
      {"a directive with a small s selects block mode",
       JoinLines({"/*!S", "INSERT INTO NOTE (ID) VALUES (1)", "INSERT INTO NOTE (ID) VALUES (2)",
                  "/*!s", "UPDATE NOTE SET TXT = 'x'", "WHERE ID = 1"}),
       {{"1", "x"}, {"2", std::nullopt}}},
      {"single-line mode stays until a directive without S",
       JoinLines({"/*!S", "INSERT INTO NOTE (ID) VALUES (1)", "/*!S again",
                  "INSERT INTO NOTE (ID) VALUES (2)", "/*! anything", "UPDATE NOTE SET TXT = 'y'",
                  "WHERE ID = 2"}),
       {{"1", std::nullopt}, {"2", "y"}}},
      {"a directive without closing comment ends the block statement before it",
       JoinLines({"INSERT INTO NOTE (ID, TXT)", "VALUES (1, 'a')", "/*!S no closing",
                  "INSERT INTO NOTE (ID) VALUES (2)"}),
       {{"1", "a"}, {"2", std::nullopt}}},
      {"the last statement needs no line end",
       "INSERT INTO NOTE (ID) VALUES (1)",
       {{"1", std::nullopt}}},
      {"a NUL byte ends the text",
       "INSERT INTO NOTE (ID) VALUES (1)\r\n" + std::string(1, '\0') +
           "INSERT INTO NOTE (ID) VALUES (2)\r\n",
       {{"1", std::nullopt}}},
      {"a NUL byte inside a line ends the text there",
       "INSERT INTO NOTE (ID) VALUES (1)" + std::string(1, '\0') + ", 2)\r\ngarbage\r\n",
       {{"1", std::nullopt}}},
      {"a NUL byte first leaves nothing to run",
       std::string(1, '\0') + "INSERT INTO NOTE (ID) VALUES (1)\r\n",
       {}},
  };
  for (const TScriptCase& c : cases) {
    RunCase(c.title, [&] {
      TTestDatabase db;
      db.Execute(kNoteTable);
      TWorkDir dir;
      dir.WriteFile(kScriptName, c.text);
      const TRunResult result = RunZarvic(dir, ScriptArgs(db, kScriptName));
      EXPECT_EQ(result.exitStatus, 1);
      EXPECT_FALSE(result.logExists) << ::testing::PrintToString(result.logLines);
      EXPECT_EQ(Notes(db), c.notes);
    });
  }
}

// A script without statements is still one script run; it changes nothing.
TEST(ScriptRunnerServerTest, ScriptWithoutStatementsRunsAndChangesNothing) {
  const struct {
    const char* title;
    std::string text;
  } cases[] = {
      {"empty file", ""},
      {"line ends only", "\r\n\n\r"},
      {"blank, comment and directive lines",
       JoinLines(
           {"", "  \t", "/* nothing here", "/*!S", "", "/* still nothing */", "/*! block", "   "})},
  };
  for (const auto& c : cases) {
    RunCase(c.title, [&] {
      TTestDatabase db;
      db.Execute(kNoteTable);
      db.Execute("INSERT INTO NOTE (ID, TXT) VALUES (1, 'before')");
      TWorkDir dir;
      dir.WriteFile(kScriptName, c.text);
      const TRunResult result = RunZarvic(dir, ScriptArgs(db, kScriptName));
      EXPECT_EQ(result.exitStatus, 1);
      EXPECT_FALSE(result.logExists) << ::testing::PrintToString(result.logLines);
      EXPECT_EQ(Notes(db), (TRows{{"1", "before"}}));
      EXPECT_EQ(db.QueryInt("SELECT COUNT(*) FROM RDB$RELATIONS WHERE RDB$SYSTEM_FLAG = 0"), 1);
    });
  }
}

// ---- Where a failing statement is reported

struct TFailureCase {
  const char* title;
  std::vector<std::string> lines;             // the script file, CR LF after each line
  std::vector<std::string> failingStatement;  // the lines the server should get, right-trimmed
  std::string statementLine;
  int lineIndex;
  bool noteExists = true;  // NOTE is made before the run
  // A statement of nothing but a comment is prepared, like anything that is neither a definition
  // nor a plain data change; the server words its error differently when it comes in one call.
  TSentAs sentAs = TSentAs::kEitherWay;
};

TEST(ScriptRunnerServerTest, FailingStatementIsReportedWithItsLastLineAndIndex) {
  const std::vector<std::string> procedure = {"CREATE PROCEDURE BAD_NOTE",
                                              "AS",
                                              "BEGIN",
                                              "  INSERT INTO NOTE (ID) VALUES (1);",
                                              "  INSERT INTO NO_SUCH_TABLE (ID) VALUES (2);",
                                              "END"};
  std::vector<std::string> procedureScript = procedure;
  procedureScript.insert(procedureScript.end(), {"/*!", "INSERT INTO NOTE (ID) VALUES (3)"});

  const TFailureCase cases[] = {
      {"notes script, second statement fails at the end of the file",
       {"/* version 12: notes */", "CREATE TABLE NOTE (", "  ID INTEGER NOT NULL,",
        "  TXT VARCHAR(200)", ")", "", "/*!", "CREATE INDEX NOTE_ID ON NO_SUCH_TABLE (ID)"},
       {"CREATE INDEX NOTE_ID ON NO_SUCH_TABLE (ID)"},
       "CREATE INDEX NOTE_ID ON NO_SUCH_TABLE (ID)",
       8,
       false},
      {"notes script, first statement fails: its last line is the empty one",
       {"/* version 12: notes */", "CREATE TABLE NOTE (", "  ID INTEGER NOT NULL,",
        "  TXT VARCHAR(200) BOGUS", ")", "", "/*!", "CREATE INDEX NOTE_ID ON NOTE (ID)"},
       {"CREATE TABLE NOTE (", "  ID INTEGER NOT NULL,", "  TXT VARCHAR(200) BOGUS", ")", ""},
       "",
       6,
       false},
      {"single-line script, line 1 fails",
       {"/*!S", "INSERT INTO NO_SUCH_TABLE (ID) VALUES (1)", "", "/* second row */",
        "INSERT INTO NOTE (ID) VALUES (2)  ", "/*! block mode again */", "UPDATE NOTE SET TXT = ''",
        "WHERE ID = 1"},
       {"INSERT INTO NO_SUCH_TABLE (ID) VALUES (1)"},
       "INSERT INTO NO_SUCH_TABLE (ID) VALUES (1)",
       1},
      {"single-line script, line 4 fails without its trailing blanks",
       {"/*!S", "INSERT INTO NOTE (ID) VALUES (1)", "", "/* second row */",
        "INSERT INTO NOTE (NOPE) VALUES (2)  ", "/*! block mode again */",
        "UPDATE NOTE SET TXT = ''", "WHERE ID = 1"},
       {"INSERT INTO NOTE (NOPE) VALUES (2)"},
       "INSERT INTO NOTE (NOPE) VALUES (2)",
       4},
      {"single-line script, the closing block statement fails",
       {"/*!S", "INSERT INTO NOTE (ID) VALUES (1)", "", "/* second row */",
        "INSERT INTO NOTE (ID) VALUES (2)  ", "/*! block mode again */", "UPDATE NOTE SET TXT = ''",
        "WHERE NOPE = 1"},
       {"UPDATE NOTE SET TXT = ''", "WHERE NOPE = 1"},
       "WHERE NOPE = 1",
       8},
      {"procedure body is sent whole, up to the directive", procedureScript, procedure, "END", 6},
      {"without a directive the whole file is one statement",
       {"INSERT INTO NOTE (ID) VALUES (1)", "", "/* c */", "INSERT INTO NOTE (ID) VALUES (2)"},
       {"INSERT INTO NOTE (ID) VALUES (1)", "", "/* c */", "INSERT INTO NOTE (ID) VALUES (2)"},
       "INSERT INTO NOTE (ID) VALUES (2)",
       4},
      {"two blank lines before a directive end the statement",
       {"INSERT INTO NO_SUCH_TABLE (ID) VALUES (1)", "", "  \t", "/*!",
        "INSERT INTO NOTE (ID) VALUES (2)"},
       {"INSERT INTO NO_SUCH_TABLE (ID) VALUES (1)", "", ""},
       "",
       3},
      {"second of three single-line statements fails",
       {"/*!S", "INSERT INTO NOTE (ID) VALUES (1)", "INSERT INTO NO_SUCH_TABLE (ID) VALUES (2)",
        "INSERT INTO NOTE (ID) VALUES (3)"},
       {"INSERT INTO NO_SUCH_TABLE (ID) VALUES (2)"},
       "INSERT INTO NO_SUCH_TABLE (ID) VALUES (2)",
       2},
      {"an indented comment is SQL and goes to the server",
       {"/*!S", "INSERT INTO NOTE (ID) VALUES (1)", "   /* indented */",
        "INSERT INTO NOTE (ID) VALUES (2)"},
       {"   /* indented */"},
       "   /* indented */",
       2,
       true,
       TSentAs::kPrepared},
      {"an indented comment starts a block statement",
       {"INSERT INTO NOTE (ID) VALUES (1)", "/*!", " /* indented */", "/*!",
        "INSERT INTO NOTE (ID) VALUES (2)"},
       {" /* indented */"},
       " /* indented */",
       3,
       true,
       TSentAs::kPrepared},
      {"a line comment is SQL",
       {"/*!S", "-- note", "INSERT INTO NOTE (ID) VALUES (1)"},
       {"-- note"},
       "-- note",
       1,
       true,
       TSentAs::kPrepared},
      {"a comment over two lines is recognised on its first line only",
       {"/* first", "   second */", "INSERT INTO NOTE (ID) VALUES (1)"},
       {"   second */", "INSERT INTO NOTE (ID) VALUES (1)"},
       "INSERT INTO NOTE (ID) VALUES (1)",
       3},
      {"SET TERM is sent and rejected",
       {"/*!S", "SET TERM ^ ;", "INSERT INTO NOTE (ID) VALUES (1)"},
       {"SET TERM ^ ;"},
       "SET TERM ^ ;",
       1},
      {"SET TERM starts a block statement like any SQL line",
       {"SET TERM ^ ;", "CREATE PROCEDURE P AS BEGIN EXIT; END^", "SET TERM ; ^"},
       {"SET TERM ^ ;", "CREATE PROCEDURE P AS BEGIN EXIT; END^", "SET TERM ; ^"},
       "SET TERM ; ^",
       3},
      {"a directive with a small s selects block mode",
       {"/*!s", "INSERT INTO NOTE (ID)", "VALUES (NOPE)"},
       {"INSERT INTO NOTE (ID)", "VALUES (NOPE)"},
       "VALUES (NOPE)",
       3},
  };
  for (const TFailureCase& c : cases) {
    RunCase(c.title, [&] {
      TTestDatabase db;
      if (c.noteExists) db.Execute(kNoteTable);
      TWorkDir dir;
      dir.WriteFile(kScriptName, JoinLines(c.lines));
      const TRunResult result = RunZarvic(dir, ScriptArgs(db, kScriptName));
      EXPECT_EQ(result.exitStatus, 255);
      EXPECT_TRUE(result.logExists);
      EXPECT_EQ(result.logLines, ServerFailureLog(db, dir, c.failingStatement, c.statementLine,
                                                  c.lineIndex, c.sentAs));
      // Everything the file did before the failure is rolled back.
      if (c.noteExists) {
        EXPECT_EQ(Notes(db), TRows{});
        EXPECT_EQ(db.QueryInt("SELECT COUNT(*) FROM RDB$PROCEDURES WHERE RDB$SYSTEM_FLAG = 0"), 0);
      } else {
        EXPECT_FALSE(TableExists(db, "NOTE"));
      }
    });
  }
}

// ---- Line ends

// LF, CR and CR LF, alone or mixed, cut the same lines; a line end at the very end of the text
// adds no line, a second one adds an empty line. Statement lines always reach the server joined
// by CR LF, whatever the file used.
TEST(ScriptRunnerServerTest, LineEndsGiveTheSameStatements) {
  const struct {
    const char* title;
    std::vector<std::string> ends;  // used in turn after each line
  } lineEnds[] = {
      {"LF", {"\n"}},
      {"CR", {"\r"}},
      {"CR LF", {"\r\n"}},
      {"mixed", {"\n", "\r", "\r\n"}},
  };
  auto join = [](const std::vector<std::string>& lines, const std::vector<std::string>& ends,
                 int trailingEnds) {
    std::string text;
    for (size_t i = 0; i < lines.size(); ++i) {
      if (i > 0) text += ends[(i - 1) % ends.size()];
      text += lines[i];
    }
    for (int i = 0; i < trailingEnds; ++i) text += ends[i % ends.size()];
    return text;
  };
  const std::vector<std::string> good = {"/* line ends */",
                                         "INSERT INTO NOTE (ID, TXT) VALUES (1, 'first  \t",
                                         "   second')",
                                         "/*!S",
                                         "INSERT INTO NOTE (ID) VALUES (2)   ",
                                         "",
                                         "UPDATE NOTE SET TXT = 'two' WHERE ID = 2"};
  const std::vector<std::string> bad = {"INSERT INTO NOTE (ID) VALUES (1)", "/*!", "INSERT INTO",
                                        "   NO_SUCH_TABLE (ID) VALUES (2)  \t"};

  for (const auto& lineEnd : lineEnds) {
    for (int trailingEnds = 0; trailingEnds <= 2; ++trailingEnds) {
      RunCase(std::string(lineEnd.title) +
                  ", line ends after the last line: " + std::to_string(trailingEnds),
              [&] {
                {
                  TTestDatabase db;
                  db.Execute(kNoteTable);
                  TWorkDir dir;
                  dir.WriteFile(kScriptName, join(good, lineEnd.ends, trailingEnds));
                  const TRunResult result = RunZarvic(dir, ScriptArgs(db, kScriptName));
                  EXPECT_EQ(result.exitStatus, 1);
                  EXPECT_FALSE(result.logExists) << ::testing::PrintToString(result.logLines);
                  EXPECT_EQ(Notes(db), (TRows{{"1", "first\r\n   second"}, {"2", "two"}}));
                }
                {
                  TTestDatabase db;
                  db.Execute(kNoteTable);
                  TWorkDir dir;
                  dir.WriteFile(kScriptName, join(bad, lineEnd.ends, trailingEnds));
                  const TRunResult result = RunZarvic(dir, ScriptArgs(db, kScriptName));
                  EXPECT_EQ(result.exitStatus, 255);
                  // The leading blanks of the second line reach the server: its message points at
                  // the table name in line 2, column 4.
                  std::vector<std::string> failing = {"INSERT INTO",
                                                      "   NO_SUCH_TABLE (ID) VALUES (2)"};
                  std::string statementLine = failing.back();
                  int lineIndex = 4;
                  if (trailingEnds == 2) {
                    failing.push_back("");
                    statementLine = "";
                    lineIndex = 5;
                  }
                  EXPECT_EQ(result.logLines,
                            ServerFailureLog(db, dir, failing, statementLine, lineIndex));
                  EXPECT_EQ(Notes(db), TRows{});
                }
              });
    }
  }
}

// A script many times the size of the piece the reader takes from the file at once (lines and a
// block statement across the pieces' ends) runs as written, and a statement failing deep in it is
// reported with its own line.
TEST(ScriptRunnerServerTest, AScriptOfManyPiecesRunsAsWrittenAndFailsWhereItFails) {
  constexpr int kRows = 4000;
  const auto script = [&](int duplicateAt) {
    std::string text = "/*!S\r\n";
    for (int i = 0; i < kRows; ++i) {
      const int id = i == duplicateAt ? 7 : i;
      text += "INSERT INTO NOTE (ID, TXT) VALUES (" + std::to_string(id) + ", '" +
              std::string(150 + i % 37, static_cast<char>('a' + i % 26)) + "')";
      text += i % 3 == 0 ? "\n" : "\r\n";
    }
    text += "/*!\r\nUPDATE NOTE\r\nSET TXT = 'last'\r\nWHERE ID = " + std::to_string(kRows - 1) +
            "\r\n";
    return text;
  };
  ASSERT_GT(script(-1).size(), size_t{8} << 16);
  {
    TTestDatabase db;
    db.Execute(kNoteTable);
    TWorkDir dir;
    dir.WriteFile(kScriptName, script(-1));
    const TRunResult result = RunZarvic(dir, ScriptArgs(db, kScriptName));
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_FALSE(result.logExists) << ::testing::PrintToString(result.logLines);
    EXPECT_EQ(db.QueryInt("SELECT COUNT(*) FROM NOTE"), kRows);
    EXPECT_EQ(db.QueryInt("SELECT SUM(CHAR_LENGTH(TXT)) FROM NOTE WHERE ID < " +
                          std::to_string(kRows - 1)),
              [] {
                int sum = 0;
                for (int i = 0; i < kRows - 1; ++i) sum += 150 + i % 37;
                return sum;
              }());
    EXPECT_EQ(db.QueryStrings("SELECT TXT FROM NOTE WHERE ID = " + std::to_string(kRows - 1)),
              (TRows{{"last"}}));
  }
  {
    TTestDatabase db;
    db.Execute(kNoteTable);
    TWorkDir dir;
    constexpr int kDuplicate = 3210;
    dir.WriteFile(kScriptName, script(kDuplicate));
    const TRunResult result = RunZarvic(dir, ScriptArgs(db, kScriptName));
    EXPECT_EQ(result.exitStatus, 255);
    // The row of the earlier statement with the same key stood when the failing one ran; with it
    // in place, the server words the failing statement's error as it reached the log.
    db.Execute("INSERT INTO NOTE (ID) VALUES (7)");
    const std::string failing =
        "INSERT INTO NOTE (ID, TXT) VALUES (7, '" +
        std::string(150 + kDuplicate % 37, static_cast<char>('a' + kDuplicate % 26)) + "')";
    EXPECT_EQ(result.logLines, ServerFailureLog(db, dir, {failing}, failing, kDuplicate + 1));
    db.Execute("DELETE FROM NOTE");
    EXPECT_EQ(Notes(db), TRows{});
  }
}

// ---- Round trips

// The round trips a -sql run of `script` on `db` costs, counted on the wire between zarvic and the
// server; the run must succeed.
long RoundTripsOfScript(const TTestDatabase& db, const std::string& script) {
  TRoundTripRelay relay;
  TWorkDir dir;
  dir.WriteFile(kScriptName, script);
  const TServerCredentials credentials = ServerCredentials();
  const TRunResult result = RunZarvic(
      dir, {"-node=" + relay.Node(), "-usr=" + credentials.user, "-pas=" + credentials.password,
            "-dbf=" + db.Path(), std::string("-sql=") + kScriptName});
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_FALSE(result.logExists) << ::testing::PrintToString(result.logLines);
  return relay.RoundTrips();
}

// A definition or a plain data change goes to the server in one call: one round trip each.
// Consecutive inserts of literal values go together in one call: the three more cost nothing.
// Anything else is prepared and then executed: at least two. Two runs differ only in how many
// such statements their script holds (one, or three more), so the difference in round trips is
// the three statements' own.
TEST(ScriptRunnerServerTest, DefinitionsAndPlainDataChangesCostOneRoundTripEach) {
  enum TCost { kPacked, kInOneCall, kPrepared };
  struct TCase {
    const char* title;
    std::string (*statement)(const std::string& number);
    TCost cost;
  };
  const TCase cases[] = {
      {"a table made",
       [](const std::string& n) { return "CREATE TABLE MADE_" + n + " (A INTEGER)"; }, kInOneCall},
      {"a comment on a table",
       [](const std::string& n) { return "COMMENT ON TABLE NOTE IS 'note " + n + "'"; },
       kInOneCall},
      {"rows inserted",
       [](const std::string& n) { return "INSERT INTO NOTE (ID) VALUES (" + n + ")"; }, kPacked},
      {"a row inserted with a value computed",
       [](const std::string& n) { return "INSERT INTO NOTE (ID) VALUES (" + n + " + 0)"; },
       kInOneCall},
      {"rows changed, in small letters after an indented comment",
       [](const std::string& n) { return "  /* change */ update note set txt = '" + n + "'"; },
       kInOneCall},
      {"rows removed", [](const std::string& n) { return "DELETE FROM NOTE WHERE ID = " + n; },
       kInOneCall},
      {"a row inserted that returns its key",
       [](const std::string& n) { return "INSERT INTO NOTE (ID) VALUES (" + n + ") RETURNING ID"; },
       kPrepared},
      {"a query", [](const std::string& n) { return "SELECT COUNT(*) FROM NOTE WHERE ID <> " + n; },
       kPrepared},
      {"a block",
       [](const std::string& n) {
         return "EXECUTE BLOCK AS BEGIN INSERT INTO NOTE (ID) VALUES (" + n + "); END";
       },
       kPrepared},
  };
  for (const TCase& c : cases) {
    RunCase(c.title, [&] {
      TTestDatabase db;
      db.Execute(kNoteTable);
      auto script = [&c](int first, int last) {
        std::vector<std::string> lines = {"/*!S"};
        for (int i = first; i <= last; ++i) lines.push_back(c.statement(std::to_string(i)));
        return JoinLines(lines);
      };
      const long one = RoundTripsOfScript(db, script(1, 1));
      const long four = RoundTripsOfScript(db, script(2, 5));
      switch (c.cost) {
        case kPacked:
          EXPECT_EQ(four - one, 0) << "one statement: " << one << ", four: " << four;
          break;
        case kInOneCall:
          EXPECT_EQ(four - one, 3) << "one statement: " << one << ", four: " << four;
          break;
        case kPrepared:
          EXPECT_GE(four - one, 6) << "one statement: " << one << ", four: " << four;
          break;
      }
    });
  }
}

// ---- Transaction statements inside a script

struct TTransactionCase {
  const char* title;
  bool update;  // run as update script K1 against schema version 0, else with -sql
  std::vector<std::string> lines;
  std::string message;  // of the EFIBClientError
  std::string statementLine;
  int lineIndex;
  std::vector<std::string> noteIds;  // NOTE afterwards
};

// COMMIT and ROLLBACK end the run's transaction: every later prepared statement, the schema-version
// record and the final commit then find no transaction. Work committed by the script stays.
TEST(ScriptRunnerServerTest, TransactionStatementsInsideAScript) {
  const std::string notActive = "MainDM.pTxn :Transaction is not active.";
  const TTransactionCase cases[] = {
      {"COMMIT in single-line mode, the next statement fails",
       false,
       {"/*!S", "INSERT INTO NOTE (ID) VALUES (1)", "COMMIT", "INSERT INTO NOTE (ID) VALUES (2)"},
       notActive,
       "INSERT INTO NOTE (ID) VALUES (2)",
       3,
       {"1"}},
      {"COMMIT ended by a directive in an update script",
       true,
       {"INSERT INTO NOTE (ID) VALUES (1)", "/*!", "COMMIT", "/*!",
        "INSERT INTO NOTE (ID) VALUES (2)"},
       notActive,
       "INSERT INTO NOTE (ID) VALUES (2)",
       5,
       {"1"}},
      {"COMMIT last in an update script, the schema-version record fails",
       true,
       {"INSERT INTO NOTE (ID) VALUES (1)", "/*!", "commit work"},
       notActive,
       "commit work",
       3,
       {"1"}},
      {"COMMIT last in a script, the final commit fails",
       false,
       {"/*!S", "INSERT INTO NOTE (ID) VALUES (1)", "COMMIT"},
       notActive,
       "COMMIT",
       3,
       {"1"}},
      {"SET TRANSACTION is refused",
       false,
       {"/*!S", "INSERT INTO NOTE (ID) VALUES (1)", "SET TRANSACTION",
        "INSERT INTO NOTE (ID) VALUES (2)"},
       "Not permitted.",
       "SET TRANSACTION",
       2,
       {}},
      {"ROLLBACK undoes the script's work, the final commit fails",
       false,
       {"/*!S", "INSERT INTO NOTE (ID) VALUES (1)", "INSERT INTO NOTE (ID) VALUES (2)", "ROLLBACK"},
       notActive,
       "ROLLBACK",
       4,
       {}},
      {"ROLLBACK in an update script, the schema-version record fails",
       true,
       {"/*!S", "INSERT INTO NOTE (ID) VALUES (1)", "rollback"},
       notActive,
       "rollback",
       3,
       {}},
  };
  for (const TTransactionCase& c : cases) {
    RunCase(c.title, [&] {
      TTestDatabase db;
      db.Execute(kNoteTable);
      CreateOpt(db, 0);
      TWorkDir dir;
      const std::string fileName = c.update ? "updatedb_K1.sql" : kScriptName;
      dir.WriteFile(fileName, JoinLines(c.lines));
      const TRunResult result =
          RunZarvic(dir, c.update ? UpdateArgs(db, "K") : ScriptArgs(db, kScriptName));
      EXPECT_EQ(result.exitStatus, 255);
      const std::string lastLine =
          c.update ? "Update number: 1" : "SQL file: " + dir.File(kScriptName);
      EXPECT_EQ(result.logLines,
                (std::vector<std::string>{
                    "EFIBClientError", c.message,
                    "SQL command: " + c.statementLine + ", in line: " + std::to_string(c.lineIndex),
                    lastLine}));
      EXPECT_EQ(FirstColumn(db.QueryStrings("SELECT ID FROM NOTE ORDER BY ID")), c.noteIds);
      EXPECT_EQ(OptVersions(db), (std::vector<std::string>{"0"}));
    });
  }
}

}  // namespace
}  // namespace zarvic::testing
