// zarvic -v against the local server: every step on standard error as it starts and ends, each
// update script on a line of its own, and after a failure the error log's lines; standard output
// stays empty, and the exit status, the log and what the database holds are those of the same run
// without -v (which prints nothing at all).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/helpers.h"
#include "support/live_server.h"
#include "support/zarvic_args.h"
#include "support/zarvic_db_fixture.h"
#include "support/zarvic_process.h"

namespace zarvic::testing {
namespace {

struct TScriptFile {
  std::string name;
  std::string text;  // empty: the script records its name in RUNLOG
};

struct TProgressCase {
  const char* title;
  std::vector<std::string> options;  // after the database's; "$BACKUP" and "$LOGIN" replaced
  std::vector<TScriptFile> files;
  int exitStatus;
  // The lines on standard error up to the error log's lines, with "$DIR", "$BACKUP", "$DB" (the
  // database file), "$LOGIN".
  std::vector<std::string> progress;
};

// A fresh database at schema version 0 with RUNLOG, its backup file's path, and the command line
// of the case for it.
struct TCaseDatabase {
  TTestDatabase db;
  std::string backup = db.CompanionPath(".fbk");

  explicit TCaseDatabase() {
    CreateOpt(db, 0);
    CreateRunLog(db);
  }

  std::vector<std::string> Args(const TProgressCase& c, const std::string& login) const {
    std::vector<std::string> args = DatabaseArgs(db);
    for (const std::string& option : c.options) {
      args.push_back(ReplaceAll(ReplaceAll(option, "$BACKUP", backup), "$LOGIN", login));
    }
    return args;
  }
};

// Inserts of literal values into RUNLOG, the one at `failing` (0-based) of `count` a conversion
// error; none fails when `failing` is `count` or more.
std::string RunLogInserts(int count, int failing) {
  std::string text = "/*!S\r\n";
  for (int i = 0; i < count; ++i) {
    text += i == failing ? "INSERT INTO RUNLOG (ID) VALUES ('x')\r\n"
                         : "INSERT INTO RUNLOG (NAME, SEEN) VALUES ('row " + std::to_string(i) +
                               "', '" + std::to_string(i) + "')\r\n";
  }
  return text;
}

TEST(ProgressServerTest, EveryStepAndEveryScriptOnStandardError) {
  const std::string kFails = "/*!S\r\nINSERT INTO NO_SUCH_TABLE VALUES (1)\r\n";
  const TProgressCase cases[] = {
      {"two update scripts",
       {"-upd=K"},
       {{"updatedb_K1.sql", ""}, {"updatedb_K2.sql", ""}},
       2,
       {"zarvic: options ...", "zarvic: options done (T s)",
        "zarvic: connect and read the database facts ...", "zarvic: connect done (T s)",
        "zarvic: update script 1 of 2 (updatedb_K1.sql) ...",
        "zarvic: update script 1 of 2 done (T s)",
        "zarvic: update script 2 of 2 (updatedb_K2.sql) ...",
        "zarvic: update script 2 of 2 done (T s)"}},
      {"every step of a run",
       {"-upd=K", "-inf=rep", "-bkp=$BACKUP", "-res", "-del=$LOGIN"},
       {{"updatedb_K1.sql", ""}},
       1,
       {"zarvic: options ...",
        "zarvic: options done (T s)",
        "zarvic: logins (list; remove $LOGIN) ...",
        "zarvic: logins done (T s)",
        "zarvic: report (server lines) ...",
        "zarvic: report done (T s)",
        "zarvic: backup to $BACKUP ...",
        "zarvic:   backup file: whole (...)",
        "zarvic: backup done (T s)",
        "zarvic: restore from $BACKUP ...",
        "zarvic:   backup file: whole (...)",
        "zarvic: restore done (T s)",
        "zarvic: swap into $DB ...",
        "zarvic: swap done (T s)",
        "zarvic: connect and read the database facts ...",
        "zarvic: connect done (T s)",
        "zarvic: report (database lines) to $DIR/rep.ini ...",
        "zarvic: report done (T s)",
        "zarvic: update script 1 of 1 (updatedb_K1.sql) ...",
        "zarvic: update script 1 of 1 done (T s)"}},
      {"one script",
       {"-sql=fix"},
       {{"fix.sql", ""}},
       1,
       {"zarvic: options ...", "zarvic: options done (T s)", "zarvic: connect ...",
        "zarvic: connect done (T s)", "zarvic: script $DIR/fix.sql ...",
        "zarvic: script done (T s)"}},
      {"the second update script fails",
       {"-upd=K"},
       {{"updatedb_K1.sql", ""}, {"updatedb_K2.sql", kFails}},
       255,
       {"zarvic: options ...", "zarvic: options done (T s)",
        "zarvic: connect and read the database facts ...", "zarvic: connect done (T s)",
        "zarvic: update script 1 of 2 (updatedb_K1.sql) ...",
        "zarvic: update script 1 of 2 done (T s)",
        "zarvic: update script 2 of 2 (updatedb_K2.sql) ...",
        "zarvic: update script 2 of 2 failed (T s)"}},
      {"update scripts of many inserts, the second fails in its second block",
       {"-upd=K"},
       {{"updatedb_K1.sql", RunLogInserts(450, 450)}, {"updatedb_K2.sql", RunLogInserts(450, 230)}},
       255,
       {"zarvic: options ...", "zarvic: options done (T s)",
        "zarvic: connect and read the database facts ...", "zarvic: connect done (T s)",
        "zarvic: update script 1 of 2 (updatedb_K1.sql) ...",
        "zarvic: update script 1 of 2 done (T s)",
        "zarvic: update script 2 of 2 (updatedb_K2.sql) ...",
        "zarvic: update script 2 of 2 failed (T s)"}},
  };
  for (const TProgressCase& c : cases) {
    RunCase(c.title, [&] {
      TWorkDir dir;
      for (const TScriptFile& file : c.files) {
        dir.WriteFile(file.name, file.text.empty() ? RunLogScript(file.name) : file.text);
      }
      const std::string login = UniqueLoginName();  // no such login: nothing is removed

      TCaseDatabase quietDb;
      const TRunResult quiet = RunZarvic(dir, quietDb.Args(c, login));  // fails on console output

      TCaseDatabase shownDb;
      const TProcessResult shown =
          RunProgram(Concat({ZarvicBinary(), "-v"}, shownDb.Args(c, login)), dir.Path());
      const TCrLfFile log = ReadCrLfFile(dir.File("dbupdateerror.log"));

      EXPECT_EQ(quiet.exitStatus, c.exitStatus);
      EXPECT_EQ(shown.exitStatus, c.exitStatus);
      EXPECT_EQ(shown.stdoutText, "");
      EXPECT_EQ(log.exists, c.exitStatus == 255);
      EXPECT_EQ(log.lines, quiet.logLines);
      EXPECT_EQ(RunLog(shownDb.db), RunLog(quietDb.db));
      EXPECT_EQ(OptVersions(shownDb.db), OptVersions(quietDb.db));

      std::vector<std::string> expected;
      for (const std::string& line : c.progress) {
        expected.push_back(ReplaceAll(
            ReplaceAll(ReplaceAll(InWorkDir(line, dir.Path()), "$BACKUP", shownDb.backup), "$DB",
                       shownDb.db.Path()),
            "$LOGIN", login));
      }
      expected.insert(expected.end(), log.lines.begin(), log.lines.end());
      EXPECT_EQ(ProgressLines(shown.stderrText), expected);
    });
  }
}

// With standard error closed, -v has nowhere to write, and the run's own connections must not
// take its place: a progress line written into the server's connection would break the run (it
// did: "Error reading data from the connection.", then death by SIGPIPE). The run goes as
// without -v, and so does one whose standard output is closed too.
TEST(ProgressServerTest, ClosedStandardStreamsTakeNothingFromTheRun) {
  for (const char* redirection : {"2>&-", ">&- 2>&-"}) {
    SCOPED_TRACE(redirection);
    TCaseDatabase database;
    TWorkDir dir;
    dir.WriteFile("updatedb_K1.sql", RunLogScript("updatedb_K1.sql"));
    dir.WriteFile("updatedb_K2.sql", RunLogScript("updatedb_K2.sql"));
    const std::vector<std::string> argv =
        Concat({"sh", "-c", std::string("exec \"$0\" \"$@\" ") + redirection, ZarvicBinary(), "-v",
                "-upd=K", "-inf=report"},
               DatabaseArgs(database.db));

    const TProcessResult run = RunProgram(argv, dir.Path());

    EXPECT_FALSE(run.signaled) << "ended by signal " << run.termSignal;
    EXPECT_EQ(run.exitStatus, 2) << ::testing::PrintToString(
        ReadCrLfFile(dir.File("dbupdateerror.log")).lines);
    EXPECT_FALSE(dir.Exists("dbupdateerror.log"));
    EXPECT_TRUE(ReadCrLfFile(dir.File("report.ini")).wellFormed);
    std::vector<std::string> ran;
    for (const TRunLogEntry& entry : RunLog(database.db)) ran.push_back(entry.name);
    EXPECT_EQ(ran, (std::vector<std::string>{"updatedb_K1.sql", "updatedb_K2.sql"}));
  }
}

}  // namespace
}  // namespace zarvic::testing
