// The one phase sequence of a run, driven with a runner that records the phases it is handed: which
// phases each kind of plan asks for, in which order, and where the sequence stops; and the exit
// status a run's result gives.
#include "app/run_sequence.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/run_driver.h"
#include "platform/exception.h"

namespace zarvic {
namespace {

class TRecordingRunner final : public TPhaseRunner {
 public:
  void Logins() override { phases.push_back("logins"); }
  void ServerReport(bool complete) override {
    phases.push_back(complete ? "server report, saved" : "server report");
  }
  void Backup() override { phases.push_back("backup"); }
  void Restore() override { phases.push_back("restore"); }
  void Connect(bool readFacts) override {
    phases.push_back(readFacts ? "connect, facts" : "connect");
  }
  void DatabaseReport() override { phases.push_back("database report"); }
  void Scripts() override { phases.push_back("scripts"); }
  void Disconnect() override { phases.push_back("disconnect"); }

  std::vector<std::string> phases;
};

struct TPlanCase {
  const char* title;
  bool logins = false;
  bool report = false;
  const char* databaseFile = "/srv/db/main.fdb";
  const char* backup = "";
  TRestoreSource restore = TRestoreSource::kNone;
  bool update = false;
  bool script = false;
  std::vector<std::string> phases;
};

TRunPlan PlanOf(const TPlanCase& c) {
  TRunPlan plan;
  plan.UserMode = c.logins;
  plan.InfoMode = c.report;
  plan.connection.databaseFile = c.databaseFile;
  plan.backupFile = c.backup;
  plan.restoreSource = c.restore;
  plan.UpdateMode = c.update;
  plan.ScriptMode = c.script;
  return plan;
}

TEST(RunSequenceTest, EachPlanGetsItsPhasesInTheRunsOrder) {
  const TPlanCase cases[] = {
      {.title = "nothing asked", .phases = {}},
      {.title = "logins alone", .logins = true, .databaseFile = "", .phases = {"logins"}},
      {.title = "a report of the server alone",
       .logins = true,
       .report = true,
       .databaseFile = "",
       .phases = {"logins", "server report, saved"}},
      {.title = "a report of a database",
       .report = true,
       .phases = {"server report", "connect, facts", "database report", "disconnect"}},
      {.title = "backup alone", .backup = "nightly", .phases = {"backup"}},
      {.title = "backup and restore of it",
       .backup = "nightly",
       .restore = TRestoreSource::kThisRunsBackup,
       .phases = {"backup", "restore"}},
      {.title = "a refused restore still comes after the backup",
       .backup = "nightly",
       .restore = TRestoreSource::kRefused,
       .phases = {"backup", "restore"}},
      {.title = "a script", .script = true, .phases = {"connect", "scripts", "disconnect"}},
      {.title = "everything",
       .logins = true,
       .report = true,
       .backup = "nightly",
       .restore = TRestoreSource::kThisRunsBackup,
       .update = true,
       .phases = {"logins", "server report", "backup", "restore", "connect, facts",
                  "database report", "scripts", "disconnect"}},
      {.title = "a restore from a named file, then the update",
       .restore = TRestoreSource::kRestoreFile,
       .update = true,
       .phases = {"restore", "connect, facts", "scripts", "disconnect"}},
  };
  for (const TPlanCase& c : cases) {
    SCOPED_TRACE(c.title);
    TRecordingRunner runner;
    RunPhaseSequence(PlanOf(c), runner);
    EXPECT_EQ(runner.phases, c.phases);
  }
}

// A phase that fails stops the sequence: nothing after it runs, not even the disconnect (the run's
// failure handler ends the connection).
TEST(RunSequenceTest, AFailingPhaseEndsTheSequence) {
  class TFailingBackup final : public TPhaseRunner {
   public:
    void Logins() override { phases.push_back("logins"); }
    void ServerReport(bool) override { phases.push_back("server report"); }
    void Backup() override { throw Exception("backup failed"); }
    void Restore() override { phases.push_back("restore"); }
    void Connect(bool) override { phases.push_back("connect"); }
    void DatabaseReport() override { phases.push_back("database report"); }
    void Scripts() override { phases.push_back("scripts"); }
    void Disconnect() override { phases.push_back("disconnect"); }
    std::vector<std::string> phases;
  } runner;
  const TPlanCase c{.title = "",
                    .report = true,
                    .backup = "nightly",
                    .restore = TRestoreSource::kThisRunsBackup,
                    .update = true,
                    .phases = {}};
  EXPECT_THROW(RunPhaseSequence(PlanOf(c), runner), Exception);
  EXPECT_EQ(runner.phases, std::vector<std::string>{"server report"});
}

TEST(ExitStatusTest, FailureIsAlways255) {
  struct {
    int32_t result;
    int status;
  } cases[] = {{-1, 255}, {0, 0}, {1, 1}, {57, 57}, {254, 254}, {255, 254}, {100000, 254}};
  for (const auto& c : cases) EXPECT_EQ(ExitStatusOf(c.result), c.status) << c.result;
}

}  // namespace
}  // namespace zarvic
