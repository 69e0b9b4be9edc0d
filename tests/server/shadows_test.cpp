// A database with a shadow restores, beside it and in place: afterwards it holds the backup's
// rows and has its shadow again, defined as before, whose file is a whole copy of the new
// database; -v says what was done with the shadow.
#include <gtest/gtest.h>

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

// RDB$FILES of the shadows: number, file name, flags, as the server's tool sees them.
TRows ShadowRows(const TTestDatabase& db) {
  return db.QueryStrings(
      "SELECT RDB$SHADOW_NUMBER, TRIM(RDB$FILE_NAME), RDB$FILE_FLAGS FROM RDB$FILES "
      "WHERE RDB$SHADOW_NUMBER > 0 ORDER BY 1, RDB$FILE_SEQUENCE");
}

TEST(ShadowsServerTest, ADatabaseWithAShadowRestoresBesideAndInPlace) {
  struct TCase {
    const char* title;
    bool inPlace;
    const char* note;
  };
  const TCase cases[] = {
      {"beside", false,
       ": the new database is built without the backup's shadows, and these are defined again on "
       "it once it is in place"},
      {"in place", true, ": the server removes them with the database and makes the backup's"},
  };
  for (const TCase& c : cases) {
    RunCase(c.title, [&] {
      TTestDatabase db;
      // A companion of the test database: removed after the drop, which the server refuses
      // (its lock times out) while the database's shadow file is missing.
      const std::string shadowFile = db.CompanionPath(".shd");
      db.Execute("CREATE TABLE T (ID INTEGER)");
      db.Execute("INSERT INTO T VALUES (1)");
      db.Execute("CREATE SHADOW 1 CONDITIONAL " + SqlText(shadowFile));
      const TRows shadows = ShadowRows(db);
      ASSERT_EQ(shadows.size(), 1u);
      const std::string backup = db.CompanionPath(".fbk");
      BackupWithGbak(db, backup);
      db.Execute("INSERT INTO T VALUES (2)");
      std::vector<std::string> args = DatabaseArgs(db);
      const std::string link = db.CompanionPath("_link.fdb");
      if (c.inPlace) {
        std::filesystem::create_symlink(db.Path(), link);
        args.back() = "-dbf=" + link;
        db.CompanionPath("_link.fdb.zarvic-before-restore.fbk");
      }
      TWorkDir work;

      const TProcessResult run =
          RunProgram(Concat({ZarvicBinary(), "-v"}, Concat(args, {"-res=" + backup})), work.Path());

      EXPECT_EQ(run.exitStatus, 0) << run.stderrText;
      EXPECT_NE(run.stderrText.find("zarvic:   shadow 1 in " + shadowFile + c.note),
                std::string::npos)
          << run.stderrText;
      if (!c.inPlace) {
        EXPECT_NE(run.stderrText.find("zarvic:   shadow 1 in " + shadowFile +
                                      ": the replaced database's files removed, made anew"),
                  std::string::npos)
            << run.stderrText;
      }
      EXPECT_EQ(db.QueryInt("SELECT COUNT(*) FROM T"), 1);
      EXPECT_EQ(ShadowRows(db), shadows);
      // The shadow is the new database's: a copy of its pages, made after the restore.
      EXPECT_EQ(FileSize(shadowFile) > 0, true);
      EXPECT_GE(std::filesystem::last_write_time(shadowFile),
                std::filesystem::last_write_time(backup));
      EXPECT_FALSE(PathExists(work.File("dbupdateerror.log")));
    });
  }
}

}  // namespace
}  // namespace zarvic::testing
