// Paths with spaces and letters outside ASCII, as bytes in UTF-8 on the command line and in the
// settings file: every service action (backup, restore beside the database and in place with its
// safety backup, a restore sent as input, the header statistics of the report) and the database
// connection (the report, an update) take them as they are, and the files they make carry those
// names.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <filesystem>
#include <string>
#include <vector>

#include "support/helpers.h"
#include "support/live_server.h"
#include "support/services_fixture.h"
#include "support/zarvic_db_fixture.h"
#include "support/zarvic_process.h"

namespace zarvic::testing {
namespace {

// A directory of the server's with a space and letters outside ASCII in its name, removed with
// all it holds when the test ends. The tests' own client attaches to databases in it, so the
// process converts file names as UTF-8 (the client library fixes its character set at its first
// conversion, which comes later in the test).
class TPathNamesTest : public ::testing::Test {
 protected:
  TPathNamesTest()
      : dirName_("dir with spaces " + UniqueFileStem("zt") + " \xC3\xBC\xE2\x82\xAC"),
        dir_(ServerCredentials().dataDir + "/" + dirName_) {
    std::setlocale(LC_CTYPE, "C.UTF-8");
    std::filesystem::create_directory(dir_.Path());
    // The server's user makes the files in it, as in its own data directory.
    struct stat data{};
    EXPECT_EQ(::stat(ServerCredentials().dataDir.c_str(), &data), 0);
    EXPECT_EQ(::chown(dir_.Path().c_str(), data.st_uid, data.st_gid), 0);
  }

  // A database in the directory under `name`, with the table T of `rows` numbered rows.
  TTestDatabase Database(const std::string& name, int rows) {
    TDatabaseOptions options;
    options.fileName = dirName_ + "/" + name;
    TTestDatabase db(options);
    db.Execute("CREATE TABLE T (ID INTEGER)");
    for (int i = 1; i <= rows; ++i) db.Execute("INSERT INTO T VALUES (" + std::to_string(i) + ")");
    return db;
  }

  std::string InDir(const std::string& name) const { return dir_.Path() + "/" + name; }

