// The information report as an installer reads it after a run against the local server: which
// connection lines the cipher level lets through, the server's version and logins, the database's
// ODS version, schema version, tariff data and owners, and which runs leave no report behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "support/live_server.h"
#include "support/services_fixture.h"
#include "support/zarvic_process.h"

namespace zarvic::testing {
namespace {

// Runs Zarvic against a live server and compares the report it saves, line by line and in order,
// with lines gathered another way: the server version from fbsvcmgr, the ODS version from the
// statistics tool, and the schema and tariff values from what the case itself put into OPT.
// CreateOptRow fills the database, ReportArgs builds the command line, and ServerLines and
// ReportLines build the expected text. A run that succeeds leaves no error log, while one that
// fails exits with 255 and writes a log. Logins belong to the whole server and not to one
// database, so the tests that make them use unique names and guards.
constexpr const char* kReportName = "report.ini";

// OPT with one row: `columns` is the column list of CREATE TABLE, `values` the VALUES list.
void CreateOptRow(const TTestDatabase& db, const std::string& columns, const std::string& values) {
  // Both texts go into the SQL as they are, so callers write their own quotes and DATE literals.
  // The INSERT names no columns, so `values` must match `columns` in number and order. A second
  // call on the same database fails, because OPT then exists.
  db.Execute("CREATE TABLE OPT (" + columns + ")");
  db.Execute("INSERT INTO OPT VALUES (" + values + ")");
}

// The report's first lines for a run on the local server as `user` given with -node: its name,
// the user name and the server's version as fbsvcmgr reports it.
std::vector<std::string> ServerLines(const std::string& user = "SYSDBA") {
  // `user` is expected back exactly as it was given: a run with -usr=sysdba must report
  // USERNAME=sysdba, not the upper-case name.
  return {"[INFO]", "SERVERNAME=" + ServerCredentials().host, "USERNAME=" + user,
          "SERVERVERSION=" + ServerVersionByFbsvcmgr()};
}

// ServerLines(user), then the ODS version of `db` as the statistics tool shows it, then
// `databaseLines` (from DBVERSION on) and the owner lines of a database only SYSDBA owns, with
// `otherOwners` other logins.
std::vector<std::string> ReportLines(const TTestDatabase& db,
                                     const std::vector<std::string>& databaseLines,
                                     int otherOwners = 0, const std::string& user = "SYSDBA") {
  // For {"DBVERSION=4"} this gives eight lines: the four server lines, ODSVERSION, DBVERSION=4,
  // the SYSDBA owner line and OTHERDBOWNERS=0. The owner line does not depend on `user`, since the
  // spelling of the login on the command line does not change who owns the database.
  return Concat(
      Concat(ServerLines(user), {"ODSVERSION=" + OdsVersionByStatisticsTool(db)}),
      Concat(databaseLines, {SysdbaOwnerLine(), "OTHERDBOWNERS=" + std::to_string(otherOwners)}));
}

// The argument names the report without its ending. The run adds .ini, which is why the tests read
// kReportName.
std::vector<std::string> ReportArgs(const TTestDatabase& db) {
  return Concat(DatabaseArgs(db), {std::string("-inf=report")});
}

TEST(InfoReport, WritesServerAndDatabaseLinesInOrderWithCrLf) {
  TTestDatabase db;
  CreateOptRow(db, "DBVERSION INTEGER, TARIFFVERSION INTEGER, TARIFFVALIDFROM DATE",
               "57, 3, DATE '2015-04-01'");
  TWorkDir dir;

  const TRunResult run = RunZarvic(dir, ReportArgs(db), kReportName);

  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_FALSE(run.logExists) << ::testing::PrintToString(run.logLines);
  // Spelled out instead of taken from ReportLines, so that a wrong order in that helper would show
  // up here. The DATE 2015-04-01 stored above must come out as day, month, year: 01.04.2015.
  const std::vector<std::string> expected = {
      "[INFO]",
      "SERVERNAME=" + ServerCredentials().host,
      "USERNAME=SYSDBA",
      "SERVERVERSION=" + ServerVersionByFbsvcmgr(),
      "ODSVERSION=" + OdsVersionByStatisticsTool(db),
      "DBVERSION=57",
      "TARIFFVERSION=3",
      "TARIFFVALIDFROM=01.04.2015",
      SysdbaOwnerLine(),
      "OTHERDBOWNERS=0",
  };
  EXPECT_EQ(run.reportLines, expected);

  // Byte for byte: no byte-order mark, every line (the last one too) ended by CR LF.
  EXPECT_EQ(dir.ReadFile(kReportName), JoinLines(expected));
}

// Without -node the connection comes from a settings file, stored as the level asks.
TEST(InfoReport, ServerNameAndUserNameFollowTheCipherLevelAndNode) {
  // The store flags say how conn.ini is written, and the expected flags say which of the two
  // connection lines the report may then show.
  struct TCase {
    const char* name;
    std::vector<std::string> levelArgs;
    bool storeUserName;       // UserName in its stored form
    bool storeServerAndFile;  // Server and FileName in their stored form
    bool withNode;
    bool serverNameExpected;
    bool userNameExpected;
  };
  // The rule behind the table: without -node, SERVERNAME appears at levels below 2 and USERNAME at
  // level 0 alone; a level that is not a number acts as 1. With -node both lines appear at each
  // level tried, even at 2, where the file holds the server and user in stored form. The quotes
  // around negative levels are part of the argument.
  const TCase cases[] = {
      {"default level without node", {}, false, false, false, true, false},
      {"level 1, user name stored", {"-e=1"}, true, false, false, true, false},
      {"level that is no number counts as 1", {"-e=x"}, true, false, false, true, false},
      {"level 0", {"-e=0"}, false, false, false, true, true},
      {"negative level", {"-e=\"-3\""}, false, false, false, true, false},
      {"level 2", {"-e=2"}, true, true, false, false, false},
      {"level 5", {"-e=5"}, true, true, false, false, false},
      {"node at the default level", {}, false, false, true, true, true},
      {"node at level 2", {"-e=2"}, true, true, true, true, true},
      {"node at a negative level", {"-e=\"-1\""}, false, false, true, true, true},
  };

  // One database serves all cases, because a report run changes nothing in it. The versions and
  // stored forms are therefore worked out once, before the loop.
  TTestDatabase db;
  CreateOptRow(db, "DBVERSION INTEGER", "1");
  const TServerCredentials credentials = ServerCredentials();
  const std::string storedPassword = StoredForm(credentials.password);
  const std::string storedUser = StoredForm(credentials.user);
  const std::string storedServer = StoredForm(credentials.host);
  const std::string storedFile = StoredForm(db.Path());
  const std::string serverVersion = ServerVersionByFbsvcmgr();
  const std::string odsVersion = OdsVersionByStatisticsTool(db);

  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TWorkDir dir;
    // Passwd is in its stored form in every case, even at level 0; only the other three values
    // change form with the level. The file is named conn.ini because -ini=conn leaves out the
    // ending.
    dir.WriteFile("conn.ini",
                  "[Connection]\r\n"
                  "Server=" +
                      (c.storeServerAndFile ? storedServer : credentials.host) + "\r\n" +
                      "FileName=" + (c.storeServerAndFile ? storedFile : db.Path()) + "\r\n" +
                      "UserName=" + (c.storeUserName ? storedUser : credentials.user) + "\r\n" +
                      "Passwd=" + storedPassword + "\r\n");
    std::vector<std::string> args = Concat({"-ini=conn", "-inf=report"}, c.levelArgs);
    // -node repeats the host that the settings file already names, so both kinds of case reach the
    // same server and differ only in which lines are shown.
    if (c.withNode) args.push_back("-node=" + credentials.host);

    const TRunResult run = RunZarvic(dir, args, kReportName);

    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_FALSE(run.logExists) << ::testing::PrintToString(run.logLines);
    std::vector<std::string> expected = {"[INFO]"};
    if (c.serverNameExpected) expected.push_back("SERVERNAME=" + ServerCredentials().host);
    if (c.userNameExpected) expected.push_back("USERNAME=SYSDBA");
    // These lines are due at every level. At level 2 without -node they follow [INFO] directly.
    expected.insert(expected.end(), {"SERVERVERSION=" + serverVersion, "ODSVERSION=" + odsVersion,
                                     "DBVERSION=1", SysdbaOwnerLine(), "OTHERDBOWNERS=0"});
    EXPECT_EQ(run.reportLines, expected);
  }
}

TEST(InfoReport, DatabaseLinesFollowTheColumnsOfOpt) {
  struct TCase {
    const char* name;
    std::string columns;
    std::string values;
    std::vector<std::string> databaseLines;  // from DBVERSION up to DBOWNERNAME
  };
  // A missing tariff column drops its line, but a missing DBVERSION column still gives a line,
  // with -1. That differs from a NULL, which reads as 0, or as 30.12.1899 for the date. A
  // TIMESTAMP loses its time without rounding: 23:59:59 on 31 December stays 31.12.2023. Columns
  // are found by name whatever their order or letter case.
  const TCase cases[] = {
      {"all three columns and one more",
       "DBVERSION INTEGER, NOTE VARCHAR(10), TARIFFVERSION INTEGER, TARIFFVALIDFROM DATE",
       "57, 'x', 3, DATE '2015-04-01'",
       {"DBVERSION=57", "TARIFFVERSION=3", "TARIFFVALIDFROM=01.04.2015"}},
      {"NULL everywhere",
       "DBVERSION INTEGER, TARIFFVERSION INTEGER, TARIFFVALIDFROM DATE",
       "NULL, NULL, NULL",
       {"DBVERSION=0", "TARIFFVERSION=0", "TARIFFVALIDFROM=30.12.1899"}},
      {"start date in a TIMESTAMP column",
       "DBVERSION INTEGER, TARIFFVERSION INTEGER, TARIFFVALIDFROM TIMESTAMP",
       "8, 1, TIMESTAMP '2023-12-31 23:59:59'",
       {"DBVERSION=8", "TARIFFVERSION=1", "TARIFFVALIDFROM=31.12.2023"}},
      {"a year before 1000 keeps four digits",
       "DBVERSION INTEGER, TARIFFVALIDFROM DATE",
       "2, DATE '0987-06-05'",
       {"DBVERSION=2", "TARIFFVALIDFROM=05.06.0987"}},
      {"no TARIFFVERSION column",
       "DBVERSION INTEGER, TARIFFVALIDFROM DATE",
       "4, DATE '2020-02-29'",
       {"DBVERSION=4", "TARIFFVALIDFROM=29.02.2020"}},
      {"no TARIFFVALIDFROM column",
       "DBVERSION INTEGER, TARIFFVERSION INTEGER",
       "4, 9",
       {"DBVERSION=4", "TARIFFVERSION=9"}},
      {"no tariff columns", "DBVERSION INTEGER", "11", {"DBVERSION=11"}},
      {"no DBVERSION column",
       "TARIFFVERSION INTEGER, TARIFFVALIDFROM DATE",
       "6, DATE '2001-10-09'",
       {"DBVERSION=-1", "TARIFFVERSION=6", "TARIFFVALIDFROM=09.10.2001"}},
      {"other column order and letter case",
       "\"TariffValidFrom\" DATE, \"tariffVersion\" SMALLINT, \"dbversion\" BIGINT",
       "DATE '2024-03-01', -4, 12",
       {"DBVERSION=12", "TARIFFVERSION=-4", "TARIFFVALIDFROM=01.03.2024"}},
      {"negative and largest values",
       "DBVERSION INTEGER, TARIFFVERSION INTEGER",
       "-5, 2147483647",
       {"DBVERSION=-5", "TARIFFVERSION=2147483647"}},
  };

  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs its own database, since OPT is created anew with other columns.
    TTestDatabase db;
    CreateOptRow(db, c.columns, c.values);
    TWorkDir dir;

    const TRunResult run = RunZarvic(dir, ReportArgs(db), kReportName);

    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_FALSE(run.logExists) << ::testing::PrintToString(run.logLines);
    EXPECT_EQ(run.reportLines, ReportLines(db, c.databaseLines));
  }
}

