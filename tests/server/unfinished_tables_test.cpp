// A database that a server killed during a schema change has left unable to take a new table,
// against the live local server: the update and the one-script run refuse it before they change
// anything (and so does their dry run), a backup and restore in front of the same update mends it
// in one command, and no healthy database is ever refused.
//
// The damaged databases are made by crashing the local server under its guardian while a CREATE
// TABLE with a key waits in its commit (LeaveUnfinishedTable); the guardian starts it again.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/fault_fixture.h"
#include "support/live_server.h"
#include "support/services_fixture.h"
#include "support/test_client.h"
#include "support/zarvic_db_fixture.h"
#include "support/zarvic_process.h"

namespace zarvic::testing {
namespace {

std::string RefusalMessage(const std::string& numbers, const std::string& work) {
  return "Zarvic: The database holds pages of a table whose creation did not complete (table "
         "number " +
         numbers +
         "), as a server stopped during a schema change leaves them; no table with a key can be "
         "created until the database is rebuilt. Run the " +
         work + " again with -bkp=NAME -res.";
}

// What a refused run must leave as it was: the tables, every page the database registers, the
// schema version (OPT's one column, CreateOpt) and what the scripts logged.
void ExpectSameState(const TDatabaseState& after, const TDatabaseState& before) {
  EXPECT_EQ(after.tables, before.tables);
  EXPECT_EQ(after.pages, before.pages);
  EXPECT_EQ(FirstColumn(after.opt), FirstColumn(before.opt));
  EXPECT_EQ(after.runLog, before.runLog);
}

// The schema an update leaves, as the update's scripts define it: each table with its columns
// (not the test's own ZT_ tables), and each key with its kind, its table and its columns (the
// server names keys itself, so their names are left out).
std::vector<std::string> SchemaOf(const TTestDatabase& db) {
  return FirstColumn(db.QueryStrings(
      "SELECT 'table ' || TRIM(F.RDB$RELATION_NAME) || ' ' || TRIM(F.RDB$FIELD_NAME) "
      "FROM RDB$RELATION_FIELDS F JOIN RDB$RELATIONS R "
      "ON R.RDB$RELATION_NAME = F.RDB$RELATION_NAME WHERE R.RDB$SYSTEM_FLAG = 0 "
      "AND R.RDB$RELATION_NAME NOT STARTING WITH 'ZT_' "
      "UNION ALL "
      "SELECT 'key ' || TRIM(C.RDB$CONSTRAINT_TYPE) || ' ' || TRIM(C.RDB$RELATION_NAME) || ' ' "
      "|| TRIM(S.RDB$FIELD_NAME) FROM RDB$RELATION_CONSTRAINTS C "
      "JOIN RDB$INDEX_SEGMENTS S ON S.RDB$INDEX_NAME = C.RDB$INDEX_NAME "
      "WHERE C.RDB$RELATION_NAME NOT STARTING WITH 'RDB$' "
      "ORDER BY 1"));
}

// Two update scripts as a real schema has them: a table with a primary and a unique key (the
// CREATE TABLE the server died in), then one whose foreign key points at it.
void WriteKeyedUpdate(const TWorkDir& dir) {
  dir.WriteFile("updatedb_K38.sql",
                "CREATE TABLE ACCOUNT (\r\n  ID INTEGER NOT NULL PRIMARY KEY,\r\n"
                "  NAME VARCHAR(40) NOT NULL UNIQUE\r\n)\r\n/*!\r\n" +
                    RunLogScript("updatedb_K38.sql"));
  dir.WriteFile("updatedb_K39.sql",
                "CREATE TABLE ACCOUNT_ORDER (\r\n  ID INTEGER NOT NULL PRIMARY KEY,\r\n"
                "  ACCOUNT_ID INTEGER REFERENCES ACCOUNT (ID)\r\n)\r\n/*!\r\n" +
                    RunLogScript("updatedb_K39.sql"));
}

const std::vector<TRunLogEntry> kKeyedUpdateLog = {{"updatedb_K38.sql", "37"},
                                                   {"updatedb_K39.sql", "38"}};

// The server died while it committed script 38's CREATE TABLE. The update, the one-script run and
// their dry runs refuse the database with the same log, and change nothing in it; the run with a
// backup and restore in front of the update finishes it, as an update that was never interrupted
// does, and its backup file holds the database as it was.
TEST(UnfinishedTablesServerTest, UpdateIsRefusedUnchangedThenMendedInOneCommand) {
  TTestDatabase db;
  CreateOpt(db, 37);
  CreateRunLog(db);
  const long long number = LeaveUnfinishedTable(db, "ACCOUNT");
  // The fault itself, as any client meets it: the server cannot create the table's key.
  TClientAttachment attachment = db.Attach();
  {
    TClientTransaction transaction(attachment);
    ExecuteImmediate(attachment, transaction,
                     "CREATE TABLE ZT_PROBE (ID INTEGER NOT NULL PRIMARY KEY)");
    try {
      transaction.Commit();
      ADD_FAILURE() << "the damaged database took a table with a key";
    } catch (const TClientError& error) {
      ASSERT_GE(error.Lines().size(), 2u);
      EXPECT_EQ(error.Lines()[0], "unsuccessful metadata update");
      EXPECT_EQ(error.Lines()[1].rfind("cannot create index RDB$PRIMARY", 0), 0u)
          << error.Lines()[1];
    }
  }
  attachment.Detach();

  TWorkDir dir;
  WriteKeyedUpdate(dir);
  dir.WriteFile("fix.sql", "CREATE TABLE FIX_NOTE (ID INTEGER)\r\n");
  const TDatabaseState before = StateOf(db);
  const std::string numberText = std::to_string(number);
  const std::vector<std::string> updateLog = {"EFIBClientError",
                                              RefusalMessage(numberText, "update"),
                                              "SQL command: , in line: -1", "Update number: 38"};
  const std::vector<std::string> scriptLog = {
      "EFIBClientError", RefusalMessage(numberText, "script"), "SQL command: , in line: -1",
      "SQL file: " + dir.File("fix.sql")};
  const struct {
    const char* title;
    std::vector<std::string> args;
    std::vector<std::string> log;
  } cases[] = {
      {"update", UpdateArgs(db, "K"), updateLog},
      {"dry run of the update", Concat(UpdateArgs(db, "K"), {"-plan"}), updateLog},
      {"one script", ScriptArgs(db, "fix"), scriptLog},
      {"dry run of the script", Concat(ScriptArgs(db, "fix"), {"-plan"}), scriptLog},
  };
  for (const auto& c : cases) {
    RunCase(c.title, [&] {
      const TProcessResult result = RunProgram(Concat({ZarvicBinary()}, c.args), dir.Path());
      EXPECT_EQ(result.exitStatus, 255);
      EXPECT_EQ(result.stdoutText, "");
      EXPECT_EQ(result.stderrText, "");
      EXPECT_EQ(ReadCrLfFile(dir.File("dbupdateerror.log")).lines, c.log);
      ExpectSameState(StateOf(db), before);
    });
  }
  // With -v the refusal is the first script's step.
  const TProcessResult shown =
      RunProgram(Concat({ZarvicBinary(), "-v"}, UpdateArgs(db, "K")), dir.Path());
  EXPECT_EQ(shown.exitStatus, 255);
  const std::vector<std::string> progress = ProgressLines(shown.stderrText);
  ASSERT_GE(progress.size(), 6u) << shown.stderrText;
  EXPECT_EQ(progress[4], "zarvic: update script 1 of 2 (updatedb_K38.sql) ...");
  EXPECT_EQ(progress[5], "zarvic: update script 1 of 2 failed (T s)");
  ExpectSameState(StateOf(db), before);

  // The remedy: one command. Its dry run lists the scripts, since the restore rebuilds first.
  const std::string backup = db.CompanionPath(".fbk");
  const std::vector<std::string> remedy = Concat(UpdateArgs(db, "K"), {"-bkp=" + backup, "-res"});
  const TProcessResult plan = RunProgram(Concat({ZarvicBinary(), "-plan"}, remedy), dir.Path());
  EXPECT_EQ(plan.exitStatus, 0);
  EXPECT_EQ(plan.stdoutText, "backup: " + backup + "\ncheck: " + backup +
                                 " to be read through once this run's backup is made" +
                                 "\nrestore: " + backup + " into " + db.Path() + "\nswap: into " +
                                 db.Path() + ", once the database restored beside it is complete" +
                                 "\nupdate 38: " + dir.File("updatedb_K38.sql") +
                                 "\nupdate 39: " + dir.File("updatedb_K39.sql") + "\n");
  const TRunResult mended = RunZarvic(dir, remedy);
  EXPECT_EQ(mended.exitStatus, 2);
  EXPECT_FALSE(mended.logExists);
  EXPECT_EQ(UnfinishedTableNumbers(db), std::vector<long long>{});
  EXPECT_EQ(OptVersions(db), std::vector<std::string>{"39"});
  EXPECT_EQ(RunLog(db), kKeyedUpdateLog);

  TTestDatabase uninterrupted;
  CreateOpt(uninterrupted, 37);
  CreateRunLog(uninterrupted);
  EXPECT_EQ(RunZarvic(dir, UpdateArgs(uninterrupted, "K")).exitStatus, 2);
  EXPECT_EQ(SchemaOf(db), SchemaOf(uninterrupted));
  EXPECT_EQ(RunLog(db), RunLog(uninterrupted));

  // The backup holds the database as it was before the update: restored elsewhere, it is at
  // version 37 without the update's tables.
  TTestDatabase copy;
  EXPECT_EQ(RunZarvic(dir, Concat(DatabaseArgs(copy), {"-res=" + backup})).exitStatus, 0);
  EXPECT_EQ(OptVersions(copy), std::vector<std::string>{"37"});
  EXPECT_EQ(StateOf(copy).tables, (std::vector<std::string>{"OPT", "RUNLOG", "ZT_RESERVED"}));
}

// The first table created after the crash, one without a key, takes the number of the pages left
// behind and is unusable; its number then holds two sets of first pages. The one-script run that
// would create more tables is refused, naming that number, and the remedy brings the table back
// to use.
TEST(UnfinishedTablesServerTest, TableThatTookTheLeftNumberIsRefusedAndMended) {
  TTestDatabase db;
  CreateOpt(db, 1);
  CreateRunLog(db);
  const long long number = LeaveUnfinishedTable(db, "ACCOUNT");
  db.Execute("CREATE TABLE NOTE (ID INTEGER)");
  EXPECT_EQ(db.QueryInt("SELECT RDB$RELATION_ID FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = "
                        "'NOTE'"),
            number);
  EXPECT_THROW(db.Execute("INSERT INTO NOTE (ID) VALUES (1)"), TClientError);
  EXPECT_EQ(UnfinishedTableNumbers(db), std::vector<long long>{number});

  TWorkDir dir;
  dir.WriteFile("fix.sql",
                "CREATE TABLE FIX_NOTE (ID INTEGER NOT NULL PRIMARY KEY)\r\n/*!\r\n"
                "INSERT INTO NOTE (ID) VALUES (7)\r\n");
  const TDatabaseState before = StateOf(db);
  const TRunResult refused = RunZarvic(dir, ScriptArgs(db, "fix"));
  EXPECT_EQ(refused.exitStatus, 255);
  EXPECT_EQ(
      refused.logLines,
      (std::vector<std::string>{"EFIBClientError", RefusalMessage(std::to_string(number), "script"),
                                "SQL command: , in line: -1", "SQL file: " + dir.File("fix.sql")}));
  ExpectSameState(StateOf(db), before);

  const TRunResult mended =
      RunZarvic(dir, Concat(ScriptArgs(db, "fix"), {"-bkp=" + db.CompanionPath(".fbk"), "-res"}));
  EXPECT_EQ(mended.exitStatus, 1);
  EXPECT_FALSE(mended.logExists);
  EXPECT_EQ(UnfinishedTableNumbers(db), std::vector<long long>{});
  EXPECT_EQ(FirstColumn(db.QueryStrings("SELECT ID FROM NOTE")), std::vector<std::string>{"7"});
}

// ---- Record formats a table does not account for

std::string StrayFormatMessage(const std::string& table, const std::string& work) {
  return "Zarvic: The database holds a record format that its table does not account for (table " +
         table +
         "), as a server stopped during a schema change leaves it; rows written in that format may "
         "be read otherwise than they were written until the database is rebuilt. Run the " +
         work + " again with -bkp=NAME -res.";
}

// Every record format the database stores, as "table format length-of-its-descriptor".
std::vector<std::string> FormatsOf(const TTestDatabase& db) {
  return FirstColumn(db.QueryStrings(
      "SELECT TRIM(R.RDB$RELATION_NAME) || ' ' || F.RDB$FORMAT || ' ' || "
      "OCTET_LENGTH(F.RDB$DESCRIPTOR) FROM RDB$FORMATS F JOIN RDB$RELATIONS R ON "
      "R.RDB$RELATION_ID = F.RDB$RELATION_ID WHERE R.RDB$SYSTEM_FLAG = 0 ORDER BY 1"));
}

// The server died while it committed a column's new type: the table's next format is stored, the
// table still names the one before. The update, the one-script run and their dry runs refuse the
// database with the same log and change nothing; the run with a backup and restore in front
// finishes the update, and the rebuilt database stores each format once.
TEST(UnfinishedTablesServerTest, AFormatStoredAheadIsRefusedThenMendedInOneCommand) {
  TTestDatabase db;
  CreateOpt(db, 37);
  CreateRunLog(db);
  LeaveFormatAhead(db, "BIG", 50000);
  ASSERT_EQ(TablesWithStrayFormats(db), std::vector<std::string>{"BIG"});
  EXPECT_EQ(db.QueryInt("SELECT RDB$FORMAT FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = 'BIG'"), 1);

  TWorkDir dir;
  WriteKeyedUpdate(dir);
  dir.WriteFile("fix.sql", "ALTER TABLE BIG ADD NOTE VARCHAR(10)\r\n");
  const std::vector<std::string> formats = FormatsOf(db);
  const TDatabaseState before = StateOf(db);
  const struct {
    const char* title;
    std::vector<std::string> args;
    std::vector<std::string> log;
  } cases[] = {
      {"update",
       UpdateArgs(db, "K"),
       {"EFIBClientError", StrayFormatMessage("BIG", "update"), "SQL command: , in line: -1",
        "Update number: 38"}},
      {"dry run of the update",
       Concat(UpdateArgs(db, "K"), {"-plan"}),
       {"EFIBClientError", StrayFormatMessage("BIG", "update"), "SQL command: , in line: -1",
        "Update number: 38"}},
      {"one script",
       ScriptArgs(db, "fix"),
       {"EFIBClientError", StrayFormatMessage("BIG", "script"), "SQL command: , in line: -1",
        "SQL file: " + dir.File("fix.sql")}},
  };
  for (const auto& c : cases) {
    RunCase(c.title, [&] {
      const TProcessResult result = RunProgram(Concat({ZarvicBinary()}, c.args), dir.Path());
      EXPECT_EQ(result.exitStatus, 255);
      EXPECT_EQ(result.stdoutText, "");
      EXPECT_EQ(ReadCrLfFile(dir.File("dbupdateerror.log")).lines, c.log);
      ExpectSameState(StateOf(db), before);
      EXPECT_EQ(FormatsOf(db), formats);
    });
  }

  const TRunResult mended =
      RunZarvic(dir, Concat(UpdateArgs(db, "K"), {"-bkp=" + db.CompanionPath(".fbk"), "-res"}));
  EXPECT_EQ(mended.exitStatus, 2);
  EXPECT_FALSE(mended.logExists) << JoinLines(mended.logLines);
  EXPECT_EQ(TablesWithStrayFormats(db), std::vector<std::string>{});
  EXPECT_EQ(RunLog(db), kKeyedUpdateLog);
  EXPECT_EQ(db.QueryInt("SELECT COUNT(*) FROM BIG"), 50000);
}

// The next change of the table stores the stray format's number a second time, with the new
// layout (a column added). What the server reads for rows written in that format, measured: the
// format stored last, also after a restart, so the rows read as they were written; the database
// is refused all the same (which row the server reads is not a promise), and the remedy keeps
// every row.
TEST(UnfinishedTablesServerTest, AFormatStoredTwiceIsRefusedAndItsRowsKept) {
  TTestDatabase db;
  CreateOpt(db, 1);
  CreateRunLog(db);
  LeaveFormatAhead(db, "BIG", 50000);
  db.Execute("ALTER TABLE BIG ADD T INTEGER");
  db.Execute("UPDATE BIG SET T = ID * 3 WHERE ID < 1000");
  db.Execute("INSERT INTO BIG (ID, S, T) VALUES (-1, 'after', 12345)");
  EXPECT_EQ(TablesWithStrayFormats(db), std::vector<std::string>{"BIG"});
  EXPECT_EQ(db.QueryInt("SELECT COUNT(*) FROM RDB$FORMATS F JOIN RDB$RELATIONS R ON "
                        "R.RDB$RELATION_ID = F.RDB$RELATION_ID WHERE R.RDB$RELATION_NAME = 'BIG' "
                        "AND F.RDB$FORMAT = R.RDB$FORMAT"),
            2);
  // Rows 0 to 999 ('value 0' ... 'value 999', 8,890 characters, T three times the ID) and the
  // row 'after' (5 characters, T 12345).
  const std::string rows =
      "SELECT COUNT(*), SUM(T), SUM(CHAR_LENGTH(S)), MIN(T), MAX(T) FROM BIG WHERE ID < 1000";
  const TRows written = {{"1001", "1510845", "8895", "0", "12345"}};
  EXPECT_EQ(db.QueryStrings(rows), written);
  // A new server reads the formats from the database again.
  CrashServerUnderItsGuardian();
  WaitUntilTheServerAnswers(db);
  EXPECT_EQ(db.QueryStrings(rows), written);

  TWorkDir dir;
  dir.WriteFile("fix.sql", "UPDATE BIG SET T = T + 1 WHERE ID = -1\r\n");
  const TRunResult refused = RunZarvic(dir, ScriptArgs(db, "fix"));
  EXPECT_EQ(refused.exitStatus, 255);
  EXPECT_EQ(
      refused.logLines,
      (std::vector<std::string>{"EFIBClientError", StrayFormatMessage("BIG", "script"),
                                "SQL command: , in line: -1", "SQL file: " + dir.File("fix.sql")}));
  const TRunResult mended =
      RunZarvic(dir, Concat(ScriptArgs(db, "fix"), {"-bkp=" + db.CompanionPath(".fbk"), "-res"}));
  EXPECT_EQ(mended.exitStatus, 1);
  EXPECT_EQ(TablesWithStrayFormats(db), std::vector<std::string>{});
  EXPECT_EQ(db.QueryStrings(rows), (TRows{{"1001", "1510846", "8895", "0", "12346"}}));
}

// ---- Healthy databases

std::optional<std::string> EmployeeSchemaScript() {
  for (const char* path : {"/usr/share/doc/firebird3.0-common-doc/examples/employee.sql.gz",
                           "/usr/share/doc/firebird4.0-common-doc/examples/employee.sql.gz"}) {
    if (!PathExists(path)) continue;
    const TProcessResult unpacked = RunProgram({"zcat", path});
    if (unpacked.exitStatus != 0) return std::nullopt;
    // The script creates a database of its own; here it fills the test's.
    std::string text = unpacked.stdoutText;
    const size_t create = text.find("create database 'employee.fdb';");
    if (create != std::string::npos) text.erase(create, text.find('\n', create) - create);
    return text;
  }
  return std::nullopt;
}

struct THealthyCase {
  const char* title;
  int pageSize;
  std::function<void(const TTestDatabase&)> build;
  // Run by a connection of the test's own in a transaction held open while zarvic runs.
  std::vector<std::string> heldStatements;
};

// Databases that never met a stopped server, built the ways real schemas are: none is refused,
// by the test's own query or by the update, which then creates a table with keys.
TEST(UnfinishedTablesServerTest, HealthyDatabasesAreNeverRefused) {
  const TServerCredentials credentials = ServerCredentials();
  const std::vector<THealthyCase> cases = {
      {"views on tables and views",
       0,
       [](const TTestDatabase& db) {
         db.Execute("CREATE TABLE A (ID INTEGER NOT NULL PRIMARY KEY, X INTEGER)");
         db.Execute("CREATE VIEW V1 AS SELECT ID, X FROM A");
         db.Execute("CREATE VIEW V2 AS SELECT ID FROM V1 WHERE X > 0");
       },
       {}},
      {"global temporary tables in use",
       0,
       [](const TTestDatabase& db) {
         db.Execute(
             "CREATE GLOBAL TEMPORARY TABLE G1 (ID INTEGER NOT NULL PRIMARY KEY) "
             "ON COMMIT DELETE ROWS");
         db.Execute("CREATE GLOBAL TEMPORARY TABLE G2 (ID INTEGER UNIQUE) ON COMMIT PRESERVE ROWS");
       },
       {"INSERT INTO G1 (ID) VALUES (1)", "INSERT INTO G2 (ID) VALUES (2)"}},
      {"dropped and recreated tables",
       0,
       [](const TTestDatabase& db) {
         for (int round = 0; round < 3; ++round) {
           db.Execute("CREATE TABLE D (ID INTEGER NOT NULL PRIMARY KEY)");
           db.Execute("CREATE TABLE GONE (ID INTEGER NOT NULL UNIQUE)");
           db.Execute("INSERT INTO D (ID) VALUES (1)");
           db.Execute("DROP TABLE D");
           db.Execute("DROP TABLE GONE");
         }
         db.Execute("CREATE TABLE D (ID INTEGER NOT NULL PRIMARY KEY, X VARCHAR(10))");
       },
       {}},
      {"a table of several pointer pages",
       4096,
       [](const TTestDatabase& db) {
         db.Execute("CREATE TABLE WIDE (S VARCHAR(400))");
         // Rows that the record compression cannot shrink: some 9 MB, over 2,000 data pages.
         db.Execute(
             "INSERT INTO WIDE SELECT LPAD('', 400, UUID_TO_CHAR(GEN_UUID())) "
             "FROM RDB$FIELDS A, RDB$FIELDS B ROWS 24000");
         EXPECT_GE(db.QueryInt("SELECT MAX(P.RDB$PAGE_SEQUENCE) FROM RDB$PAGES P "
                               "JOIN RDB$RELATIONS R ON R.RDB$RELATION_ID = P.RDB$RELATION_ID "
                               "WHERE R.RDB$RELATION_NAME = 'WIDE' AND P.RDB$PAGE_TYPE = 4"),
                   1);
       },
       {}},
      {"columns added, dropped and given new types, with a view",
       0,
       [](const TTestDatabase& db) {
         db.Execute("CREATE TABLE H (ID INTEGER NOT NULL PRIMARY KEY, S VARCHAR(10))");
         db.Execute("CREATE INDEX H_S ON H (S)");
         db.Execute("INSERT INTO H (ID, S) VALUES (1, 'first')");
         for (int round = 0; round < 12; ++round) {
           const std::string n = std::to_string(round);
           db.Execute("ALTER TABLE H ADD C" + n + " INTEGER");
           db.Execute("ALTER TABLE H ALTER COLUMN S TYPE VARCHAR(" + std::to_string(20 + round) +
                      ")");
           if (round % 3 == 2) db.Execute("ALTER TABLE H DROP C" + n);
         }
         db.Execute("CREATE VIEW HV AS SELECT ID, S FROM H");
         EXPECT_GE(db.QueryInt("SELECT COUNT(*) FROM RDB$FORMATS F JOIN RDB$RELATIONS R ON "
                               "R.RDB$RELATION_ID = F.RDB$RELATION_ID WHERE "
                               "R.RDB$RELATION_NAME = 'H'"),
                   20);
       },
       {}},
      {"a database restored from its backup",
       0,
       [&](const TTestDatabase& db) {
         db.Execute("CREATE TABLE H (ID INTEGER NOT NULL PRIMARY KEY, S VARCHAR(10))");
         db.Execute("ALTER TABLE H ADD X INTEGER");
         db.Execute("ALTER TABLE H ALTER COLUMN S TYPE VARCHAR(30)");
         db.Execute("INSERT INTO H (ID, S, X) VALUES (1, 'kept', 2)");
         const std::string backup = const_cast<TTestDatabase&>(db).CompanionPath(".fbk");
         BackupWithGbak(db, backup);
         const TProcessResult restore =
             RunProgram({"fbsvcmgr", credentials.host + ":service_mgr", "user", credentials.user,
                         "password", credentials.password, "action_restore", "bkp_file", backup,
                         "dbname", db.Path(), "res_replace"});
         ASSERT_EQ(restore.exitStatus, 0) << restore.stdoutText << restore.stderrText;
         EXPECT_EQ(db.QueryInt("SELECT X FROM H"), 2);
       },
       {}},
      {"Firebird's own example schema",
       0,
       [&](const TTestDatabase& db) {
         const std::optional<std::string> script = EmployeeSchemaScript();
         ASSERT_TRUE(script) << "employee.sql of Debian's Firebird examples is not installed";
         const TProcessResult applied =
             RunIsql(db, credentials.user, credentials.password, *script);
         ASSERT_EQ(applied.exitStatus, 0) << applied.stdoutText << applied.stderrText;
         EXPECT_GE(db.QueryInt("SELECT COUNT(*) FROM EMPLOYEE"), 40);
       },
       {}},
  };
  for (const THealthyCase& c : cases) {
    RunCase(c.title, [&] {
      TDatabaseOptions options;
      options.pageSize = c.pageSize;
      TTestDatabase db(options);
      CreateOpt(db, 37);
      CreateRunLog(db);
      c.build(db);
      if (::testing::Test::HasFatalFailure()) return;
      EXPECT_EQ(UnfinishedTableNumbers(db), std::vector<long long>{});
      EXPECT_EQ(TablesWithStrayFormats(db), std::vector<std::string>{});
      std::optional<THeldTransaction> held;
      if (!c.heldStatements.empty()) {
        held.emplace(db);
        for (const std::string& statement : c.heldStatements) held->Execute(statement);
      }
      TWorkDir dir;
      WriteKeyedUpdate(dir);
      const TProcessResult plan =
          RunProgram(Concat({ZarvicBinary(), "-plan"}, UpdateArgs(db, "K")), dir.Path());
      EXPECT_EQ(plan.exitStatus, 0) << dir.ReadFile("dbupdateerror.log");
      const TRunResult result = RunZarvic(dir, UpdateArgs(db, "K"));
      EXPECT_EQ(result.exitStatus, 2) << JoinLines(result.logLines);
      EXPECT_EQ(RunLog(db), kKeyedUpdateLog);
    });
  }
}

// A database with an external table is not refused either (where the server allows one to be
// defined).
TEST(UnfinishedTablesServerTest, DatabaseWithAnExternalTableIsNotRefused) {
  TTestDatabase db;
  CreateOpt(db, 37);
  CreateRunLog(db);
  try {
    db.Execute("CREATE TABLE OUTSIDE EXTERNAL FILE '" + db.CompanionPath(".dat") +
               "' (TXT CHAR(10))");
  } catch (const TClientError& error) {
    GTEST_SKIP() << "the server allows no external table: " << error.what();
  }
  // Debian's configuration lets the table be defined but not used; either way it has no pages.
  try {
    db.Execute("INSERT INTO OUTSIDE (TXT) VALUES ('a')");
  } catch (const TClientError& error) {
    EXPECT_NE(std::string(error.what()).find("is not allowed by server configuration"),
              std::string::npos)
        << error.what();
  }
  EXPECT_EQ(UnfinishedTableNumbers(db), std::vector<long long>{});
  TWorkDir dir;
  WriteKeyedUpdate(dir);
  EXPECT_EQ(RunZarvic(dir, UpdateArgs(db, "K")).exitStatus, 2);
}

}  // namespace
}  // namespace zarvic::testing
