// Faults on the way of a run, against the live local server: the server down before a run or
// killed in the middle of one, a row that another connection holds, two runs of one update
// started at the same moment, and a report or error log that cannot be written. Whatever fails,
// the run must end with exit status 255, an error log that tells the truth where one can be
// written, committed work kept and no script applied twice.
//
// Two tests here take the local server down; each brings it back on every way out (a
// TServerOutage), so the tests that run after them find it running.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <future>
#include <latch>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "support/fault_fixture.h"
#include "support/live_server.h"
#include "support/services_fixture.h"
#include "support/test_client.h"
#include "support/zarvic_db_fixture.h"
#include "support/zarvic_process.h"

namespace zarvic::testing {
namespace {

using std::chrono::seconds;
using std::chrono::steady_clock;

double SecondsSince(steady_clock::time_point start) {
  return std::chrono::duration<double>(steady_clock::now() - start).count();
}

// ---- The server is not running

// Nothing answers on the server's port: whatever the run asks for, it fails at its first attach
// with the client library's own text for that attach, within seconds and without changing a
// file it had no business with.
TEST(FaultsServerTest, ServerThatIsNotRunningFailsEveryRunWithinSeconds) {
  const TServerCredentials credentials = ServerCredentials();
  TTestDatabase db;
  CreateOpt(db, 1);
  CreateRunLog(db);
  const std::string login = UniqueLoginName();
  TLoginGuard loginGuard(db, login);
  const std::string backupFile = db.CompanionPath(".fbk");
  TWorkDir dir;
  dir.WriteFile("updatedb_K2.sql", RunLogScript("updatedb_K2.sql"));
  dir.WriteFile("fix.sql", RunLogScript("fix.sql"));
  const std::string earlierReport = "[INFO]\r\nSERVERNAME=from an earlier run\r\n";
  dir.WriteFile("report.ini", earlierReport);

  TServerOutage outage;
  outage.Stop();
  // The client library's words for the two kinds of attach, through the test's own calls.
  const std::vector<std::string> databaseFailure =
      AttachFailureLines(db.ConnectionString(), credentials.user, credentials.password);
  const std::vector<std::string> serviceFailure =
      ServiceAttachFailureLines(credentials.host, credentials.user, credentials.password);
  ASSERT_FALSE(databaseFailure.empty()) << "the database attach succeeded with the server down";
  ASSERT_FALSE(serviceFailure.empty()) << "the service attach succeeded with the server down";

  const struct {
    const char* title;
    std::vector<std::string> args;
    std::vector<std::string> expectedLog;
  } cases[] = {
      {"update", UpdateArgs(db, "K"),
       Concat(Concat({"EFIBInterBaseError"}, databaseFailure),
              {"SQL command: , in line: 0", "Update number: 0"})},
      {"one script", ScriptArgs(db, "fix"),
       Concat(Concat({"EFIBInterBaseError"}, databaseFailure),
              {"SQL command: , in line: 0", "SQL file: "})},
      {"report of server and database", Concat(DatabaseArgs(db), {"-inf=report"}),
       Concat({"EFIBInterBaseError"}, serviceFailure)},
      {"report of the server alone", Concat(ServerArgs(), {"-dbf=", "-inf=report"}),
       Concat({"EFIBInterBaseError"}, serviceFailure)},
      {"report and update", Concat(UpdateArgs(db, "K"), {"-inf=report"}),
       Concat(Concat({"EFIBInterBaseError"}, serviceFailure),
              {"SQL command: , in line: 0", "Update number: 0"})},
      {"backup", Concat(DatabaseArgs(db), {"-bkp=" + backupFile}),
       Concat({"EFIBInterBaseError"}, serviceFailure)},
      {"login maintenance", Concat(ServerArgs(), {"-mod=" + login, "-pwd=Fault-Test-1"}),
       Concat({"EFIBInterBaseError"}, serviceFailure)},
  };
  for (const auto& c : cases) {
    RunCase(c.title, [&] {
      const auto start = steady_clock::now();
      const TRunResult result = RunZarvic(dir, c.args, "report.ini", seconds(60));
      EXPECT_LT(SecondsSince(start), 30.0);
      EXPECT_EQ(result.exitStatus, 255);
      EXPECT_EQ(result.logLines, c.expectedLog);
      EXPECT_EQ(dir.ReadFile("report.ini"), earlierReport);
      EXPECT_EQ(DirectoryNames(dir.Path()),
                (std::vector<std::string>{"dbupdateerror.log", "fix.sql", "report.ini",
                                          "updatedb_K2.sql"}));
    });
  }

  outage.Restart();
  EXPECT_EQ(OptVersions(db), std::vector<std::string>{"1"});
  EXPECT_EQ(RunLog(db), std::vector<TRunLogEntry>{});
  EXPECT_EQ(CountLoginsNamed(db, login), 0);
  EXPECT_FALSE(PathExists(backupFile));
}

// ---- The server is killed in the middle of an update

constexpr const char* kHoldMarker = "zarvic fault test: holds until GO_ON has a row";

// Statements of this run that the server is executing right now, seen from another attachment.
long long StatementsRunningWithMarker(const TTestDatabase& db) {
  return db.QueryInt(
      "SELECT COUNT(*) FROM MON$STATEMENTS WHERE MON$STATE = 1 "
      "AND MON$ATTACHMENT_ID <> CURRENT_CONNECTION AND MON$SQL_TEXT CONTAINING '" +
      std::string(kHoldMarker) + "'");
}

// Five scripts; the third records itself and then loops until the test puts a row into GO_ON, so
// the server can be killed while it surely runs. The first two stay committed with their
// versions, nothing of the third is kept, and a second run on the restarted server applies the
// third to the fifth.
TEST(FaultsServerTest, ServerKilledWhileTheThirdOfFiveScriptsRuns) {
  TTestDatabase db;
  CreateOpt(db, 10);
  CreateRunLog(db);
  db.Execute("CREATE TABLE GO_ON (X INTEGER)");
  TWorkDir dir;
  const std::vector<std::string> names = {"updatedb_K11.sql", "updatedb_K12.sql",
                                          "updatedb_K13.sql", "updatedb_K14.sql",
                                          "updatedb_K15.sql"};
  for (const std::string& name : names) dir.WriteFile(name, RunLogScript(name));
  const std::vector<std::string> thirdLines = {
      "/*!",
      "EXECUTE BLOCK AS",
      "DECLARE I BIGINT = 0;",
      "BEGIN",
      "  /* " + std::string(kHoldMarker) + " */",
      "  WHILE (NOT EXISTS (SELECT * FROM GO_ON)) DO I = I + 1;",
      "END"};
  // Line 0 records the script, lines 1 to 7 follow it.
  dir.WriteFile("updatedb_K13.sql", RunLogScript("updatedb_K13.sql") + JoinLines(thirdLines));

  TServerOutage outage;
  auto run = std::async(std::launch::async, [&] { return RunZarvic(dir, UpdateArgs(db, "K")); });
  const auto runEnded = [&] { return run.wait_for(seconds(0)) == std::future_status::ready; };
  WaitFor([&] { return StatementsRunningWithMarker(db) > 0 || runEnded(); }, seconds(60));
  const bool thirdRunning = StatementsRunningWithMarker(db) > 0;
  if (!thirdRunning) {
    db.Execute("INSERT INTO GO_ON (X) VALUES (1)");
    const TRunResult early = run.get();
    FAIL() << "The third script was never seen running; exit status " << early.exitStatus
           << ", log " << ::testing::PrintToString(early.logLines);
  }
  // Commits come before the next connection, so the first two are in by now.
  EXPECT_EQ(OptVersions(db), std::vector<std::string>{"12"});

  const auto killedAt = steady_clock::now();
  outage.Stop();
  const TRunResult killed = run.get();
  EXPECT_LT(SecondsSince(killedAt), 30.0) << "the run did not end soon after the server died";
  EXPECT_EQ(killed.exitStatus, 255);
  // The class, the client library's text for the lost connection, then where the run stood: the
  // block statement ends with the file, so its last line and the file's line count.
  ASSERT_GE(killed.logLines.size(), 4u) << ::testing::PrintToString(killed.logLines);
  EXPECT_EQ(killed.logLines.front(), "EFIBInterBaseError");
  EXPECT_NE(killed.logLines[1], "");
  EXPECT_EQ(killed.logLines[killed.logLines.size() - 2], "SQL command: END, in line: 8");
  EXPECT_EQ(killed.logLines.back(), "Update number: 13");

  outage.Restart();
  EXPECT_EQ(RunLog(db),
            (std::vector<TRunLogEntry>{{"updatedb_K11.sql", "10"}, {"updatedb_K12.sql", "11"}}));
  EXPECT_EQ(OptVersions(db), std::vector<std::string>{"12"});

  db.Execute("INSERT INTO GO_ON (X) VALUES (1)");
  const TRunResult second = RunZarvic(dir, UpdateArgs(db, "K"));
  EXPECT_EQ(second.exitStatus, 3);
  EXPECT_FALSE(second.logExists) << ::testing::PrintToString(second.logLines);
  EXPECT_EQ(RunLog(db), (std::vector<TRunLogEntry>{{"updatedb_K11.sql", "10"},
                                                   {"updatedb_K12.sql", "11"},
                                                   {"updatedb_K13.sql", "12"},
                                                   {"updatedb_K14.sql", "13"},
                                                   {"updatedb_K15.sql", "14"}}));
  EXPECT_EQ(OptVersions(db), std::vector<std::string>{"15"});
}

// ---- The server crashes during a restore

// The server process dies while it restores (its guardian starts a new one at once): the run
// loses its connection, looks at the new database on a fresh one once the server is back, finds
// it left in maintenance by the restore, and reports the restore as incomplete, never success and
// never a bare network error. The new database was built beside the old one, which stays as it
// was, in service; nothing of the restore is left beside it. The same for a backup and restore
// in one run, whose backup file stays.
TEST(FaultsServerTest, ServerCrashedDuringARestoreFailsItAsIncomplete) {
  TTestDatabase source;
  FillRowsThatTakeTimeToRestore(source);
  const std::string backup = source.CompanionPath(".fbk");
  ASSERT_NO_FATAL_FAILURE(BackupWithGbak(source, backup));
  for (const bool withBackup : {false, true}) {
    RunCase(withBackup ? "-bkp -res" : "-res", [&] {
      TTestDatabase db;
      if (withBackup) FillRowsThatTakeTimeToRestore(db);
      db.Execute("CREATE TABLE EARLIER (X INTEGER)");
      db.Execute("INSERT INTO EARLIER (X) VALUES (300)");
      const std::string ownBackup = db.CompanionPath("_own.fbk");
      const std::string directory = std::filesystem::path(db.Path()).parent_path().string();
      const std::string name = std::filesystem::path(db.Path()).filename().string();
      const auto sideFiles = [&] {
        std::vector<std::string> found;
        for (const std::string& entry : DirectoryNames(directory)) {
          if (entry.starts_with(name + ".zarvic-")) found.push_back(directory + "/" + entry);
        }
        return found;
      };
      TWorkDir dir;

      TServerOutage outage;
      auto run = std::async(std::launch::async, [&] {
        return RunZarvic(dir,
                         Concat(DatabaseArgs(db),
                                withBackup ? std::vector<std::string>{"-bkp=" + ownBackup, "-res"}
                                           : std::vector<std::string>{"-res=" + backup}),
                         "", std::chrono::minutes(3));
      });
      const auto runEnded = [&] { return run.wait_for(seconds(0)) == std::future_status::ready; };
      // The restore is under way once the new database beside the old one has a few megabytes
      // of rows.
      WaitFor(
          [&] {
            const std::vector<std::string> sides = sideFiles();
            return (!sides.empty() && FileSize(sides.front()) > (4u << 20)) || runEnded();
          },
          seconds(120));
      ASSERT_FALSE(runEnded()) << "the restore ended before the server could be crashed";
      CrashServerUnderItsGuardian();
      const TRunResult result = run.get();

      EXPECT_EQ(result.exitStatus, 255);
      EXPECT_EQ(result.logLines, IncompleteRestoreLog(withBackup ? ownBackup : backup));
      // The guardian's server must answer before the databases are dropped.
      StartServer();
      EXPECT_EQ(db.QueryInt("SELECT X FROM EARLIER"), 300);
      EXPECT_EQ(sideFiles(), std::vector<std::string>{});
      EXPECT_EQ(PathExists(ownBackup), withBackup);
    });
  }
}

// ---- A row held by another connection

struct TRowLockCase {
  const char* title;
  std::string holderStatement;   // run by the other connection, left uncommitted
  std::string thirdScript;       // updatedb_K3.sql, after its RUNLOG line
  std::string blockedStatement;  // the statement that meets the lock, as the server gets it
  std::string progressLine;      // "SQL command: ..." of the log
  std::string updateNumber;
  std::vector<TRunLogEntry> keptAfterFailure;
  std::string versionAfterFailure;
};

// The transaction waits for no lock: the run fails at once with the server's lock conflict, the
// file it was in is rolled back, the files before it stay. Once the other connection lets go, a
// second run goes on from there.
TEST(FaultsServerTest, RowHeldByAnotherConnectionFailsTheRunAtOnce) {
  const TRowLockCase cases[] = {
      {"a row the script updates",
       "UPDATE ITEM SET NAME = 'held' WHERE ID = 1",
       "UPDATE ITEM SET NAME = 'by script 3' WHERE ID = 1\r\n",
       "UPDATE ITEM SET NAME = 'by script 3' WHERE ID = 1\r\n",
       "SQL command: UPDATE ITEM SET NAME = 'by script 3' WHERE ID = 1, in line: 3",
       "Update number: 3",
       {{"updatedb_K2.sql", "1"}},
       "2"},
      {"a row the script deletes",
       "UPDATE ITEM SET NAME = 'held' WHERE ID = 1",
       "DELETE FROM ITEM\r\n  WHERE ID = 1\r\n",
       "DELETE FROM ITEM\r\n  WHERE ID = 1\r\n",
       "SQL command:   WHERE ID = 1, in line: 4",
       "Update number: 3",
       {{"updatedb_K2.sql", "1"}},
       "2"},
      // Inserts sent to the server together: the one that meets the other connection's key
      // fails as it does alone.
      {"a key another connection has inserted, among inserts sent together",
       "INSERT INTO ITEM (ID, NAME) VALUES (5, 'held')",
       "/*!S\r\nINSERT INTO ITEM (ID, NAME) VALUES (4, 'a')\r\n"
       "INSERT INTO ITEM (ID, NAME) VALUES (5, 'b')\r\nINSERT INTO ITEM (ID, NAME) VALUES (6, "
       "'c')\r\n",
       "INSERT INTO ITEM (ID, NAME) VALUES (5, 'b')\r\n",
       "SQL command: INSERT INTO ITEM (ID, NAME) VALUES (5, 'b'), in line: 4",
       "Update number: 3",
       {{"updatedb_K2.sql", "1"}},
       "2"},
      // The schema-version row itself: the run stops before its first script.
      {"the OPT row",
       "UPDATE OPT SET DBVERSION = DBVERSION",
       "UPDATE ITEM SET NAME = 'by script 3' WHERE ID = 1\r\n",
       "SELECT DBVERSION FROM OPT WITH LOCK",
       "SQL command: select dbversion from opt with lock, in line: -1",
       "Update number: 2",
       {},
       "1"},
  };
  for (const TRowLockCase& c : cases) {
    RunCase(c.title, [&] {
      TTestDatabase db;
      CreateOpt(db, 1);
      CreateRunLog(db);
      db.Execute("CREATE TABLE ITEM (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(20))");
      db.Execute("INSERT INTO ITEM (ID, NAME) VALUES (1, 'first')");
      TWorkDir dir;
      dir.WriteFile("updatedb_K2.sql", RunLogScript("updatedb_K2.sql"));
      dir.WriteFile("updatedb_K3.sql", RunLogScript("updatedb_K3.sql") + "/*!\r\n" + c.thirdScript);
      {
        THeldTransaction holder(db);
        holder.Execute(c.holderStatement);
        std::vector<std::string> expectedLog{"EFIBInterBaseError"};
        {
          // The server's words for the conflict, met by a connection of the test's own.
          THeldTransaction probe(db, THeldTransaction::TKind::kNoWaitReadCommitted);
          for (const std::string& line : probe.FailureLines(c.blockedStatement)) {
            expectedLog.push_back(line);
          }
        }
        expectedLog.push_back(c.progressLine);
        expectedLog.push_back(c.updateNumber);

        const auto start = steady_clock::now();
        const TRunResult blocked = RunZarvic(dir, UpdateArgs(db, "K"), "", seconds(60));
        EXPECT_LT(SecondsSince(start), 20.0) << "the run waited for the lock";
        EXPECT_EQ(blocked.exitStatus, 255);
        EXPECT_EQ(blocked.logLines, expectedLog);
        EXPECT_EQ(RunLog(db), c.keptAfterFailure);
        EXPECT_EQ(OptVersions(db), std::vector<std::string>{c.versionAfterFailure});
      }
      // The holder has rolled back and let go.
      EXPECT_EQ(FirstColumn(db.QueryStrings("SELECT NAME FROM ITEM WHERE ID = 1")),
                std::vector<std::string>{"first"});
      const TRunResult released = RunZarvic(dir, UpdateArgs(db, "K"));
      EXPECT_EQ(released.exitStatus, c.keptAfterFailure.empty() ? 2 : 1);
      EXPECT_FALSE(released.logExists) << ::testing::PrintToString(released.logLines);
      EXPECT_EQ(RunLog(db),
                (std::vector<TRunLogEntry>{{"updatedb_K2.sql", "1"}, {"updatedb_K3.sql", "2"}}));
      EXPECT_EQ(OptVersions(db), std::vector<std::string>{"3"});
    });
  }
}

// ---- Two runs of one update at the same moment

constexpr int kRaceScripts = 10;
constexpr int kRaceRounds = 5;

// Script k adds k to APPLIED (a unique key) and records in RACELOG its name, the schema version
// it saw and the program file of the process that ran it; every third one also keeps the server
// busy for a fifth of a second, which widens the window in which the two runs overlap.
std::string RaceScript(int k) {
  const std::string name = "updatedb_R" + std::to_string(k) + ".sql";
  std::string text = "INSERT INTO APPLIED (NUM) VALUES (" + std::to_string(k) +
                     ")\r\n/*!\r\n"
                     "INSERT INTO RACELOG (NAME, SEEN, RUNNER) SELECT '" +
                     name +
                     "', DBVERSION, (SELECT MON$REMOTE_PROCESS FROM MON$ATTACHMENTS "
                     "WHERE MON$ATTACHMENT_ID = CURRENT_CONNECTION) FROM OPT\r\n";
  if (k % 3 == 0) {
    text +=
        "/*!\r\nEXECUTE BLOCK AS\r\nDECLARE T0 TIMESTAMP;\r\nBEGIN\r\n"
        "  T0 = CAST('NOW' AS TIMESTAMP);\r\n"
        "  WHILE (DATEDIFF(MILLISECOND FROM T0 TO CAST('NOW' AS TIMESTAMP)) < 200) DO\r\n"
        "    T0 = T0;\r\nEND\r\n";
  }
  return text;
}

struct TRacer {
  TWorkDir dir;
  std::string binary;  // a copy of zarvic in `dir`: the server names it as the client program
  TProcessResult process;
  TCrLfFile log;
};

void RunRacer(TRacer& racer, const std::vector<std::string>& args) {
  std::vector<std::string> argv{racer.binary};
  argv.insert(argv.end(), args.begin(), args.end());
  racer.process = RunProgram(argv, racer.dir.Path(), "", seconds(120));
  racer.log = ReadCrLfFile(racer.dir.File("dbupdateerror.log"));
}

struct TRaceRow {
  std::string name;
  int seen;
  std::string runner;
};

std::vector<TRaceRow> RaceLog(const TTestDatabase& db) {
  std::vector<TRaceRow> rows;
  for (const TRow& row : db.QueryStrings("SELECT NAME, SEEN, RUNNER FROM RACELOG ORDER BY ID")) {
    rows.push_back({row.at(0).value_or("<null>"), std::stoi(row.at(1).value_or("-99")),
                    row.at(2).value_or("<null>")});
  }
  return rows;
}

// The log of a run that lost the race: it met the other run's lock on the OPT row, or found the
// version already moved on. Either way it names an update that another run applied.
void ExpectLostRaceLog(const TRacer& racer, const std::vector<std::string>& lockConflict,
                       const std::vector<TRaceRow>& rows) {
  SCOPED_TRACE("log of the run that failed: " + ::testing::PrintToString(racer.log.lines));
  const std::vector<std::string>& log = racer.log.lines;
  ASSERT_TRUE(racer.log.exists);
  ASSERT_GE(log.size(), 4u);
  const std::vector<std::string> message(log.begin() + 1, log.end() - 2);
  if (log.front() == "EOptDataError") {
    ASSERT_EQ(message.size(), 1u);
    std::smatch match;
    const std::regex changed(
        "Zarvic: The schema version was changed by another run: expected (-?\\d+), found "
        "(-?\\d+)");
    ASSERT_TRUE(std::regex_match(message[0], match, changed));
    EXPECT_LT(std::stoi(match[1]), std::stoi(match[2]));
  } else {
    EXPECT_EQ(log.front(), "EFIBInterBaseError");
    // Every line as the test's own connection met it; the number of the other transaction varies.
    ASSERT_EQ(message.size(), lockConflict.size());
    for (size_t i = 0; i + 1 < message.size(); ++i) EXPECT_EQ(message[i], lockConflict[i]);
    const std::string numberLine = "concurrent transaction number is ";
    EXPECT_TRUE(message.back().starts_with(numberLine) &&
                lockConflict.back().starts_with(numberLine))
        << message.back();
  }
  // Either way the check before a script failed, and the log names its statement.
  EXPECT_EQ(log[log.size() - 2], "SQL command: select dbversion from opt with lock, in line: -1");
  const std::string updateLine = log.back();
  ASSERT_TRUE(updateLine.starts_with("Update number: ")) << updateLine;
  const std::string failedName =
      "updatedb_R" + updateLine.substr(std::string("Update number: ").size()) + ".sql";
  bool appliedByAnother = false;
  for (const TRaceRow& row : rows) {
    if (row.name == failedName) appliedByAnother = row.runner != racer.binary;
  }
  EXPECT_TRUE(appliedByAnother) << failedName << " was not applied by another run";
}

// Both runs see the same scripts and the same schema version. Each script must end up applied
// exactly once, in order; a run that exits with a count applied exactly that many; a run that
// fails says so with exit status 255 and a log of the race it lost. Should both fail, a third
// run finishes the rest.
TEST(FaultsServerTest, TwoRunsOfOneUpdateApplyEveryScriptOnce) {
  std::vector<std::string> expectedNames;
  for (int k = 1; k <= kRaceScripts; ++k) {
    expectedNames.push_back("updatedb_R" + std::to_string(k) + ".sql");
  }
  int roundsWithALoser = 0;
  for (int round = 1; round <= kRaceRounds; ++round) {
    RunCase("round " + std::to_string(round), [&] {
      TTestDatabase db;
      CreateOpt(db, 0);
      db.Execute("CREATE TABLE APPLIED (NUM INTEGER NOT NULL PRIMARY KEY)");
      db.Execute(
          "CREATE TABLE RACELOG (ID INTEGER GENERATED BY DEFAULT AS IDENTITY, "
          "NAME VARCHAR(60), SEEN INTEGER, RUNNER VARCHAR(1000))");
      std::vector<std::string> lockConflict;
      {
        THeldTransaction holder(db);
        holder.Execute("UPDATE OPT SET DBVERSION = DBVERSION");
        THeldTransaction probe(db, THeldTransaction::TKind::kNoWaitReadCommitted);
        lockConflict = probe.FailureLines("SELECT DBVERSION FROM OPT WITH LOCK");
      }
      ASSERT_FALSE(lockConflict.empty());

      TRacer racers[2];
      for (TRacer& racer : racers) {
        for (int k = 1; k <= kRaceScripts; ++k) {
          racer.dir.WriteFile("updatedb_R" + std::to_string(k) + ".sql", RaceScript(k));
        }
        racer.binary = racer.dir.File("zarvic");
        std::filesystem::copy_file(ZarvicBinary(), racer.binary);
        std::filesystem::permissions(racer.binary, std::filesystem::perms::owner_all);
      }
      const std::vector<std::string> args = UpdateArgs(db, "R");
      std::latch start(2);
      std::vector<std::thread> threads;
      for (TRacer& racer : racers) {
        threads.emplace_back([&racer, &start, &args] {
          start.arrive_and_wait();
          RunRacer(racer, args);
        });
      }
      for (std::thread& thread : threads) thread.join();

      const std::vector<TRaceRow> rows = RaceLog(db);
      for (const TRacer& racer : racers) {
        SCOPED_TRACE(racer.binary);
        EXPECT_FALSE(racer.process.signaled) << racer.process.termSignal;
        EXPECT_EQ(racer.process.stdoutText + racer.process.stderrText, "");
        int appliedByIt = 0;
        for (const TRaceRow& row : rows) appliedByIt += row.runner == racer.binary ? 1 : 0;
        if (racer.process.exitStatus == 255) {
          ++roundsWithALoser;
        } else {
          EXPECT_FALSE(racer.log.exists) << ::testing::PrintToString(racer.log.lines);
          EXPECT_EQ(racer.process.exitStatus, appliedByIt);
        }
      }

      // Both may have failed in a narrow window; a third run then applies the rest.
      if (rows.size() < expectedNames.size()) {
        TWorkDir third;
        for (int k = 1; k <= kRaceScripts; ++k) {
          third.WriteFile("updatedb_R" + std::to_string(k) + ".sql", RaceScript(k));
        }
        const TRunResult rest = RunZarvic(third, args);
        EXPECT_EQ(rest.exitStatus, static_cast<int>(expectedNames.size() - rows.size()));
        EXPECT_FALSE(rest.logExists) << ::testing::PrintToString(rest.logLines);
      }

      // A loser's failed script was applied by another run: the other racer, or the third run
      // when both lost in the narrow window (one holding the row's lock while it found the
      // version already moved on).
      const std::vector<TRaceRow> finalRows = RaceLog(db);
      for (const TRacer& racer : racers) {
        if (racer.process.exitStatus == 255) ExpectLostRaceLog(racer, lockConflict, finalRows);
      }

      std::vector<std::string> names;
      std::vector<int> seen;
      for (const TRaceRow& row : RaceLog(db)) {
        names.push_back(row.name);
        seen.push_back(row.seen);
      }
      EXPECT_EQ(names, expectedNames);
      std::vector<int> expectedSeen;
      for (int k = 0; k < kRaceScripts; ++k) expectedSeen.push_back(k);
      EXPECT_EQ(seen, expectedSeen);
      EXPECT_EQ(db.QueryInt("SELECT COUNT(*) FROM APPLIED"), kRaceScripts);
      EXPECT_EQ(OptVersions(db), std::vector<std::string>{std::to_string(kRaceScripts)});
    });
  }
  // Not a condition of correctness, only of how much the race was exercised.
  RecordProperty("RoundsWithAFailedRun", roundsWithALoser);
}

// ---- A report or error log that cannot be written

// The report's directory does not exist: the run fails with the file-creation error naming the
// report, writes nothing there, and leaves an earlier report elsewhere as it was.
TEST(FaultsServerTest, ReportIntoAMissingDirectoryFailsWithItsName) {
  TTestDatabase db;
  CreateOpt(db, 1);
  CreateRunLog(db);
  const struct {
    const char* title;
    std::vector<std::string> args;
    std::vector<std::string> progressLines;
  } cases[] = {
      {"server lines only", Concat(ServerArgs(), {"-dbf="}), {}},
      {"server and database lines", DatabaseArgs(db), {}},
      {"report before an update",
       UpdateArgs(db, "K"),
       {"SQL command: , in line: 0", "Update number: 0"}},
  };
  for (const auto& c : cases) {
    RunCase(c.title, [&] {
      TWorkDir dir;
      dir.WriteFile("updatedb_K2.sql", RunLogScript("updatedb_K2.sql"));
      const std::string earlierReport = "[INFO]\r\nSERVERNAME=earlier\r\n";
      dir.WriteFile("report.ini", earlierReport);
      const TRunResult result =
          RunZarvic(dir, Concat(c.args, {"-inf=no such dir/report"}), "", seconds(60));
      EXPECT_EQ(result.exitStatus, 255);
      EXPECT_EQ(result.logLines,
                Concat({"EFCreateError", "Cannot create file \"" + dir.Path() +
                                             "/no such dir/report.ini\". " + std::strerror(ENOENT)},
                       c.progressLines));
      EXPECT_EQ(DirectoryNames(dir.Path()),
                (std::vector<std::string>{"dbupdateerror.log", "report.ini", "updatedb_K2.sql"}));
      EXPECT_EQ(dir.ReadFile("report.ini"), earlierReport);
      EXPECT_EQ(RunLog(db), std::vector<TRunLogEntry>{});
      EXPECT_EQ(OptVersions(db), std::vector<std::string>{"1"});
    });
  }
}

// A work directory in which nothing can be created, removed or renamed: neither the report nor
// the error log can be written. The run still ends with its exit status, leaves no temporary
// file, and an earlier report there stays whole. A run that has nothing to write succeeds.
TEST(FaultsServerTest, ReadOnlyWorkDirectoryLeavesItsFilesAsTheyWere) {
  const struct {
    const char* title;
    std::vector<std::string> files;  // beside updatedb_K2.sql and an earlier report.ini
    std::vector<std::string> extraArgs;
    bool failingScript;
    int exitStatus;
    std::vector<TRunLogEntry> ran;
    std::string finalVersion;
  } cases[] = {
      {"a report cannot replace the earlier one", {}, {"-inf=report"}, false, 255, {}, "1"},
      {"an update that fails cannot write its log", {}, {}, true, 255, {}, "1"},
      {"an earlier error log cannot be replaced", {"dbupdateerror.log"}, {}, true, 255, {}, "1"},
      {"an update that succeeds needs to write nothing",
       {},
       {},
       false,
       1,
       {{"updatedb_K2.sql", "1"}},
       "2"},
  };
  for (const auto& c : cases) {
    RunCase(c.title, [&] {
      TTestDatabase db;
      CreateOpt(db, 1);
      CreateRunLog(db);
      TWorkDir dir;
      dir.WriteFile("updatedb_K2.sql",
                    c.failingScript ? RunLogScript("updatedb_K2.sql") +
                                          "/*!\r\nINSERT INTO NO_SUCH_TABLE (X) VALUES (1)\r\n"
                                    : RunLogScript("updatedb_K2.sql"));
      const std::string earlierReport = "[INFO]\r\nSERVERNAME=earlier\r\n";
      dir.WriteFile("report.ini", earlierReport);
      const std::string earlierLog = "EIniFileError\r\nfrom an earlier run\r\n";
      for (const std::string& file : c.files) dir.WriteFile(file, earlierLog);
      const std::vector<std::string> before = DirectoryNames(dir.Path());

      TReadOnlyDirectory readOnly(dir.Path());
      if (!readOnly.Protected()) GTEST_SKIP() << "No read-only directory here: " << readOnly.How();
      const TProcessResult result =
          RunProgram(Concat({ZarvicBinary()}, Concat(UpdateArgs(db, "K"), c.extraArgs)), dir.Path(),
                     "", seconds(60));
      EXPECT_EQ(result.exitStatus, c.exitStatus);
      // The log that cannot be written goes to standard error, after why it is there.
      if (c.exitStatus == 255) {
        EXPECT_TRUE(result.stderrText.starts_with(
            "zarvic: the error log could not be written: Cannot create file \"" +
            dir.File("dbupdateerror.log") + "\". "))
            << result.stderrText;
        EXPECT_NE(result.stderrText.find(c.failingScript ? "\nUpdate number: 2\n"
                                                         : "\nEFCreateError\nCannot create file"),
                  std::string::npos)
            << result.stderrText;
      } else {
        EXPECT_EQ(result.stderrText, "");
      }
      EXPECT_EQ(result.stdoutText, "");
      EXPECT_EQ(DirectoryNames(dir.Path()), before) << "a file appeared or went";
      EXPECT_EQ(dir.ReadFile("report.ini"), earlierReport);
      for (const std::string& file : c.files) EXPECT_EQ(dir.ReadFile(file), earlierLog);
      EXPECT_EQ(RunLog(db), c.ran);
      EXPECT_EQ(OptVersions(db), std::vector<std::string>{c.finalVersion});
    });
  }
}

}  // namespace
}  // namespace zarvic::testing