// Makes `login` own objects: a login without rights may not create any, so it gets RDB$ADMIN for
// the time of the script and loses it again (the grant itself would count as well).
void CreateObjectsAs(const TTestDatabase& db, const std::string& login, const std::string& script) {
  // The name stands in the SQL without quotes, so `login` must be a plain identifier such as
  // UniqueLoginName gives, not a delimited name.
  db.Execute("GRANT RDB$ADMIN TO " + login);
  // The session names the role as well, because being granted RDB$ADMIN is not by itself enough to
  // use its rights. The password must be the one the test gave in CREATE USER.
  const TProcessResult result = RunIsql(db, login, "pw", script, "RDB$ADMIN");
  // Comes before the check of the result: ASSERT_EQ returns from this function on failure, and the
  // role would then stay granted.
  db.Execute("REVOKE RDB$ADMIN FROM " + login);
  // A failed assertion leaves only this helper. The calling test goes on, and its report
  // comparison may fail as well.
  ASSERT_EQ(result.exitStatus, 0) << result.stdoutText << result.stderrText;
}

TEST(InfoReport, OtherOwnersCountEveryOtherLoginOnce) {
  struct TCase {
    const char* name;
    // A plain function pointer, so the lambdas in the table may not capture anything; they get the
    // database and both login names as arguments.
    void (*setup)(const TTestDatabase& db, const std::string& first, const std::string& second);
    std::string user;  // -usr
    int expected;
  };
  // Logins are counted, not objects: two tables and a procedure of one login give 1. Owning a role
  // or merely receiving a grant is enough to count, whereas PUBLIC and a role as receivers do not.
  // The user of the run is left out even when given as sysdba.
  const TCase cases[] = {
      {"nothing but the login's own objects", [](auto&, auto&, auto&) {}, "SYSDBA", 0},
      {"login given in small letters",
       [](const TTestDatabase& db, auto&, auto&) {
         db.Execute("CREATE TABLE OWN_T (A INTEGER)");
         db.Execute("GRANT SELECT ON OWN_T TO PUBLIC");
       },
       "sysdba", 0},
      {"another login owning two tables and a procedure",
       [](const TTestDatabase& db, const std::string& first, auto&) {
         CreateObjectsAs(db, first,
                         "CREATE TABLE T_ONE (A INTEGER);\n"
                         "CREATE TABLE T_TWO (A INTEGER);\n"
                         "CREATE PROCEDURE P_ONE AS BEGIN END;\n"
                         "GRANT SELECT ON T_ONE TO PUBLIC;\n"
                         "COMMIT;\n");
       },
       "SYSDBA", 1},
      {"another login owning a role only",
       [](const TTestDatabase& db, const std::string& first, auto&) {
         CreateObjectsAs(db, first, "CREATE ROLE R_ONE;\nCOMMIT;\n");
       },
       "SYSDBA", 1},
      {"a login that only received a grant",
       [](const TTestDatabase& db, const std::string& first, auto&) {
         db.Execute("CREATE TABLE GRANTED_T (A INTEGER)");
         db.Execute("GRANT SELECT ON GRANTED_T TO USER " + first);
       },
       "SYSDBA", 1},
      {"a grant to PUBLIC",
       [](const TTestDatabase& db, auto&, auto&) {
         db.Execute("CREATE TABLE PUBLIC_T (A INTEGER)");
         db.Execute("GRANT SELECT, INSERT ON PUBLIC_T TO PUBLIC");
       },
       "SYSDBA", 0},
      {"a grant to a role",
       [](const TTestDatabase& db, auto&, auto&) {
         db.Execute("CREATE ROLE READERS");
         db.Execute("CREATE TABLE ROLE_T (A INTEGER)");
         db.Execute("GRANT SELECT ON ROLE_T TO ROLE READERS");
       },
       "SYSDBA", 0},
      {"two other logins",
       [](const TTestDatabase& db, const std::string& first, const std::string& second) {
         CreateObjectsAs(db, first, "CREATE TABLE T_FIRST (A INTEGER);\nCOMMIT;\n");
         CreateObjectsAs(db, second, "CREATE ROLE R_SECOND;\nCOMMIT;\n");
       },
       "SYSDBA", 2},
  };

  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TTestDatabase db;
    CreateOptRow(db, "DBVERSION INTEGER", "1");
    // Both logins exist in every case, also where the setup ignores them, so the cases that expect
    // 0 show that a login without objects or grants is not counted. The guards are declared after
    // `db` and so are destroyed before it.
    TLoginGuard first(db, UniqueLoginName());
    TLoginGuard second(db, UniqueLoginName());
    db.Execute("CREATE USER " + first.Name() + " PASSWORD 'pw'");
    db.Execute("CREATE USER " + second.Name() + " PASSWORD 'pw'");
    c.setup(db, first.Name(), second.Name());
    TWorkDir dir;
    const TServerCredentials credentials = ServerCredentials();

    // ReportArgs is not used here because the spelling of -usr changes from case to case.
    const TRunResult run =
        RunZarvic(dir,
                  {"-node=" + credentials.host, "-usr=" + c.user, "-pas=" + credentials.password,
                   "-dbf=" + db.Path(), "-inf=report"},
                  kReportName);

    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_FALSE(run.logExists) << ::testing::PrintToString(run.logLines);
    EXPECT_EQ(run.reportLines, ReportLines(db, {"DBVERSION=1"}, c.expected, c.user));
  }
}

