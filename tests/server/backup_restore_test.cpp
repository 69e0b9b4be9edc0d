// Backup and restore through the local server, the way installers rebuild a database in place:
// where the server writes the backup file, which file a restore reads, that a restore really
// replaces the database (page size 4096 afterwards) with every row intact, and the runs that are
// refused. Backups made for comparison come from gbak, not from Zarvic.
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/live_server.h"
#include "support/services_fixture.h"
#include "support/zarvic_process.h"

namespace zarvic::testing {
namespace {

constexpr int kRestoredPageSize = 4096;
constexpr int kOriginalPageSize = 8192;

TDatabaseOptions PageSize(int pageSize) {
  TDatabaseOptions options;
  options.pageSize = pageSize;
  return options;
}

// ITEMS with a few hundred rows of several types, and a generator that has moved on.
void FillItems(const TTestDatabase& db) {
  db.Execute(
      "CREATE TABLE ITEMS (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(60), "
      "PRICE NUMERIC(9,2), MADE TIMESTAMP, NOTE BLOB SUB_TYPE TEXT)");
  db.Execute("CREATE SEQUENCE ITEM_IDS");
  db.Execute(
      "EXECUTE BLOCK AS DECLARE I INTEGER = 0; BEGIN "
      "WHILE (I < 500) DO BEGIN "
      "INSERT INTO ITEMS VALUES (NEXT VALUE FOR ITEM_IDS, 'item ' || :I, :I * 1.25, "
      "DATEADD(:I MINUTE TO TIMESTAMP '2020-01-01 08:00:00'), "
      "IIF(MOD(:I, 7) = 0, NULL, 'note of item ' || :I)); "
      "I = I + 1; END END");
}

TRows Items(const TTestDatabase& db) {
  return db.QueryStrings(
      "SELECT ID, NAME, PRICE, MADE, NOTE, (SELECT GEN_ID(ITEM_IDS, 0) FROM RDB$DATABASE) "
      "FROM ITEMS ORDER BY ID");
}

// A backup of `db` into `file` made by gbak through the server.
void BackupWithGbak(const TTestDatabase& db, const std::string& file) {
  const TServerCredentials credentials = ServerCredentials();
  const TProcessResult result =
      RunProgram({"gbak", "-b", "-se", credentials.host + ":service_mgr", "-user", credentials.user,
                  "-password", credentials.password, db.Path(), file});
  ASSERT_EQ(result.exitStatus, 0) << result.stdoutText << result.stderrText;
  ASSERT_TRUE(PathExists(file));
}

// A directory in which the server may write.
void MakeServerDirectory(const std::string& path) {
  std::filesystem::create_directory(path);
  if (const passwd* server = getpwnam("firebird"); server != nullptr) {
    ASSERT_EQ(chown(path.c_str(), server->pw_uid, server->pw_gid), 0) << path;
  } else {
    std::filesystem::permissions(path, std::filesystem::perms::all);
  }
}

bool IsEmptyDirectory(const std::string& path) { return std::filesystem::is_empty(path); }

TEST(BackupRestore, TheBackupFileNameIsCompletedAsTheServerSeesIt) {
  TTestDatabase db;
  FillItems(db);
  const TServerCredentials credentials = ServerCredentials();
  const std::string dataDir = credentials.dataDir;
  const std::string backupDir = credentials.backupDir;
  struct TCase {
    const char* name;
    std::string option;       // the -bkp value
    std::string expected;     // the file the server writes
    std::string notExpected;  // a wrong completion that must not appear
    std::string directory;    // made for the case first, when not empty
  };
  const std::string a = UniqueFileStem("zt_bkp");
  const std::string b = UniqueFileStem("zt_bkp");
  const std::string c = UniqueFileStem("zt_bkp");
  const std::string d = UniqueFileStem("zt_bkp");
  const std::string e = UniqueFileStem("zt_bkp");
  const std::string f = UniqueFileStem("zt_bkp");
  const TCase cases[] = {
      {"a plain name gets .fbk and the database's directory", a, dataDir + "/" + a + ".fbk",
       dataDir + "/" + a, ""},
      {"a name with an extension keeps it", b + ".bak", dataDir + "/" + b + ".bak",
       dataDir + "/" + b + ".bak.fbk", ""},
      {"a name ending in a full stop gets no .fbk", c + ".", dataDir + "/" + c + ".",
       dataDir + "/" + c + "..fbk", ""},
      {"an absolute name keeps its directory", backupDir + "/" + d, backupDir + "/" + d + ".fbk",
       dataDir + "/" + d + ".fbk", ""},
      {"an absolute name with an extension", backupDir + "/" + e + ".old",
       backupDir + "/" + e + ".old", backupDir + "/" + e + ".old.fbk", ""},
      {"a name with an inner slash still gets the database's directory", f + ".d/x",
       dataDir + "/" + f + ".d/x.fbk", dataDir + "/" + f + ".d/x", dataDir + "/" + f + ".d"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TPathGuard directory(c.directory);
    TPathGuard expected(c.expected);
    TPathGuard notExpected(c.notExpected);
    if (!c.directory.empty()) MakeServerDirectory(c.directory);
    TWorkDir dir;

    const TRunResult run = RunZarvic(dir, Concat(DatabaseArgs(db), {"-bkp=" + c.option}));

    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_FALSE(run.logExists) << ::testing::PrintToString(run.logLines);
    EXPECT_TRUE(PathExists(c.expected)) << c.expected;
    EXPECT_GT(FileSize(c.expected), 0u) << c.expected;
    EXPECT_FALSE(PathExists(c.notExpected)) << c.notExpected;
    EXPECT_TRUE(IsEmptyDirectory(dir.Path())) << "the name was taken in Zarvic's own directory";
  }
}

TEST(BackupRestore, BackupThenRestoreInOneRunRebuildsTheDatabase) {
  struct TCase {
    const char* name;
    std::vector<std::string> (*args)(const std::string& stem);
  };
  const TCase cases[] = {
      {"res without a value after bkp",
       [](const std::string& stem) {
         return std::vector<std::string>{"-bkp=" + stem, "-res"};
       }},
      {"res with an empty value before bkp",
       [](const std::string& stem) {
         return std::vector<std::string>{"-res=", "-bkp=" + stem};
       }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TTestDatabase db(PageSize(kOriginalPageSize));
    FillItems(db);
    const TRows before = Items(db);
    ASSERT_EQ(PageSizeOf(db), kOriginalPageSize);
    const std::string backup = db.CompanionPath(".fbk");
    TWorkDir dir;

    const TRunResult run = RunZarvic(dir, Concat(DatabaseArgs(db), c.args(FileStem(backup))));

    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_FALSE(run.logExists) << ::testing::PrintToString(run.logLines);
    EXPECT_TRUE(PathExists(backup)) << backup;
    EXPECT_EQ(PageSizeOf(db), kRestoredPageSize);
    EXPECT_EQ(Items(db), before);
  }
}

// The backup file comes from gbak; a row added after it must be gone once the restore has run.
TEST(BackupRestore, RestoresFromANamedBackupFile) {
  struct TCase {
    const char* name;
    std::vector<std::string> (*args)(const std::string& file);
  };
  const TCase cases[] = {
      {"a name completed like a backup name",
       [](const std::string& file) { return std::vector<std::string>{"-res=" + FileStem(file)}; }},
      {"bkp present without a value runs no backup",
       [](const std::string& file) {
         return std::vector<std::string>{"-bkp=", "-res=" + FileStem(file)};
       }},
      {"an absolute name with its extension",
       [](const std::string& file) { return std::vector<std::string>{"-res=" + file}; }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TTestDatabase db(PageSize(kOriginalPageSize));
    FillItems(db);
    const TRows backedUp = Items(db);
    const std::string backup = db.CompanionPath(".fbk");
    BackupWithGbak(db, backup);
    const auto backupSize = FileSize(backup);
    db.Execute("INSERT INTO ITEMS (ID, NAME) VALUES (-1, 'after the backup')");
    TWorkDir dir;

    const TRunResult run = RunZarvic(dir, Concat(DatabaseArgs(db), c.args(backup)));

    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_FALSE(run.logExists) << ::testing::PrintToString(run.logLines);
    EXPECT_EQ(PageSizeOf(db), kRestoredPageSize);
    EXPECT_EQ(Items(db), backedUp);
    EXPECT_EQ(FileSize(backup), backupSize) << "the restore wrote into its backup file";
  }
}

TEST(BackupRestore, RefusesARestoreWhoseFileCannotBeChosen) {
  struct TCase {
    const char* name;
    std::vector<std::string> (*args)(const std::string& stem);
    bool backupMade;
  };
  const TCase cases[] = {
      {"bkp and res both with a value",
       [](const std::string& stem) {
         return std::vector<std::string>{"-bkp=" + stem, "-res=" + stem + "_other"};
       },
       true},
      {"res without a value and no bkp",
       [](const std::string&) { return std::vector<std::string>{"-res"}; }, false},
      {"res without a value and bkp without a value",
       [](const std::string&) {
         return std::vector<std::string>{"-bkp=", "-res"};
       },
       false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TTestDatabase db(PageSize(kOriginalPageSize));
    FillItems(db);
    const TRows before = Items(db);
    const std::string backup = db.CompanionPath(".fbk");
    const std::string other = db.CompanionPath("_other.fbk");
    TWorkDir dir;

    const TRunResult run = RunZarvic(dir, Concat(DatabaseArgs(db), c.args(FileStem(backup))));

    EXPECT_EQ(run.exitStatus, 255);
    EXPECT_EQ(run.logLines,
              (std::vector<std::string>{"ECmdLineError",
                                        "Zarvic: Internal error: invalid command line syntax"}));
    EXPECT_EQ(PathExists(backup), c.backupMade) << backup;
    EXPECT_FALSE(PathExists(other)) << other;
    EXPECT_EQ(PageSizeOf(db), kOriginalPageSize) << "the database was restored";
    EXPECT_EQ(Items(db), before);
  }
}

// On a database large enough that the server needs a while for the backup, the restore of the
// same run must only start once the backup file is complete.
TEST(BackupRestore, BigDatabaseKeepsEveryRowThroughBackupAndRestoreInOneRun) {
  TTestDatabase db(PageSize(kOriginalPageSize));
  db.Execute("CREATE TABLE BIG (ID INTEGER NOT NULL PRIMARY KEY, TXT VARCHAR(200))");
  // Text without runs of equal characters, so that record compression cannot shrink it.
  db.Execute(
      "EXECUTE BLOCK AS DECLARE I INTEGER = 0; DECLARE U VARCHAR(36); BEGIN "
      "WHILE (I < 400000) DO BEGIN "
      "U = UUID_TO_CHAR(GEN_UUID()); "
      "INSERT INTO BIG VALUES (:I, :U || :U || :U || :U || LEFT(:U, MOD(:I, 37))); "
      "I = I + 1; END END");
  const std::string checksums =
      "SELECT COUNT(*), SUM(ID), SUM(CHAR_LENGTH(TXT)), SUM(MOD(HASH(TXT), 1000000007)) FROM BIG";
  const TRows before = db.QueryStrings(checksums);
  ASSERT_EQ(before.at(0).at(0), "400000");
  ASSERT_GE(FileSize(db.Path()), 50u * 1024 * 1024);
  const std::uintmax_t textBytes = std::stoull(before.at(0).at(2).value());
  const std::string backup = db.CompanionPath(".fbk");
  TWorkDir dir;

  const TRunResult run =
      RunZarvic(dir, Concat(DatabaseArgs(db), {"-bkp=" + FileStem(backup), "-res"}), "",
                std::chrono::minutes(3));

  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_FALSE(run.logExists) << ::testing::PrintToString(run.logLines);
  EXPECT_GE(FileSize(backup), textBytes) << "the backup file is smaller than the text it holds";
  EXPECT_EQ(PageSizeOf(db), kRestoredPageSize);
  EXPECT_EQ(db.QueryStrings(checksums), before);
}

}  // namespace
}  // namespace zarvic::testing
