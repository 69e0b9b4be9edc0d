// What each service phase is asked to do, resolved once from the run plan: the backup and
// restore names as the server will see them, and what the report and the login maintenance are
// given.
#include "config/phase_requests.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "config/run_options.h"

namespace zarvic {
namespace {

// A name that already carries its own root or drive, such as "D:\Backup\x", "/var/backup/x" or
// "C:x", keeps its place; another one is put in the database's directory, host prefix included.
// The extension is added when the last path component has no dot: in "v1.2/x" the dot belongs to
// the directory, so ".fbk" is added, while "x." already has its dot and stays. "employee" has no
// directory to lend, so "nightly" becomes "nightly.fbk".
TEST(BackupNameTest, CompletedAsTheServerSeesIt) {
  struct {
    const char* name;
    const char* database;
    const char* expected;
  } cases[] = {
      {"nightly", "C:\\Data\\main.fdb", "C:\\Data\\nightly.fbk"},
      {"D:\\Backup\\x", "C:\\Data\\main.fdb", "D:\\Backup\\x.fbk"},
      {"x.bak", "C:\\Data\\main.fdb", "C:\\Data\\x.bak"},
      {"x.", "C:\\Data\\main.fdb", "C:\\Data\\x."},
      {"nightly", "employee", "nightly.fbk"},
      {"nightly", "/srv/db/main.fdb", "/srv/db/nightly.fbk"},
      {"/var/backup/x", "/srv/db/main.fdb", "/var/backup/x.fbk"},
      {"sub/x", "/srv/db/main.fdb", "/srv/db/sub/x.fbk"},
      {"v1.2/x", "/srv/db/main.fdb", "/srv/db/v1.2/x.fbk"},
      {"x", "dbhost:C:\\Data\\main.fdb", "dbhost:C:\\Data\\x.fbk"},
      {"C:x", "/srv/db/main.fdb", "C:x.fbk"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CompleteBackupName(c.name, c.database), c.expected) << c.name;
  }
}

// One plan is resolved, changed and resolved again, so values left over from the earlier round
// show which fields the restore source makes the resolver use.
TEST(PhaseRequestsTest, ResolvedFromThePlan) {
  TRunPlan plan;
  plan.connection.databaseFile = "/srv/db/main.fdb";
  plan.connection.server = "dbhost";
  plan.reportFile = "/tmp/r.ini";
  plan.loginAction = TLoginAction::kRemove;
  plan.maintainedUser = "OLDUSER";
  plan.maintainedUserPassword = "x";
  plan.backupFile = "nightly";
  plan.restoreSource = TRestoreSource::kThisRunsBackup;
  plan.reportUserList = true;
  plan.CipherLevel = 1;

  TPhaseRequests requests = ResolvePhaseRequests(plan);
  EXPECT_EQ(requests.logins.action, TLoginAction::kRemove);
  EXPECT_EQ(requests.logins.user, "OLDUSER");
  EXPECT_EQ(requests.logins.password, "x");
  EXPECT_EQ(requests.report.reportFile, "/tmp/r.ini");
  EXPECT_TRUE(requests.report.listUsers);
  EXPECT_EQ(requests.backup.backupFile, "/srv/db/nightly.fbk");
  // The restore of this run's backup gets the completed server-side name, the same text the backup
  // request carries, though plan.restoreFile is still empty.
  EXPECT_EQ(requests.restore.restoreFile, std::optional<std::string>("/srv/db/nightly.fbk"));
  EXPECT_FALSE(requests.restore.fromNamedFile);

  plan.backupFile.clear();
  plan.restoreFile = "/var/backup/x";
  plan.restoreSource = TRestoreSource::kRestoreFile;
  requests = ResolvePhaseRequests(plan);
  // No backup asked must stay an empty name; completing it would give "/srv/db/.fbk".
  EXPECT_EQ(requests.backup.backupFile, "");
  EXPECT_EQ(requests.restore.restoreFile, std::optional<std::string>("/var/backup/x.fbk"));
  EXPECT_TRUE(requests.restore.fromNamedFile);

  // plan.restoreFile still holds "/var/backup/x" here, so the source alone must decide that there
  // is no file to restore.
  for (const TRestoreSource source : {TRestoreSource::kNone, TRestoreSource::kRefused}) {
    plan.restoreSource = source;
    requests = ResolvePhaseRequests(plan);
    EXPECT_EQ(requests.restore.restoreFile, std::nullopt);
    EXPECT_FALSE(requests.restore.fromNamedFile);
  }
}

// The report names the server and the login it used only as far as the cipher level allows,
// unless the server was given on the command line.
TEST(PhaseRequestsTest, TheReportShowsTheServerAndLoginAsTheCipherLevelAllows) {
  // Level 1 hides the user name and level 2 the server name as well. A server given on the command
  // line lifts both limits: level 2 with node shows both.
  const struct {
    int32_t level;
    bool node;
    bool serverName;
    bool userName;
  } cases[] = {
      {0, false, true, true}, {1, false, true, false}, {2, false, false, false},
      {2, true, true, true},  {1, true, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("level " + std::to_string(c.level) + (c.node ? ", node given" : ""));
    TRunPlan plan;
    plan.CipherLevel = c.level;
    plan.serverOnCommandLine = c.node;
    const TReportRequest report = ResolvePhaseRequests(plan).report;
    EXPECT_EQ(report.showServerName, c.serverName);
    EXPECT_EQ(report.showUserName, c.userName);
  }
}

}  // namespace
}  // namespace zarvic
