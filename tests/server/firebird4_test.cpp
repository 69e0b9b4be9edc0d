// What Firebird 4.0 adds to update scripts, against a live 4.0 server (skipped on 3.0): session
// statements, which the server's statement-type query reports as definitions, run inside the
// script's transaction without committing it or failing, and the new types hold what the script
// stored; a script of the new types and of 63-character names builds what isql-fb builds.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/live_server.h"
#include "support/services_fixture.h"
#include "support/zarvic_db_fixture.h"
#include "support/zarvic_process.h"

namespace zarvic::testing {
namespace {

// Every line ends in CR LF; statements are cut at the directive lines.
std::string Script(const std::vector<std::string>& statements) {
  std::string text;
  for (size_t i = 0; i < statements.size(); ++i) {
    if (i > 0) text += "/*!\r\n";
    text += statements[i] + "\r\n";
  }
  return text;
}

TEST(FirebirdFourServerTest, SessionStatementsStayInTheScriptsTransaction) {
  if (FirebirdVersion() == "3.0") GTEST_SKIP() << "Firebird 3.0 has no session statements";
  TTestDatabase db;
  CreateOpt(db, 0);
  CreateRunLog(db);
  const std::string createTable =
      "CREATE TABLE ZONED (ID INTEGER, T TIME WITH TIME ZONE, D DECFLOAT(34), B INT128)";
  const std::vector<std::string> firstPart = {
      createTable, "SET TIME ZONE 'Europe/Prague'", "SET BIND OF DECFLOAT TO LEGACY",
      "INSERT INTO RUNLOG (NAME, SEEN) SELECT 'updatedb_K1.sql', CAST(DBVERSION AS VARCHAR(30)) "
      "FROM OPT"};
  TWorkDir dir;
  // A failure after the session statements rolls the whole script back: they committed nothing,
  // not even the table created before them.
  dir.WriteFile("updatedb_K1.sql",
                Script(firstPart) + "/*!\r\nINSERT INTO NO_SUCH_TABLE VALUES (1)\r\n");
  const TRunResult failed = RunZarvic(dir, UpdateArgs(db, "K"));
  EXPECT_EQ(failed.exitStatus, 255);
  ASSERT_GE(failed.logLines.size(), 3u);
  EXPECT_EQ(failed.logLines[failed.logLines.size() - 2],
            "SQL command: INSERT INTO NO_SUCH_TABLE VALUES (1), in line: 9");
  EXPECT_EQ(db.QueryInt("SELECT COUNT(*) FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = 'ZONED'"), 0);
  EXPECT_EQ(RunLog(db), std::vector<TRunLogEntry>{});
  EXPECT_EQ(OptVersions(db), std::vector<std::string>{"0"});

  // Without the failing statement the script commits once, with its version; the next script
  // stores values of the new types.
  dir.WriteFile("updatedb_K1.sql", Script(firstPart));
  dir.WriteFile("updatedb_K2.sql",
                Script({"INSERT INTO ZONED (ID, T, D, B) VALUES (1, TIME '10:15:00 Europe/Prague', "
                        "1.5E300, 170141183460469231731687303715884105727)"}));
  const TRunResult run = RunZarvic(dir, UpdateArgs(db, "K"));
  EXPECT_EQ(run.exitStatus, 2);
  EXPECT_FALSE(run.logExists);
  EXPECT_EQ(RunLog(db), (std::vector<TRunLogEntry>{{"updatedb_K1.sql", "0"}}));
  EXPECT_EQ(OptVersions(db), std::vector<std::string>{"2"});
  EXPECT_EQ(db.QueryStrings("SELECT ID, CAST(B AS VARCHAR(50)), CAST(D AS VARCHAR(50)), "
                            "CAST(T AS VARCHAR(40)) FROM ZONED"),
            (TRows{{"1", "170141183460469231731687303715884105727", "1.5E+300",
                    "10:15:00.0000 Europe/Prague"}}));
}

// A name of `length` characters: `stem`, then digits up to the length.
std::string LongName(const std::string& stem, size_t length) {
  std::string name = stem;
  for (size_t i = 0; name.size() < length; ++i) name += static_cast<char>('0' + i % 10);
  return name;
}

// What a database holds after a script, read from the system tables and the rows: every user
// column with its type as stored, every user index, sequence and view, and the rows as text.
TRows BuiltSchema(const TTestDatabase& db) {
  return db.QueryStrings(
      "SELECT TRIM(RF.RDB$RELATION_NAME), TRIM(RF.RDB$FIELD_NAME), RF.RDB$FIELD_POSITION, "
      "F.RDB$FIELD_TYPE, COALESCE(F.RDB$FIELD_SUB_TYPE, 0), COALESCE(F.RDB$FIELD_PRECISION, 0), "
      "F.RDB$FIELD_SCALE, F.RDB$FIELD_LENGTH, COALESCE(RF.RDB$NULL_FLAG, 0) "
      "FROM RDB$RELATION_FIELDS RF JOIN RDB$FIELDS F ON F.RDB$FIELD_NAME = RF.RDB$FIELD_SOURCE "
      "WHERE COALESCE(RF.RDB$SYSTEM_FLAG, 0) = 0 "
      "UNION ALL SELECT 'index', TRIM(RDB$INDEX_NAME), 0, 0, 0, 0, 0, 0, 0 FROM RDB$INDICES "
      "WHERE COALESCE(RDB$SYSTEM_FLAG, 0) = 0 AND RDB$INDEX_NAME NOT STARTING WITH 'RDB$' "
      "UNION ALL SELECT 'sequence', TRIM(RDB$GENERATOR_NAME), 0, 0, 0, 0, 0, 0, 0 "
      "FROM RDB$GENERATORS WHERE COALESCE(RDB$SYSTEM_FLAG, 0) = 0 "
      "ORDER BY 1, 3, 2");
}

// The scripts of both runs: a table, view, index and sequence with 63-character names, columns
// of the new types; then rows at their limits (a script runs in one transaction, and a table
// takes rows only once its creation has been committed, so the rows come in a second script).
std::vector<std::string> NewTypesDefinitions(const std::string& table, const std::string& column) {
  return {"CREATE TABLE " + table + " (" + column +
              " INTEGER NOT NULL PRIMARY KEY, I128 INT128, D16 DECFLOAT(16), D34 DECFLOAT(34), "
              "N38 NUMERIC(38, 4), T TIME WITH TIME ZONE, TS TIMESTAMP WITH TIME ZONE)",
          "CREATE INDEX " + LongName("IX_", 63) + " ON " + table + " (I128)",
          "CREATE SEQUENCE " + LongName("SEQ_", 63),
          "CREATE VIEW " + LongName("V_", 63) + " AS SELECT " + column + ", I128 FROM " + table};
}
std::vector<std::string> NewTypesRows(const std::string& table, const std::string& column) {
  return {"INSERT INTO " + table +
              " VALUES (1, -170141183460469231731687303715884105728, "
              "9.999999999999999E384, -1E-6143, 1234567890123456789012345678901234.5678, "
              "TIME '23:59:59.9999 +05:30', TIMESTAMP '2026-12-16 10:15:00 America/New_York')",
          "INSERT INTO " + table +
              " VALUES (2, 170141183460469231731687303715884105727, "
              "CAST('Infinity' AS DECFLOAT(16)), CAST('-NaN' AS DECFLOAT(34)), "
              "-0.0001, TIME '00:00:00 UTC', TIMESTAMP '0001-01-02 00:00:00 Europe/Prague')",
          "INSERT INTO " + table + " (" + column + ") SELECT NEXT VALUE FOR " +
              LongName("SEQ_", 63) + " + 2 FROM RDB$DATABASE"};
}

// isql-fb of the same server is the reference: the same two scripts, as its own statements ended
// by ";" and each script committed, must build the same columns, types, names and rows as the
// scripts run by Zarvic. The names keep all 63 characters.
TEST(FirebirdFourServerTest, NewTypesAndLongNamesBuildWhatIsqlBuilds) {
  if (FirebirdVersion() == "3.0")
    GTEST_SKIP() << "Firebird 3.0 has neither the types nor the names";
  const std::string table = LongName("T_", 63);
  const std::string column = LongName("C_", 63);
  const std::vector<std::vector<std::string>> scripts = {NewTypesDefinitions(table, column),
                                                         NewTypesRows(table, column)};
  const std::string rows = "SELECT " + column +
                           ", CAST(I128 AS VARCHAR(50)), CAST(D16 AS VARCHAR(50)), "
                           "CAST(D34 AS VARCHAR(60)), CAST(N38 AS VARCHAR(50)), "
                           "CAST(T AS VARCHAR(50)), CAST(TS AS VARCHAR(60)) FROM " +
                           table + " ORDER BY 1";

  TTestDatabase byZarvic;
  TTestDatabase byIsql;
  std::string isqlScript;
  for (const std::vector<std::string>& statements : scripts) {
    TWorkDir dir;
    dir.WriteFile("script.sql", Script(statements));
    const TRunResult run = RunZarvic(dir, ScriptArgs(byZarvic, "script.sql"));
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_FALSE(run.logExists) << ::testing::PrintToString(run.logLines);
    for (const std::string& statement : statements) isqlScript += statement + ";\n";
    isqlScript += "COMMIT;\n";
  }
  const TServerCredentials credentials = ServerCredentials();
  const TProcessResult isql = RunIsql(byIsql, credentials.user, credentials.password, isqlScript);
  ASSERT_EQ(isql.exitStatus, 0) << isql.stdoutText << isql.stderrText;

  const TRows schema = BuiltSchema(byIsql);
  EXPECT_EQ(BuiltSchema(byZarvic), schema);
  EXPECT_EQ(byZarvic.QueryStrings(rows), byIsql.QueryStrings(rows));
  EXPECT_EQ(byZarvic.QueryInt("SELECT COUNT(*) FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = '" +
                              table + "'"),
            1)
      << "the table's name kept all 63 characters";
  EXPECT_EQ(byZarvic.QueryStrings(rows).size(), 3u);
  EXPECT_EQ(schema.size(), 11u)
      << "columns of the table (7) and the view (2), an index, a sequence";
}

}  // namespace
}  // namespace zarvic::testing
