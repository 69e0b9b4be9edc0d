// What Firebird 4.0 adds to update scripts, against a live 4.0 server (skipped on 3.0): session
// statements, which the server's statement-type query reports as definitions, run inside the
// script's transaction without committing it or failing, and the new types hold what the script
// stored.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/live_server.h"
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

}  // namespace
}  // namespace zarvic::testing
