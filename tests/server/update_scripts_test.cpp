// Update runs (-upd) of the built zarvic against a fresh database on the local server: which of the
// numbered scripts in the current directory run, in which order, and what schema version each
// leaves in OPT. Every script records in RUNLOG its own name and the DBVERSION it saw, so the
// rows show the order the scripts ran in and that each one's version was committed before the
// next began.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fault_fixture.h"
#include "support/live_server.h"
#include "support/zarvic_db_fixture.h"
#include "support/zarvic_process.h"

namespace zarvic::testing {
namespace {

struct TSelectionCase {
  const char* title;
  int schemaVersion;
  std::vector<std::string> files;        // each writes its name to RUNLOG
  std::vector<std::string> directories;  // made beside them
  int exitStatus;
  std::vector<TRunLogEntry> ran;  // name and the DBVERSION it saw, in the order they ran
  std::string finalVersion;
};

TEST(UpdateScriptsServerTest, ScriptsAboveTheSchemaVersionRunInNumericOrder) {
  const TSelectionCase cases[] = {
      {"numeric, not alphabetical order",
       1,
       {"updatedb_K10.sql", "updatedb_K1.sql", "updatedb_K2.sql"},
       {},
       2,
       {{"updatedb_K2.sql", "1"}, {"updatedb_K10.sql", "2"}},
       "10"},
      {"everything applied already",
       10,
       {"updatedb_K10.sql", "updatedb_K1.sql", "updatedb_K2.sql"},
       {},
       0,
       {},
       "10"},
      {"no update script at all", 3, {}, {}, 0, {}, "3"},
      {"a name in other letter case is found",
       2,
       {"UPDATEDB_k3.SQL", "updatedb_K4.sql"},
       {},
       2,
       {{"UPDATEDB_k3.SQL", "2"}, {"updatedb_K4.sql", "3"}},
       "4"},
      {"a name in other letter case is removed when applied",
       3,
       {"UPDATEDB_k3.SQL", "updatedb_K4.sql"},
       {},
       1,
       {{"updatedb_K4.sql", "3"}},
       "4"},
      {"a schema version below 0 removes nothing",
       -5,
       {"updatedb_K10.sql", "updatedb_K2.sql", "updatedb_K0.sql", "updatedb_K1.sql",
        "updatedb_K-3.sql"},
       {},
       5,
       {{"updatedb_K-3.sql", "-5"},
        {"updatedb_K0.sql", "-3"},
        {"updatedb_K1.sql", "0"},
        {"updatedb_K2.sql", "1"},
        {"updatedb_K10.sql", "2"}},
       "10"},
      {"script 0 is removed at schema version 0",
       0,
       {"updatedb_K0.sql", "updatedb_K1.sql"},
       {},
       1,
       {{"updatedb_K1.sql", "0"}},
       "1"},
      {"script 0 is removed at a higher schema version",
       5,
       {"updatedb_K0.sql", "updatedb_K6.sql"},
       {},
       1,
       {{"updatedb_K6.sql", "5"}},
       "6"},
      {"a directory with a script's name is skipped",
       1,
       {"updatedb_K3.sql"},
       {"updatedb_K5.sql"},
       1,
       {{"updatedb_K3.sql", "1"}},
       "3"},
      {"other groups and other extensions do not match",
       0,
       {"updatedb_K1.sql", "updatedb_L2.sql", "updatedb_K3.sql.bak", "updatedb_K4.txt",
        "xupdatedb_K5.sql"},
       {},
       1,
       {{"updatedb_K1.sql", "0"}},
       "1"},
      // Only names written as the removal step writes them are removed: a leading zero keeps the
      // script in the run list, and running it never lowers the recorded version.
      {"a number with a leading zero is not removed and lowers nothing",
       7,
       {"updatedb_K007.sql"},
       {},
       1,
       {{"updatedb_K007.sql", "7"}},
       "7"},
      {"a number with a leading zero below the schema version runs first",
       9,
       {"updatedb_K10.sql", "updatedb_K007.sql"},
       {},
       2,
       {{"updatedb_K007.sql", "9"}, {"updatedb_K10.sql", "9"}},
       "10"},
      {"a number with a leading zero above the schema version is recorded",
       5,
       {"updatedb_K007.sql", "updatedb_K6.sql"},
       {},
       2,
       {{"updatedb_K6.sql", "5"}, {"updatedb_K007.sql", "6"}},
       "7"},
      {"a hexadecimal number sorts by its value",
       9,
       {"updatedb_K11.sql", "updatedb_K0xA.sql"},
       {},
       2,
       {{"updatedb_K0xA.sql", "9"}, {"updatedb_K11.sql", "10"}},
       "11"},
  };
  for (const TSelectionCase& c : cases) {
    RunCase(c.title, [&] {
      TTestDatabase db;
      CreateOpt(db, c.schemaVersion);
      CreateRunLog(db);
      TWorkDir dir;
      for (const std::string& file : c.files) dir.WriteFile(file, RunLogScript(file));
      for (const std::string& directory : c.directories) {
        dir.WriteFile(directory + "/inside.sql", RunLogScript(directory + "/inside.sql"));
      }
      const TRunResult result = RunZarvic(dir, UpdateArgs(db, "K"));
      EXPECT_EQ(result.exitStatus, c.exitStatus);
      EXPECT_FALSE(result.logExists) << ::testing::PrintToString(result.logLines);
      EXPECT_EQ(RunLog(db), c.ran);
      EXPECT_EQ(OptVersions(db), std::vector<std::string>{c.finalVersion});
    });
  }
}

// A name whose number text is no whole number fails the run before any script runs: in the sort
// when there are two scripts or more, else just before the one script would be loaded.
TEST(UpdateScriptsServerTest, NumberThatIsNoIntegerFailsBeforeAnyScript) {
  const struct {
    const char* title;
    int schemaVersion;
    std::vector<std::string> files;
    std::string numberText;
    int updateNumber;  // the removal step's counter: schema version + 1, 0 below 0
  } cases[] = {
      {"letters after the group, alone", 4, {"updatedb_KX3.sql"}, "X3", 5},
      {"letters after the group, among others",
       4,
       {"updatedb_K5.sql", "updatedb_KX3.sql", "updatedb_K6.sql"},
       "X3",
       5},
      {"no number, alone", 0, {"updatedb_K.sql"}, "", 1},
      {"no number, among others", 0, {"updatedb_K.sql", "updatedb_K1.sql"}, "", 1},
      {"below schema version 0", -5, {"updatedb_KX3.sql"}, "X3", 0},
  };
  for (const auto& c : cases) {
    RunCase(c.title, [&] {
      TTestDatabase db;
      CreateOpt(db, c.schemaVersion);
      CreateRunLog(db);
      TWorkDir dir;
      for (const std::string& file : c.files) dir.WriteFile(file, RunLogScript(file));
      const TRunResult result = RunZarvic(dir, UpdateArgs(db, "K"));
      EXPECT_EQ(result.exitStatus, 255);
      EXPECT_EQ(
          result.logLines,
          (std::vector<std::string>{
              "EConvertError", "'" + c.numberText + "' is not a valid integer value",
              "SQL command: , in line: -1", "Update number: " + std::to_string(c.updateNumber)}));
      EXPECT_EQ(RunLog(db), std::vector<TRunLogEntry>{});
      EXPECT_EQ(OptVersions(db), std::vector<std::string>{std::to_string(c.schemaVersion)});
    });
  }
}

// ---- A failure in the third of five scripts

struct TThirdScriptCase {
  const char* title;
  std::vector<std::string> lines;             // of updatedb_K13.sql
  std::vector<std::string> failingStatement;  // as the server gets it
  std::string statementLine;
  int lineIndex;
};

// Scripts 11 and 12 stay committed with their versions, the work of 13 is rolled back, 14 and 15
// never run; a second run with 13 repaired goes on from there.
TEST(UpdateScriptsServerTest, FailureInTheThirdOfFiveScripts) {
  const TThirdScriptCase cases[] = {
      {"block statement on lines 2 to 4, a directive on line 5",
       {"INSERT INTO RUNLOG (NAME) VALUES ('13 before')", "/*!", "INSERT INTO NO_SUCH_TABLE",
        "  (ID)", "  VALUES (1)  \t", "/*! next", "INSERT INTO RUNLOG (NAME) VALUES ('13 after')"},
       {"INSERT INTO NO_SUCH_TABLE", "  (ID)", "  VALUES (1)"},
       "  VALUES (1)",
       5},
      {"block statement on lines 2 to 4 at the end of the file",
       {"INSERT INTO RUNLOG (NAME) VALUES ('13 before')", "/*!", "INSERT INTO NO_SUCH_TABLE",
        "  (ID)", "  VALUES (1)  \t"},
       {"INSERT INTO NO_SUCH_TABLE", "  (ID)", "  VALUES (1)"},
       "  VALUES (1)",
       5},
      {"block statement from line 2 taking two blank lines to the end of the file",
       {"INSERT INTO RUNLOG (NAME) VALUES ('13 before')", "/*!", "INSERT INTO NO_SUCH_TABLE",
        "  (ID)", "  VALUES (1)", "", " "},
       {"INSERT INTO NO_SUCH_TABLE", "  (ID)", "  VALUES (1)", "", ""},
       "",
       7},
      {"single-line statement on line 4",
       {"/*!S", "INSERT INTO RUNLOG (NAME) VALUES ('13 before')", "", "/* the next line fails */",
        "INSERT INTO NO_SUCH_TABLE (ID) VALUES (1) \t",
        "INSERT INTO RUNLOG (NAME) VALUES ('13 after')"},
       {"INSERT INTO NO_SUCH_TABLE (ID) VALUES (1)"},
       "INSERT INTO NO_SUCH_TABLE (ID) VALUES (1)",
       4},
  };
  const std::vector<std::string> names = {"updatedb_K11.sql", "updatedb_K12.sql",
                                          "updatedb_K13.sql", "updatedb_K14.sql",
                                          "updatedb_K15.sql"};
  for (const TThirdScriptCase& c : cases) {
    RunCase(c.title, [&] {
      TTestDatabase db;
      CreateOpt(db, 10);
      CreateRunLog(db);
      TWorkDir dir;
      for (const std::string& name : names) dir.WriteFile(name, RunLogScript(name));
      dir.WriteFile("updatedb_K13.sql", JoinLines(c.lines));

      const TRunResult failed = RunZarvic(dir, UpdateArgs(db, "K"));
      EXPECT_EQ(failed.exitStatus, 255);
      std::vector<std::string> expectedLog{"EFIBInterBaseError"};
      for (const std::string& line : ServerErrorLines(db, JoinLines(c.failingStatement))) {
        expectedLog.push_back(line);
      }
      expectedLog.push_back("SQL command: " + c.statementLine +
                            ", in line: " + std::to_string(c.lineIndex));
      expectedLog.push_back("Update number: 13");
      EXPECT_EQ(failed.logLines, expectedLog);
      EXPECT_EQ(RunLog(db), (std::vector<TRunLogEntry>{{"updatedb_K11.sql", "10"},
                                                       {"updatedb_K12.sql", "11"}}));
      EXPECT_EQ(OptVersions(db), std::vector<std::string>{"12"});

      dir.WriteFile("updatedb_K13.sql", RunLogScript("updatedb_K13.sql"));
      const TRunResult repaired = RunZarvic(dir, UpdateArgs(db, "K"));
      EXPECT_EQ(repaired.exitStatus, 3);
      EXPECT_FALSE(repaired.logExists) << ::testing::PrintToString(repaired.logLines);
      EXPECT_EQ(RunLog(db), (std::vector<TRunLogEntry>{{"updatedb_K11.sql", "10"},
                                                       {"updatedb_K12.sql", "11"},
                                                       {"updatedb_K13.sql", "12"},
                                                       {"updatedb_K14.sql", "13"},
                                                       {"updatedb_K15.sql", "14"}}));
      EXPECT_EQ(OptVersions(db), std::vector<std::string>{"15"});
    });
  }
}

// ---- The schema-version record

// The record is an update of OPT after the script, in the script's transaction: a script that
// empties OPT leaves it empty without failing; a script that drops DBVERSION makes the record
// fail, and the drop is rolled back with it.
TEST(UpdateScriptsServerTest, SchemaVersionRecordFollowsTheScript) {
  {
    SCOPED_TRACE("OPT emptied by the script");
    TTestDatabase db;
    CreateOpt(db, 1);
    TWorkDir dir;
    dir.WriteFile("updatedb_K2.sql", "DELETE FROM OPT\r\n");
    const TRunResult result = RunZarvic(dir, UpdateArgs(db, "K"));
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_FALSE(result.logExists) << ::testing::PrintToString(result.logLines);
    EXPECT_EQ(OptVersions(db), std::vector<std::string>{});
  }
  {
    SCOPED_TRACE("DBVERSION dropped by the script");
    TTestDatabase db;
    CreateOpt(db, 1);
    TWorkDir dir;
    dir.WriteFile("updatedb_K2.sql",
                  "ALTER TABLE OPT ADD NOTE VARCHAR(10)\r\n/*!\r\n"
                  "ALTER TABLE OPT DROP DBVERSION\r\n");
    const TRunResult result = RunZarvic(dir, UpdateArgs(db, "K"));
    EXPECT_EQ(result.exitStatus, 255);
    // The server's words for the record on a table without the column.
    TTestDatabase withoutColumn;
    withoutColumn.Execute("CREATE TABLE OPT (NOTE VARCHAR(10))");
    std::vector<std::string> expectedLog{"EFIBInterBaseError"};
    for (const std::string& line :
         ServerErrorLines(withoutColumn, "update opt set dbversion=2\r\n")) {
      expectedLog.push_back(line);
    }
    expectedLog.push_back("SQL command: ALTER TABLE OPT DROP DBVERSION, in line: 3");
    expectedLog.push_back("Update number: 2");
    EXPECT_EQ(result.logLines, expectedLog);
    EXPECT_EQ(FirstColumn(db.QueryStrings("SELECT TRIM(RDB$FIELD_NAME) FROM RDB$RELATION_FIELDS "
                                          "WHERE RDB$RELATION_NAME = 'OPT'")),
              std::vector<std::string>{"DBVERSION"});
    EXPECT_EQ(OptVersions(db), std::vector<std::string>{"1"});
  }
}

// ---- The schema-version check before each file

// Another run that moves the version on between two files of this run fails the check before
// the second file, and the log names the check's own statement, not the first file's last line.
// A trigger on every new connection stands in for the other run: once the first file is
// committed, it moves the version to 50, which the second file's connection finds.
TEST(UpdateScriptsServerTest, VersionMovedOnBetweenTwoFilesFailsTheCheckWithItsStatement) {
  TTestDatabase db;
  CreateOpt(db, 1);
  CreateRunLog(db);
  db.Execute(
      "CREATE TRIGGER MOVE_VERSION_ON ON CONNECT AS BEGIN "
      "IF (EXISTS (SELECT 1 FROM RUNLOG WHERE NAME = 'updatedb_K2.sql')) THEN "
      "UPDATE OPT SET DBVERSION = 50; END");
  TWorkDir dir;
  for (const std::string name : {"updatedb_K2.sql", "updatedb_K3.sql"}) {
    dir.WriteFile(name, RunLogScript(name));
  }

  const TRunResult result = RunZarvic(dir, UpdateArgs(db, "K"));

  EXPECT_EQ(result.exitStatus, 255);
  EXPECT_EQ(
      result.logLines,
      (std::vector<std::string>{
          "EOptDataError",
          "Zarvic: The schema version was changed by another run: expected 2, found 50",
          "SQL command: select dbversion from opt with lock, in line: -1", "Update number: 3"}));
  EXPECT_EQ(RunLog(db), (std::vector<TRunLogEntry>{{"updatedb_K2.sql", "1"}}));
}

// ---- OPT as a view

// OPT_DATA holds the schema version 1; OPT is a view of it, which the server does not lock with
// "with lock". The run takes the row's lock through the view instead and goes on as with a
// table; a view whose row cannot be written fails before the first script, with the server's
// words for the lock, as it would have failed at the version record after the script.
struct TOptViewCase {
  const char* title;
  std::vector<std::string> schema;  // run after OPT_DATA and RUNLOG are made
  int exitStatus;
  std::vector<TRunLogEntry> ran;
  std::string finalVersion;  // OPT_DATA's
  std::vector<std::string> log;
  std::string refusedStatement;  // when set, the log begins with the server's error for it
};

TEST(UpdateScriptsServerTest, OptAsAViewIsLockedThroughItsRow) {
  const std::string joinedView =
      "CREATE VIEW OPT (DBVERSION) AS SELECT D.DBVERSION FROM OPT_DATA D JOIN RDB$DATABASE ON 1 = "
      "1";
  const TOptViewCase cases[] = {
      {"an updatable view",
       {"CREATE VIEW OPT AS SELECT DBVERSION FROM OPT_DATA"},
       2,
       {{"updatedb_K2.sql", "1"}, {"updatedb_K3.sql", "2"}},
       "3",
       {},
       ""},
      {"a view written through its trigger",
       {joinedView,
        "CREATE TRIGGER OPT_WRITE FOR OPT BEFORE UPDATE AS BEGIN "
        "UPDATE OPT_DATA SET DBVERSION = NEW.DBVERSION; END"},
       2,
       {{"updatedb_K2.sql", "1"}, {"updatedb_K3.sql", "2"}},
       "3",
       {},
       ""},
      {"a read-only view",
       {joinedView},
       255,
       {},
       "1",
       {"SQL command: update opt set dbversion=dbversion, in line: -1", "Update number: 2"},
       "update opt set dbversion=dbversion"},
      // A trigger on every new connection stands in for another run: once the first file is
      // committed, it moves the version to 50, which the second file's check finds.
      {"the version moved on between two files",
       {"CREATE VIEW OPT AS SELECT DBVERSION FROM OPT_DATA",
        "CREATE TRIGGER MOVE_VERSION_ON ON CONNECT AS BEGIN "
        "IF (EXISTS (SELECT 1 FROM RUNLOG WHERE NAME = 'updatedb_K2.sql')) THEN "
        "UPDATE OPT_DATA SET DBVERSION = 50; END"},
       255,
       {{"updatedb_K2.sql", "1"}},
       "50",
       {"EOptDataError",
        "Zarvic: The schema version was changed by another run: expected 2, found 50",
        "SQL command: select dbversion from opt, in line: -1", "Update number: 3"},
       ""},
  };
  for (const TOptViewCase& c : cases) {
    RunCase(c.title, [&] {
      TTestDatabase db;
      db.Execute("CREATE TABLE OPT_DATA (DBVERSION INTEGER)");
      db.Execute("INSERT INTO OPT_DATA (DBVERSION) VALUES (1)");
      CreateRunLog(db);
      for (const std::string& statement : c.schema) db.Execute(statement);
      TWorkDir dir;
      for (const std::string name : {"updatedb_K2.sql", "updatedb_K3.sql"}) {
        dir.WriteFile(name, RunLogScript(name));
      }
      std::vector<std::string> expectedLog;
      if (!c.refusedStatement.empty()) {
        expectedLog.push_back("EFIBInterBaseError");
        for (const std::string& line : ServerErrorLines(db, c.refusedStatement)) {
          expectedLog.push_back(line);
        }
      }
      expectedLog.insert(expectedLog.end(), c.log.begin(), c.log.end());

      const TRunResult result = RunZarvic(dir, UpdateArgs(db, "K"));

      EXPECT_EQ(result.exitStatus, c.exitStatus);
      EXPECT_EQ(result.logLines, expectedLog);
      EXPECT_EQ(RunLog(db), c.ran);
      EXPECT_EQ(FirstColumn(db.QueryStrings("SELECT DBVERSION FROM OPT_DATA")),
                std::vector<std::string>{c.finalVersion});
    });
  }
}

// Two runs at once on a view: the row another connection holds (another run's lock through the
// view, or a lock on the table beneath) fails the run at once, before its first script; once it
// is let go, the update runs.
TEST(UpdateScriptsServerTest, OptViewRowHeldByAnotherConnectionFailsTheRunBeforeTheScript) {
  for (const std::string held :
       {"UPDATE OPT SET DBVERSION = DBVERSION", "SELECT DBVERSION FROM OPT_DATA WITH LOCK"}) {
    RunCase(held, [&] {
      TTestDatabase db;
      db.Execute("CREATE TABLE OPT_DATA (DBVERSION INTEGER)");
      db.Execute("INSERT INTO OPT_DATA (DBVERSION) VALUES (1)");
      db.Execute("CREATE VIEW OPT AS SELECT DBVERSION FROM OPT_DATA");
      CreateRunLog(db);
      TWorkDir dir;
      for (const std::string name : {"updatedb_K2.sql", "updatedb_K3.sql"}) {
        dir.WriteFile(name, RunLogScript(name));
      }
      {
        THeldTransaction holder(db);
        holder.Execute(held);
        std::vector<std::string> expectedLog{"EFIBInterBaseError"};
        {
          // The server's words for the conflict, met by a connection of the test's own.
          THeldTransaction probe(db, THeldTransaction::TKind::kNoWaitReadCommitted);
          for (const std::string& line :
               probe.FailureLines("UPDATE OPT SET DBVERSION = DBVERSION")) {
            expectedLog.push_back(line);
          }
        }
        expectedLog.push_back("SQL command: update opt set dbversion=dbversion, in line: -1");
        expectedLog.push_back("Update number: 2");

        const TRunResult blocked = RunZarvic(dir, UpdateArgs(db, "K"));

        EXPECT_EQ(blocked.exitStatus, 255);
        EXPECT_EQ(blocked.logLines, expectedLog);
        EXPECT_EQ(RunLog(db), std::vector<TRunLogEntry>{});
      }
      const TRunResult released = RunZarvic(dir, UpdateArgs(db, "K"));
      EXPECT_EQ(released.exitStatus, 2);
      EXPECT_FALSE(released.logExists) << ::testing::PrintToString(released.logLines);
      EXPECT_EQ(RunLog(db),
                (std::vector<TRunLogEntry>{{"updatedb_K2.sql", "1"}, {"updatedb_K3.sql", "2"}}));
      EXPECT_EQ(OptVersions(db), std::vector<std::string>{"3"});
    });
  }
}

// ---- Autonomous transactions in an update script

// The run holds the OPT row from before the script until the commit. The server's row locks
// belong to transactions, and an autonomous transaction is another one: where it changes OPT (or
// a row the script has changed), it meets the run's own lock and fails at once. The log says so
// beside the server's words. Without the lock (-sql runs the same script) the change goes in.
// Each script first records the run's transaction number in TXLOG in an autonomous transaction
// of its own, which stays when the run rolls back.
struct TAutonomousCase {
  const char* title;
  bool update;                 // -upd=K, else -sql=updatedb_K2.sql
  bool optView;                // OPT is a view of OPT_DATA
  std::string change;          // run in the script before the autonomous block (may be empty)
  std::string autonomous;      // the statement of the autonomous block
  std::string heldByTheProbe;  // how the test's own transaction holds the row for the expected log
  int exitStatus;
  std::string finalOpt;   // DBVERSION and TARIFFVERSION
  std::string finalItem;  // ITEM 1's name
};

TEST(UpdateScriptsServerTest, ScriptChangingARowItsRunHoldsInAnAutonomousTransaction) {
  const TAutonomousCase cases[] = {
      {"OPT changed in an autonomous transaction", true, false, "",
       "UPDATE OPT SET TARIFFVERSION = 5", "SELECT DBVERSION FROM OPT WITH LOCK", 255, "1 0",
       "first"},
      {"OPT, a view, changed in an autonomous transaction", true, true, "",
       "UPDATE OPT SET TARIFFVERSION = 5", "UPDATE OPT SET DBVERSION = DBVERSION", 255, "1 0",
       "first"},
      {"a row the script changed, changed again in an autonomous transaction", true, false,
       "UPDATE ITEM SET NAME = 'script' WHERE ID = 1",
       "UPDATE ITEM SET NAME = 'autonomous' WHERE ID = 1",
       "UPDATE ITEM SET NAME = 'script' WHERE ID = 1", 255, "1 0", "first"},
      {"OPT changed in an autonomous transaction of a script run without the lock", false, false,
       "", "UPDATE OPT SET TARIFFVERSION = 5", "", 1, "1 5", "first"},
  };
  const std::string explanation =
      "Zarvic: The statement conflicts with this run's own transaction, which holds the OPT row "
      "(and every row the script has changed) until the script is committed: an update script "
      "must change them in its own transaction, not in an autonomous one.";
  for (const TAutonomousCase& c : cases) {
    RunCase(c.title, [&] {
      TTestDatabase db;
      const std::string optTable = c.optView ? "OPT_DATA" : "OPT";
      db.Execute("CREATE TABLE " + optTable + " (DBVERSION INTEGER, TARIFFVERSION INTEGER)");
      db.Execute("INSERT INTO " + optTable + " (DBVERSION, TARIFFVERSION) VALUES (1, 0)");
      if (c.optView) db.Execute("CREATE VIEW OPT AS SELECT DBVERSION, TARIFFVERSION FROM OPT_DATA");
      db.Execute("CREATE TABLE ITEM (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(20))");
      db.Execute("INSERT INTO ITEM (ID, NAME) VALUES (1, 'first')");
      db.Execute("CREATE TABLE TXLOG (T BIGINT)");
      const std::string block = "EXECUTE BLOCK AS\r\nBEGIN\r\n  IN AUTONOMOUS TRANSACTION DO " +
                                c.autonomous + ";\r\nEND\r\n";
      std::string script =
          "EXECUTE BLOCK AS DECLARE T BIGINT; BEGIN T = CURRENT_TRANSACTION; "
          "IN AUTONOMOUS TRANSACTION DO INSERT INTO TXLOG (T) VALUES (:T); END\r\n/*!\r\n";
      if (!c.change.empty()) script += c.change + "\r\n/*!\r\n";
      script += block;
      const int endLine = c.change.empty() ? 6 : 8;
      TWorkDir dir;
      dir.WriteFile("updatedb_K2.sql", script);

      const TRunResult result =
          RunZarvic(dir, c.update ? UpdateArgs(db, "K") : ScriptArgs(db, "updatedb_K2.sql"));

      EXPECT_EQ(result.exitStatus, c.exitStatus);
      const std::vector<std::string> runTransaction =
          FirstColumn(db.QueryStrings("SELECT T FROM TXLOG"));
      ASSERT_EQ(runTransaction.size(), 1u);
      std::vector<std::string> expectedLog;
      if (!c.heldByTheProbe.empty()) {
        // The server's words for the same block in a transaction of the test's own that holds
        // the row, with the number of the run's transaction in place of the test's.
        THeldTransaction probe(db, THeldTransaction::TKind::kNoWaitReadCommitted);
        probe.Execute(c.heldByTheProbe);
        expectedLog.push_back("EFIBInterBaseError");
        bool numbered = false;
        for (std::string line : probe.FailureLines(block)) {
          if (line.starts_with("concurrent transaction number is ")) {
            line = "concurrent transaction number is " + runTransaction[0];
            numbered = true;
          }
          expectedLog.push_back(line);
        }
        EXPECT_TRUE(numbered) << ::testing::PrintToString(expectedLog);
        expectedLog.push_back(explanation);
        expectedLog.push_back("SQL command: END, in line: " + std::to_string(endLine));
        expectedLog.push_back("Update number: 2");
      }
      EXPECT_EQ(result.logLines, expectedLog);
      const TRows opt = db.QueryStrings(
          "SELECT CAST(DBVERSION AS VARCHAR(11)) || ' ' || CAST(TARIFFVERSION AS VARCHAR(11)) "
          "FROM OPT");
      EXPECT_EQ(FirstColumn(opt), std::vector<std::string>{c.finalOpt});
      EXPECT_EQ(FirstColumn(db.QueryStrings("SELECT NAME FROM ITEM WHERE ID = 1")),
                std::vector<std::string>{c.finalItem});
    });
  }
}

// ---- Connections

// Each file runs in a connection of its own, and a second connection of the run keeps the
// database open on the server from the first file to the last (so the server does not close and
// reopen it for every file). Every file sees that one other connection; none is left once the
// run ends, whether it succeeded or failed.
TEST(UpdateScriptsServerTest, EachFileInItsOwnConnectionWhileTheDatabaseStaysOpen) {
  for (const bool failing : {false, true}) {
    RunCase(failing ? "the third file fails" : "all files succeed", [&] {
      TTestDatabase db;
      CreateOpt(db, 0);
      db.Execute("CREATE TABLE CONNLOG (FILE_NO INTEGER, CONN BIGINT, OTHERS INTEGER)");
      TWorkDir dir;
      for (int n = 1; n <= 3; ++n) {
        std::string script = "INSERT INTO CONNLOG SELECT " + std::to_string(n) +
                             ", CURRENT_CONNECTION, (SELECT COUNT(*) FROM MON$ATTACHMENTS WHERE "
                             "MON$ATTACHMENT_ID <> CURRENT_CONNECTION AND MON$SYSTEM_FLAG = 0) "
                             "FROM RDB$DATABASE\r\n";
        if (failing && n == 3) script += "/*!\r\nINSERT INTO NO_SUCH_TABLE VALUES (1)\r\n";
        dir.WriteFile("updatedb_K" + std::to_string(n) + ".sql", "/*!S\r\n" + script);
      }
      const TRunResult result = RunZarvic(dir, UpdateArgs(db, "K"));
      EXPECT_EQ(result.exitStatus, failing ? 255 : 3);
      const TRows rows = db.QueryStrings(
          "SELECT FILE_NO, OTHERS, (SELECT COUNT(DISTINCT CONN) FROM CONNLOG) FROM CONNLOG "
          "ORDER BY FILE_NO");
      const size_t files = failing ? 2 : 3;
      ASSERT_EQ(rows.size(), files);
      for (size_t i = 0; i < files; ++i) {
        EXPECT_EQ(rows[i].at(0), std::to_string(i + 1));
        EXPECT_EQ(rows[i].at(1), "1") << "connections besides file " << i + 1 << "'s own";
        EXPECT_EQ(rows[i].at(2), std::to_string(files)) << "files sharing a connection";
      }
      EXPECT_EQ(db.QueryInt("SELECT COUNT(*) FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID <> "
                            "CURRENT_CONNECTION AND MON$SYSTEM_FLAG = 0"),
                0);
      EXPECT_EQ(OptVersions(db), std::vector<std::string>{failing ? "2" : "3"});
    });
  }
}

// A database that allows one connection only (shut down to single-user mode) refuses the second
// connection; the update runs all the same, each file in its own connection.
TEST(UpdateScriptsServerTest, ADatabaseAllowingOneConnectionIsUpdatedAllTheSame) {
  TTestDatabase db;
  CreateOpt(db, 0);
  CreateRunLog(db);
  const TServerCredentials server = ServerCredentials();
  const auto gfix = [&](const std::vector<std::string>& action) {
    std::vector<std::string> argv = {"gfix"};
    argv.insert(argv.end(), action.begin(), action.end());
    argv.insert(argv.end(),
                {"-user", server.user, "-password", server.password, db.ConnectionString()});
    return RunProgram(argv);
  };
  const TProcessResult shut = gfix({"-shut", "single", "-force", "0"});
  ASSERT_EQ(shut.exitStatus, 0) << shut.stderrText << shut.stdoutText;
  TWorkDir dir;
  for (int n = 1; n <= 3; ++n) {
    dir.WriteFile("updatedb_K" + std::to_string(n) + ".sql",
                  "/*!S\r\n" + RunLogScript("file " + std::to_string(n)));
  }
  const TRunResult result = RunZarvic(dir, UpdateArgs(db, "K"));
  const TProcessResult online = gfix({"-online"});
  ASSERT_EQ(online.exitStatus, 0) << online.stderrText << online.stdoutText;
  EXPECT_EQ(result.exitStatus, 3) << (result.logLines.empty() ? "" : result.logLines.back());
  EXPECT_EQ(RunLog(db),
            (std::vector<TRunLogEntry>{{"file 1", "0"}, {"file 2", "1"}, {"file 3", "2"}}));
  EXPECT_EQ(OptVersions(db), std::vector<std::string>{"3"});
}

}  // namespace
}  // namespace zarvic::testing