TEST(InfoReport, DisListsTheServersLoginsInDelimitedForm) {
  struct TLogin {
    std::string name;
    std::string createOptions;  // after PASSWORD
    std::string rawName;        // as SERVERUSERNAMES must show it
    std::string rawDetails;     // as SERVERUSERINFOS must show it
  };
  const std::string comma = UniqueLoginName();
  const std::string quote = UniqueLoginName();
  const std::string spaces = UniqueLoginName();
  // A delimited login name (at most 31 characters) in small letters with a blank, a double quote
  // and a comma.
  const std::string oddTail = UniqueFileStem("").substr(1) + ",q";
  const std::string odd = "z \"" + oddTail;
  // The whole name is put in double quotes and the quote inside it is doubled. With a tail of
  // abc,q the login z "abc,q must be listed as "z ""abc,q".
  const std::string oddRaw = "\"z \"\"" + oddTail + "\"";
  // Logins made with SQL carry user id 0 and group id 0.
  const std::vector<TLogin> logins = {
      {comma, "FIRSTNAME 'Doe, John'", comma, "\"0 0 Doe, John  \""},
      {quote, "FIRSTNAME 'Say \"hi\"' MIDDLENAME 'M.' LASTNAME 'Q'", quote,
       "\"0 0 Say \"\"hi\"\" M. Q\""},
      {spaces, "FIRSTNAME 'Two  blanks' LASTNAME 'End'", spaces, "\"0 0 Two  blanks  End\""},
      {odd, "", oddRaw, "\"0 0   \""},
  };

  TTestDatabase db;
  std::vector<std::unique_ptr<TLoginGuard>> guards;
  for (const TLogin& login : logins) {
    // The guard is made before the login, so it is already in place if a later step throws.
    // Holding it by pointer lets the vector grow without copying or moving a guard.
    guards.push_back(std::make_unique<TLoginGuard>(db, login.name));
    db.Execute("CREATE USER " + SqlName(login.name) + " PASSWORD 'pw' " + login.createOptions);
  }
  TWorkDir dir;

  const TRunResult run =
      RunZarvic(dir, Concat(ServerArgs(), {"-dbf=", "-dis", "-inf=report"}), kReportName);

  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_FALSE(run.logExists) << ::testing::PrintToString(run.logLines);
  // A missing line counts as an empty text, so the checks below fail with a message instead of
  // reading an empty optional.
  const std::vector<std::string> names =
      RawDelimitedEntries(ReportValue(run.reportLines, "SERVERUSERNAMES").value_or(""));
  const std::vector<std::string> details =
      RawDelimitedEntries(ReportValue(run.reportLines, "SERVERUSERINFOS").value_or(""));
  // The two lists belong together by position. The test must stop here if their sizes differ,
  // because an index found in `names` is used on `details` below.
  ASSERT_EQ(names.size(), details.size()) << ::testing::PrintToString(run.reportLines);
  EXPECT_NE(std::find(names.begin(), names.end(), "SYSDBA"), names.end());
  for (const std::string& entry : details) {
    // The size is checked because a lone double quote would pass both the front and the back test.
    EXPECT_TRUE(entry.size() >= 2 && entry.front() == '"' && entry.back() == '"') << entry;
  }
  for (const TLogin& login : logins) {
    SCOPED_TRACE(login.name);
    // names.size() stands for "not found", and the assertion after the loop stops the test before
    // it is used as an index. The search goes by name because the server may hold other logins, at
    // any position.
    std::size_t found = names.size();
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (UnquotedEntry(names[i]) == login.name) found = i;
    }
    ASSERT_LT(found, names.size()) << ::testing::PrintToString(run.reportLines);
    EXPECT_EQ(names[found], login.rawName);
    EXPECT_EQ(details[found], login.rawDetails);
  }
}