  std::string dirName_;
  TPathGuard dir_;
};

// "bäck üp €.fbk" and the like, in UTF-8.
const std::string kDatabaseName = "d\xC3\xA4t\xC3\xA4 b\xC3\xA4se \xE2\x82\xAC.fdb";
const std::string kBackupName =
    "b\xC3\xA4"
    "ck \xC3\xBCp \xE2\x82\xAC.fbk";
const std::string kLinkName = "l\xC3\xAFnk \xE2\x82\xAC.fdb";
const std::string kInputName = "f\xC3\xBCrmat 9 \xE2\x82\xAC.fbk";

// A backup into such a name, its check, and restores from it: beside the database (the side file
// and the full shutdown of the old database), in place through a link of such a name (its safety
// backup carries the link's name), and from a file sent to the server as its input. Each run ends
// with exit code 0 and no error log, and the database holds what the backup held.
TEST_F(TPathNamesTest, BackupCheckAndRestoresTakeThePathsAsTheyAre) {
  TTestDatabase db = Database(kDatabaseName, 3);
  const std::string backup = InDir(kBackupName);
  TWorkDir work;
  auto expectSuccess = [](const TRunResult& run) {
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_FALSE(run.logExists) << ::testing::PrintToString(run.logLines);
  };

  RunCase("-bkp", [&] {
    expectSuccess(RunZarvic(work, Concat(DatabaseArgs(db), {"-bkp=" + backup})));
    EXPECT_GT(FileSize(backup), 0u);
  });
  RunCase("-chk", [&] {
    const TProcessResult check = RunProgram({ZarvicBinary(), "-chk=" + backup}, work.Path());
    EXPECT_EQ(check.exitStatus, 0) << check.stderrText;
  });
  RunCase("-plan -res", [&] {
    const TProcessResult plan =
        RunProgram(Concat({ZarvicBinary(), "-plan"}, Concat(DatabaseArgs(db), {"-res=" + backup})),
                   work.Path());
    EXPECT_EQ(plan.exitStatus, 0) << plan.stderrText;
    EXPECT_NE(plan.stdoutText.find("restore: " + backup + " into " + db.Path() + "\n"),
              std::string::npos)
        << plan.stdoutText;
  });
  RunCase("-res beside the database", [&] {
    db.Execute("INSERT INTO T VALUES (4)");
    expectSuccess(RunZarvic(work, Concat(DatabaseArgs(db), {"-res=" + backup})));
    EXPECT_EQ(db.QueryInt("SELECT COUNT(*) FROM T"), 3);
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.Path())) {
      left.push_back(entry.path().filename().string());
    }
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{kBackupName, kDatabaseName}));
  });
  RunCase("-res in place, with its safety backup", [&] {
    const std::string link = InDir(kLinkName);
    std::filesystem::create_symlink(db.Path(), link);
    TPathGuard linkGuard(link);
    const std::string safety = link + ".zarvic-before-restore.fbk";
    TPathGuard safetyGuard(safety);
    db.Execute("INSERT INTO T VALUES (4)");
    std::vector<std::string> args = DatabaseArgs(db);
    args.back() = "-dbf=" + link;
    expectSuccess(RunZarvic(work, Concat(args, {"-res=" + backup})));
    EXPECT_GT(FileSize(safety), 0u);
    EXPECT_EQ(db.QueryInt("SELECT COUNT(*) FROM T"), 3);
  });
  RunCase("-res sending the file as input", [&] {
    const std::string input = InDir(kInputName);
    WriteBytes(input,
               ReadBytes(RepositoryRoot() + "/tests/fixtures/firebird3_labelled_format9.fbk"));
    TPathGuard inputGuard(input);
    const TProcessResult run = RunProgram(
        Concat({ZarvicBinary(), "-v"}, Concat(DatabaseArgs(db), {"-res=" + input})), work.Path());
    EXPECT_EQ(run.exitStatus, 0) << run.stderrText;
    EXPECT_NE(run.stderrText.find("a restore sends the server its bytes as its input"),
              std::string::npos)
        << run.stderrText;
    EXPECT_EQ(db.QueryInt("SELECT COUNT(*) FROM T"), 3000);
  });
}

// The database connection and the header statistics of the report take such a name from the
// settings file, whose bytes are the path's in UTF-8, and an update script runs on it.
TEST_F(TPathNamesTest, ASettingsFileNamesTheDatabaseInUtf8) {
  TTestDatabase db = Database(kDatabaseName, 1);
  CreateOpt(db, 1);
  CreateRunLog(db);
  const TServerCredentials credentials = ServerCredentials();
  TWorkDir work;
  work.WriteFile("conn.ini", "[DB]\r\nServer=" + credentials.host + "\r\nFileName=" + db.Path() +
                                 "\r\nUserName=" + credentials.user +
                                 "\r\nPasswd=" + StoredForm(credentials.password) + "\r\n");
  work.WriteFile("updatedb_G2.sql", RunLogScript("updatedb_G2.sql"));

  const TRunResult run =
      RunZarvic(work, {"-ini=conn.ini", "-e=0", "-upd=G", "-inf=report.txt"}, "report.txt");

  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_FALSE(run.logExists) << ::testing::PrintToString(run.logLines);
  EXPECT_EQ(RunLog(db), (std::vector<TRunLogEntry>{{"updatedb_G2.sql", "1"}}));
  EXPECT_EQ(OptVersions(db), std::vector<std::string>{"2"});
  ASSERT_TRUE(run.reportExists);
  EXPECT_EQ(ReportValue(run.reportLines, "DBVERSION"), "1");
  EXPECT_EQ(ReportValue(run.reportLines, "ODSVERSION"), OdsVersionByStatisticsTool(db));
}

}  // namespace
}  // namespace zarvic::testing
