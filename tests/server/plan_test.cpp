// The dry run (-plan) against the local server: the lines it prints for each step, compared
// whole, and that it changed nothing: no login, no backup, no restore, no statement that writes
// (the schema version, the metadata and the rows are as before), no report and no log. The run
// without -plan afterwards does what the plan said; a plan that fails does so where the run
// would, with the same log.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/helpers.h"
#include "support/live_server.h"
#include "support/services_fixture.h"
#include "support/zarvic_db_fixture.h"
#include "support/zarvic_process.h"

namespace zarvic::testing {
namespace {

constexpr const char* kDefaultLog = "dbupdateerror.log";

// The built zarvic with -plan and these arguments, in `dir`, its output captured.
TProcessResult RunPlan(const TWorkDir& dir, const std::vector<std::string>& args) {
  return RunProgram(Concat({ZarvicBinary(), "-plan"}, args), dir.Path());
}

// Every file and directory under `dir`, relative to it, sorted.
std::vector<std::string> Listing(const TWorkDir& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.Path())) {
    names.push_back(std::filesystem::relative(entry.path(), dir.Path()).string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// "$DIR" in the lines stands for the work directory; each line is ended by a line feed.
std::string PlanText(std::vector<std::string> lines, const TWorkDir& dir) {
  return JoinLines(InWorkDir(std::move(lines), dir.Path()), "\n");
}

// What a plan must leave as it was: every relation's fields (the system's own too), the rows of
// OPT and the rows of RUNLOG.
void ExpectSameState(const TDatabaseState& after, const TDatabaseState& before) {
  EXPECT_EQ(after.fields, before.fields) << "the metadata changed";
  EXPECT_EQ(after.opt, before.opt) << "OPT changed";
  EXPECT_EQ(after.runLog, before.runLog) << "a script ran";
}

// A database at `version` with RUNLOG, and update scripts in `dir` that each record their name.
void PrepareUpdate(const TTestDatabase& db, int version, const TWorkDir& dir,
                   const std::vector<std::string>& scripts) {
  CreateOpt(db, version);
  CreateRunLog(db);
  for (const std::string& name : scripts) dir.WriteFile(name, RunLogScript(name));
}

struct TScriptPlanCase {
  const char* title;
  int schemaVersion;
  std::vector<std::string> scripts;  // each records its name in RUNLOG
  std::vector<std::string> args;
  std::vector<std::string> plan;  // the lines, "$DIR" for the work directory
  std::vector<std::string> ran;   // what the run without -plan runs afterwards, in order
};

TEST(PlanTest, PrintsTheScriptsTheRunWouldRunAndChangesNothing) {
  const TScriptPlanCase cases[] = {
      {"update scripts above the schema version, in numeric order",
       2,
       {"updatedb_K1.sql", "updatedb_K2.sql", "updatedb_K10.sql", "updatedb_k3.SQL",
        "updatedb_L4.sql"},
       {"-upd=K"},
       {"update 3: $DIR/updatedb_k3.SQL", "update 10: $DIR/updatedb_K10.sql"},
       {"updatedb_k3.SQL", "updatedb_K10.sql"}},
      {"no update script due",
       10,
       {"updatedb_K1.sql", "updatedb_K10.sql"},
       {"-upd=K"},
       {"update: none above schema version 10"},
       {}},
      {"no update script at all", 0, {}, {"-upd=K"}, {"update: none above schema version 0"}, {}},
      {"one script", 0, {"fix.sql"}, {"-sql=fix"}, {"script: $DIR/fix.sql"}, {"fix.sql"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    TTestDatabase db;
    TWorkDir dir;
    PrepareUpdate(db, c.schemaVersion, dir, c.scripts);
    const TDatabaseState before = StateOf(db);
    const std::vector<std::string> files = Listing(dir);

    const TProcessResult plan = RunPlan(dir, Concat(DatabaseArgs(db), c.args));

    EXPECT_EQ(plan.exitStatus, 0) << plan.stderrText;
    EXPECT_EQ(plan.stdoutText, PlanText(c.plan, dir));
    EXPECT_EQ(plan.stderrText, "");
    ExpectSameState(StateOf(db), before);
    EXPECT_EQ(Listing(dir), files) << "the plan left a file (a log?)";

    const TRunResult run = RunZarvic(dir, Concat(DatabaseArgs(db), c.args));
    EXPECT_EQ(run.exitStatus, static_cast<int>(c.ran.size()));
    std::vector<std::string> ran;
    for (const TRunLogEntry& entry : RunLog(db)) ran.push_back(entry.name);
    EXPECT_EQ(ran, c.ran) << "the run did not do what the plan said";
  }
}

// Login, report, backup and restore are printed and none is done; the update scripts are those of
// the database as it is, since the restore gives back this run's own backup.
TEST(PlanTest, PrintsTheServiceStepsWithoutDoingThem) {
  TTestDatabase db;
  TWorkDir dir;
  PrepareUpdate(db, 4, dir, {"updatedb_K4.sql", "updatedb_K5.sql"});
  TLoginGuard login(db, UniqueLoginName());
  const std::string backup = db.CompanionPath(".fbk");
  const TDatabaseState before = StateOf(db);
  const std::vector<std::string> files = Listing(dir);

  const TProcessResult plan = RunPlan(
      dir, Concat(DatabaseArgs(db), {"-mod=" + login.Name(), "-pwd=never-set", "-inf=report",
                                     "-dis", "-bkp=" + FileStem(backup), "-res", "-upd=K"}));

  EXPECT_EQ(plan.exitStatus, 0) << plan.stderrText;
  EXPECT_EQ(
      plan.stdoutText,
      PlanText(
          {"login: create user " + login.Name(), "report: $DIR/report.ini", "backup: " + backup,
           "check: " + backup + " to be read through once this run's backup is made",
           "restore: " + backup + " into " + db.Path(),
           "swap: into " + db.Path() + ", once the database restored beside it is complete",
           "update 5: $DIR/updatedb_K5.sql"},
          dir));
  EXPECT_EQ(plan.stderrText, "");
  EXPECT_EQ(CountLoginsNamed(db, login.Name()), 0) << "the login was created";
  EXPECT_FALSE(PathExists(backup)) << "the backup was made";
  ExpectSameState(StateOf(db), before);
  EXPECT_EQ(Listing(dir), files) << "the plan left a file (a report, a log?)";
}

// A restore from a named backup file replaces the database: the plan cannot know which update
// scripts will be due after it, and reads nothing from the database. The backup file need not
// exist for the plan, which never reads it.
TEST(PlanTest, AfterARestoreFromANamedFileTheScriptsDueAreNotKnown) {
  TTestDatabase db;
  TWorkDir dir;
  PrepareUpdate(db, 0, dir, {"updatedb_K1.sql"});
  const std::string backup = db.CompanionPath("_named.fbk");
  const TDatabaseState before = StateOf(db);

  const TProcessResult plan =
      RunPlan(dir, Concat(DatabaseArgs(db), {"-res=" + backup, "-inf=report", "-upd=K"}));

  EXPECT_EQ(plan.exitStatus, 0) << plan.stderrText;
  EXPECT_EQ(
      plan.stdoutText,
      PlanText({"report: $DIR/report.ini",
                "check: " + backup +
                    " not read here (No such file or directory): the server reads it as it is",
                "restore: " + backup + " into " + db.Path(),
                "swap: into " + db.Path() + ", once the database restored beside it is complete",
                "update: the scripts above the restored database's schema version"},
               dir));
  ExpectSameState(StateOf(db), before);
  EXPECT_FALSE(PathExists(backup));
  EXPECT_EQ(Listing(dir), std::vector<std::string>{"updatedb_K1.sql"});
}

struct TLoginPlanCase {
  const char* title;
  bool exists;  // the login is there before the plan
  std::vector<std::string> (*args)(const std::string& name);
  std::string (*line)(const std::string& name);
};

TEST(PlanTest, SaysWhichLoginChangeTheRunWouldMake) {
  const TLoginPlanCase cases[] = {
      {"mod of a login the server does not list", false,
       [](const std::string& name) { return std::vector<std::string>{"-mod=" + name, "-pwd=x"}; },
       [](const std::string& name) { return "login: create user " + name; }},
      {"mod of a listed login, in other letter case", true,
       [](const std::string& name) {
         return std::vector<std::string>{"-mod=" + Lower(name), "-pwd=x"};
       },
       [](const std::string& name) { return "login: change user " + Lower(name); }},
      {"del of a listed login", true,
       [](const std::string& name) { return std::vector<std::string>{"-del=" + name}; },
       [](const std::string& name) { return "login: remove user " + name; }},
      {"del of a login the server does not list", false,
       [](const std::string& name) { return std::vector<std::string>{"-del=" + name}; },
       [](const std::string& name) { return "login: nothing to remove for user " + name; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    TTestDatabase db;
    TLoginGuard login(db, UniqueLoginName());
    if (c.exists) {
      db.Execute("CREATE USER " + login.Name() +
                 " PASSWORD 'kept-pw' FIRSTNAME 'Kept' LASTNAME 'As-it-was'");
    }
    TWorkDir dir;

    const TProcessResult plan = RunPlan(dir, Concat(ServerArgs(), c.args(login.Name())));

    EXPECT_EQ(plan.exitStatus, 0) << plan.stderrText;
    EXPECT_EQ(plan.stdoutText, c.line(login.Name()) + "\n");
    const std::optional<TLoginNames> names = ReadLoginNames(db, login.Name());
    EXPECT_EQ(names.has_value(), c.exists);
    if (names) {
      EXPECT_EQ(names->first, "Kept");
      EXPECT_EQ(names->last, "As-it-was");
    }
    EXPECT_TRUE(Listing(dir).empty());
  }
}

// res and bkp both with a value: the run makes its backup, then refuses the restore. The plan
// prints the backup line, then fails with the run's error.
TEST(PlanTest, ARefusedRestoreFailsAfterTheBackupLine) {
  TTestDatabase db;
  CreateOpt(db, 1);
  const std::string backup = db.CompanionPath(".fbk");
  const std::string other = db.CompanionPath("_other.fbk");
  TWorkDir dir;

  const TProcessResult plan = RunPlan(
      dir, Concat(DatabaseArgs(db), {"-bkp=" + FileStem(backup), "-res=" + FileStem(other)}));

  EXPECT_EQ(plan.exitStatus, 255);
  EXPECT_EQ(plan.stdoutText, "backup: " + backup + "\n");
  const TCrLfFile log = ReadCrLfFile(dir.File(kDefaultLog));
  EXPECT_EQ(log.lines,
            (std::vector<std::string>{"ECmdLineError",
                                      "Zarvic: Internal error: invalid command line syntax"}));
  EXPECT_FALSE(PathExists(backup));
  EXPECT_FALSE(PathExists(other));
}

struct TFailingPlanCase {
  const char* title;
  void (*prepare)(const TTestDatabase& db, const TWorkDir& dir);
  std::vector<std::string> args;  // before the connection arguments: the first one counts
  std::string errorClass;
  std::string planOutput;  // the lines of the options without effect; nothing else is printed
};

// The run without -plan is the oracle: the plan fails with its exit status and its log (here at
// the -log path), prints nothing but the options it leaves without effect, and neither changes
// anything.
TEST(PlanTest, FailsWhereTheRunWouldWithTheSameLog) {
  const TFailingPlanCase cases[] = {
      {"a wrong password",
       [](const TTestDatabase& db, const TWorkDir& dir) {
         PrepareUpdate(db, 0, dir, {"updatedb_K1.sql"});
       },
       {"-pas=wrong-password", "-upd=K"},
       "EFIBInterBaseError",
       "given before, only the first counts, no effect: -pas\n"},
      {"OPT without DBVERSION",
       [](const TTestDatabase& db, const TWorkDir& dir) {
         db.Execute("CREATE TABLE OPT (SCHEMAVERSION INTEGER)");
         db.Execute("INSERT INTO OPT (SCHEMAVERSION) VALUES (7)");
         CreateRunLog(db);
         dir.WriteFile("updatedb_K8.sql", RunLogScript("updatedb_K8.sql"));
       },
       {"-upd=K"},
       "EOptDataError",
       ""},
      {"an update script whose number does not read",
       [](const TTestDatabase& db, const TWorkDir& dir) {
         PrepareUpdate(db, 3, dir, {"updatedb_Kfour.sql"});
       },
       {"-upd=K"},
       "EConvertError",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    TTestDatabase db;
    TWorkDir dir;
    c.prepare(db, dir);
    dir.WriteFile("logs/earlier.txt", "");
    const TDatabaseState before = StateOf(db);
    const std::vector<std::string> args = Concat(c.args, DatabaseArgs(db));

    const TProcessResult plan = RunPlan(dir, Concat({"-log=logs/plan.log"}, args));

    EXPECT_EQ(plan.exitStatus, 255);
    EXPECT_EQ(plan.stdoutText, c.planOutput);
    EXPECT_EQ(plan.stderrText, "");
    EXPECT_FALSE(dir.Exists(kDefaultLog));
    const TCrLfFile planLog = ReadCrLfFile(dir.File("logs/plan.log"));
    ASSERT_FALSE(planLog.lines.empty());
    EXPECT_EQ(planLog.lines[0], c.errorClass);
    ExpectSameState(StateOf(db), before);

    const TRunResult run = RunZarvic(dir, args);
    EXPECT_EQ(run.exitStatus, 255);
    EXPECT_EQ(planLog.lines, run.logLines);
    ExpectSameState(StateOf(db), before);
  }
}

// Standard output that cannot take the lines fails the plan before the server hears of it (a
// closed one) or at the first line (a full device); the log says so.
TEST(PlanTest, AStandardOutputThatCannotBeWrittenFailsThePlan) {
  struct {
    const char* redirection;
    const char* reason;
  } cases[] = {{">/dev/full", "No space left on device"}, {">&-", "Bad file descriptor"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.redirection);
    TTestDatabase db;
    const std::string backup = db.CompanionPath(".fbk");
    TWorkDir dir;
    const std::vector<std::string> argv =
        Concat({"sh", "-c", std::string("exec \"$0\" \"$@\" ") + c.redirection, ZarvicBinary(),
                "-plan", "-bkp=" + FileStem(backup)},
               DatabaseArgs(db));

    const TProcessResult plan = RunProgram(argv, dir.Path());

    EXPECT_EQ(plan.exitStatus, 255);
    EXPECT_EQ(
        ReadCrLfFile(dir.File(kDefaultLog)).lines,
        (std::vector<std::string>{
            "Exception",
            std::string("Zarvic: The plan could not be written to standard output. ") + c.reason}));
    EXPECT_FALSE(PathExists(backup));
  }
}

// Options without effect come first, one line each, and change nothing of what the plan says
// or of what the run then does.
TEST(PlanTest, OptionsWithoutEffectComeFirst) {
  TTestDatabase db;
  TWorkDir dir;
  PrepareUpdate(db, 0, dir, {"updatedb_K1.sql"});
  const std::vector<std::string> extra = {"-bakp=nightly", "-UPD=L"};

  const TProcessResult plan = RunPlan(dir, Concat(UpdateArgs(db, "K"), extra));

  EXPECT_EQ(plan.exitStatus, 0) << plan.stderrText;
  EXPECT_EQ(plan.stdoutText, PlanText({"not an option of this program, no effect: -bakp",
                                       "given before, only the first counts, no effect: -UPD",
                                       "update 1: $DIR/updatedb_K1.sql"},
                                      dir));
  const TRunResult run = RunZarvic(dir, Concat(UpdateArgs(db, "K"), extra));
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_FALSE(run.logExists);
  ASSERT_EQ(RunLog(db).size(), 1u);
  EXPECT_EQ(RunLog(db)[0].name, "updatedb_K1.sql");
}

}  // namespace
}  // namespace zarvic::testing