TEST(InfoReport, WithoutDatabaseFileWritesTheServerLinesOnly) {
  struct TCase {
    const char* name;
    std::vector<std::string> extraArgs;
    std::vector<std::string> listKeys;  // after the server lines; their values are the server's
                                        // logins, which other tests change meanwhile
  };
  const TCase cases[] = {
      {"without dis", {}, {}},
      {"with dis", {"-dis"}, {"SERVERUSERNAMES", "SERVERUSERINFOS"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TWorkDir dir;
    const TRunResult run = RunZarvic(
        dir, Concat(Concat(ServerArgs(), {"-dbf=", "-inf=report"}), c.extraArgs), kReportName);

    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_FALSE(run.logExists) << ::testing::PrintToString(run.logLines);
    const std::vector<std::string> serverLines = ServerLines();
    // Must stop the test when lines are missing, since the iterator made below would otherwise
    // point past the end of the report.
    ASSERT_GE(run.reportLines.size(), serverLines.size())
        << ::testing::PrintToString(run.reportLines);
    const auto listsBegin = run.reportLines.begin() + static_cast<long>(serverLines.size());
    EXPECT_EQ(std::vector<std::string>(run.reportLines.begin(), listsBegin), serverLines);
    // Only the keys are compared, in order. Without -dis the list must be empty, which also shows
    // that no ODSVERSION or other database line was written.
    EXPECT_EQ(ReportKeys({listsBegin, run.reportLines.end()}), c.listKeys);
  }
}

TEST(InfoReport, TogetherWithAnUpdateShowsTheSchemaVersionFromBeforeIt) {
  TTestDatabase db;
  CreateOptRow(db, "DBVERSION INTEGER", "4");
  TWorkDir dir;
  // OPT holds 4, so the script numbered 5 is the next one for -upd=zt.
  dir.WriteFile("updatedb_zt5.sql", "CREATE TABLE MADE_BY_FIVE (A INTEGER)\r\n");

  const TRunResult run = RunZarvic(dir, Concat(ReportArgs(db), {"-upd=zt"}), kReportName);

  // The update is what makes the status 1; a run that only reports exits with 0.
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_FALSE(run.logExists) << ::testing::PrintToString(run.logLines);
  // The report still says 4 although OPT holds 5 when the run is over, so the version must have
  // been read before the script ran.
  EXPECT_EQ(run.reportLines, ReportLines(db, {"DBVERSION=4"}));
  EXPECT_EQ(db.QueryInt("SELECT DBVERSION FROM OPT"), 5);
  // Shows that the script itself was run, and not merely that the version was raised.
  EXPECT_EQ(db.QueryInt("SELECT COUNT(*) FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = "
                        "'MADE_BY_FIVE'"),
            1);
}

TEST(InfoReport, AFailureAfterTheServerLinesLeavesTheEarlierReportUntouched) {
  struct TCase {
    const char* name;
    bool withOpt;
    std::vector<std::string> (*extraArgs)(const std::string& stem);
  };
  // In each case the server can be reached and the run fails later: on the restore, on the backup
  // or on reading OPT. The unique stem makes sure that neither the backup file nor the directory
  // exists.
  const TCase cases[] = {
      {"restore from a missing backup file", true,
       [](const std::string& stem) { return std::vector<std::string>{"-res=" + stem}; }},
      {"backup into a missing directory", true,
       [](const std::string& stem) {
         return std::vector<std::string>{"-bkp=" + ServerCredentials().dataDir + "/" + stem +
                                         "/nightly"};
       }},
      {"database without OPT", false,
       [](const std::string&) { return std::vector<std::string>{}; }},
  };
  // The byte 0xFF and the last line's bare LF would hardly survive being read as text and saved
  // again, so the comparison below also notices a rewrite that keeps the lines.
  const std::string earlier = "[INFO]\r\nEARLIER=run\r\nraw \xFF bytes\n";

  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TTestDatabase db;
    if (c.withOpt) CreateOptRow(db, "DBVERSION INTEGER", "1");
    const std::string stem = UniqueFileStem("zt_missing");
    TWorkDir dir;
    dir.WriteFile(kReportName, earlier);

    // No report name is passed, because the file left by the earlier run is compared as raw bytes
    // below.
    const TRunResult run = RunZarvic(dir, Concat(ReportArgs(db), c.extraArgs(stem)));

    EXPECT_EQ(run.exitStatus, 255);
    // An assertion, since the next line reads the first log line.
    ASSERT_FALSE(run.logLines.empty());
    EXPECT_EQ(run.logLines[0], "EFIBInterBaseError") << ::testing::PrintToString(run.logLines);
    EXPECT_EQ(dir.ReadFile(kReportName), earlier);
  }
}

TEST(InfoReport, AReportInAMissingDirectoryFailsNamingTheFile) {
  // Made outside the loop because the second case needs its path.
  TTestDatabase db;
  CreateOptRow(db, "DBVERSION INTEGER", "1");
  struct TCase {
    const char* name;
    std::string databaseFile;
  };
  // An empty -dbf= ends the report after the server lines, so the two cases reach the saving of
  // the file with different contents.
  const TCase cases[] = {
      {"saved with the server lines", ""},
      {"saved with the database lines", db.Path()},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TWorkDir dir;
    const TRunResult run =
        RunZarvic(dir, Concat(ServerArgs(), {"-dbf=" + c.databaseFile, "-inf=missing/report"}));

    EXPECT_EQ(run.exitStatus, 255);
    // The log must hold exactly these two lines. The message gives the full path in the work
    // directory with .ini added, although the argument was the relative missing/report.
    EXPECT_EQ(run.logLines,
              (std::vector<std::string>{"EFCreateError", "Cannot create file \"" +
                                                             dir.File("missing/report.ini") +
                                                             "\". " + std::strerror(ENOENT)}));
    // The failed run must not have created the directory either.
    EXPECT_FALSE(dir.Exists("missing"));
  }
}

}  // namespace
}  // namespace zarvic::testing
