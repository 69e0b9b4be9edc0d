// The shared live-server fixture does what every later server test relies on: a fresh database
// on the local server, statements that commit, rows read back byte for byte, and no file left
// behind.
#include "support/live_server.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "support/services_fixture.h"

namespace zarvic::testing {
namespace {

bool FileExists(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0;
}

TEST(LiveServerTest, CreatesExecutesReadsBackAndDrops) {
  std::string path;
  {
    TTestDatabase db;
    path = db.Path();
    EXPECT_EQ(path.rfind(ServerCredentials().dataDir + "/", 0), 0u) << path;
    EXPECT_EQ(db.ConnectionString(), ServerCredentials().host + ":" + path);
    EXPECT_TRUE(FileExists(path)) << path;

    db.Execute(
        "CREATE TABLE ITEMS (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(20), "
        "PRICE NUMERIC(9,2), CODE CHAR(3), MADE TIMESTAMP, NOTE BLOB SUB_TYPE TEXT)");
    db.Execute(
        "INSERT INTO ITEMS VALUES (1, 'Hammer', 12.5, 'AB', "
        "TIMESTAMP '2024-02-29 13:04:05.1234', 'first line')");
    db.Execute("INSERT INTO ITEMS VALUES (2, NULL, -0.05, NULL, NULL, NULL)");
    // A WIN1250 letter (0x8A) and a quote, stored and read back as the same bytes.
    db.Execute("INSERT INTO ITEMS (ID, NAME) VALUES (3, 'O''\x8A')");

    const TRows expected = {
        {"1", "Hammer", "12.50", "AB ", "2024-02-29 13:04:05.1234", "first line"},
        {"2", std::nullopt, "-0.05", std::nullopt, std::nullopt, std::nullopt},
        {"3", "O'\x8A", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
    };
    EXPECT_EQ(db.QueryStrings("SELECT ID, NAME, PRICE, CODE, MADE, NOTE FROM ITEMS ORDER BY ID"),
              expected);
    EXPECT_EQ(db.QueryInt("SELECT COUNT(*) FROM ITEMS"), 3);
    EXPECT_EQ(db.QueryStrings("SELECT TRIM(RDB$CHARACTER_SET_NAME) FROM RDB$DATABASE"),
              (TRows{{"WIN1250"}}));
  }
  EXPECT_FALSE(FileExists(path)) << path;
}

// The lines of the server's error for a statement that isql-fb, another client, fails on: its
// standard error without the first line ("Statement failed, SQLSTATE = ...") and without the "-"
// before each later line.
std::vector<std::string> IsqlErrorLines(const TTestDatabase& db, const std::string& statement) {
  const TServerCredentials credentials = ServerCredentials();
  const TProcessResult result =
      RunIsql(db, credentials.user, credentials.password, statement + ";\n");
  std::vector<std::string> lines;
  std::size_t start = result.stderrText.find('\n');
  while (start != std::string::npos && start + 1 < result.stderrText.size()) {
    const std::size_t end = result.stderrText.find('\n', start + 1);
    std::string line = result.stderrText.substr(start + 1, end - start - 1);
    if (line.starts_with("-")) line.erase(0, 1);
    lines.push_back(line);
    start = end;
  }
  return lines;
}

TEST(LiveServerTest, ErrorsCarryTheServersText) {
  TTestDatabase db;
  const std::string statement = "INSERT INTO NO_SUCH_TABLE VALUES (1)";
  const std::vector<std::string> witness = IsqlErrorLines(db, statement);
  ASSERT_GE(witness.size(), 2u) << "isql-fb gave no error";
  try {
    db.Execute(statement);
    FAIL() << "no error raised";
  } catch (const TClientError& error) {
    EXPECT_EQ(error.Lines(), witness);
    std::string text = "Execute failed: " + statement;
    for (const std::string& line : witness) text += "\n" + line;
    EXPECT_EQ(error.what(), text);
  }
  EXPECT_THROW(db.QueryInt("SELECT 'x' FROM RDB$DATABASE"), std::runtime_error);
}

TEST(LiveServerTest, DatabasesAreDistinctAndMovesKeepOneOwner) {
  TTestDatabase first;
  TTestDatabase second;
  EXPECT_NE(first.Path(), second.Path());

  const std::string path = first.Path();
  const std::string backup = first.CompanionPath(".fbk");
  EXPECT_EQ(backup, path.substr(0, path.size() - 4) + ".fbk");
  {
    TTestDatabase moved(std::move(first));
    EXPECT_EQ(moved.Path(), path);
    moved.Execute("CREATE TABLE T (A INTEGER)");
    EXPECT_EQ(moved.QueryInt("SELECT COUNT(*) FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = 'T'"),
              1);
    // A file the program under test would leave beside the database.
    std::ofstream(backup, std::ios::binary) << "backup";
    EXPECT_TRUE(FileExists(backup));
  }
  EXPECT_FALSE(FileExists(path));
  EXPECT_FALSE(FileExists(backup));

  const std::string secondPath = second.Path();
  EXPECT_TRUE(FileExists(secondPath));
  second.Drop();
  EXPECT_TRUE(second.Path().empty());
  EXPECT_FALSE(FileExists(secondPath));
}

}  // namespace
}  // namespace zarvic::testing
