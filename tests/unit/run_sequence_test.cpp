// The one phase sequence of a run: which phases each kind of plan asks for, in which order, and
// where the sequence ends; and the exit status a run's result gives.
#include "app/run_sequence.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/run_driver.h"

namespace zarvic {
namespace {

// The names of the phases the sequence lists for the plan, in order.
std::vector<std::string> PhaseNames(const TRunPlan& plan) {
  // Each name is copied into a string of its own, so the returned list stays usable after the
  // phases are gone and gtest can print it when a comparison fails.
  std::vector<std::string> names;
  for (const TPhase& phase : PhaseSequence(plan)) names.emplace_back(phase.Name());
  return names;
}

// A row sets only what differs from the defaults: a database is named and nothing is asked of it.
// The designated initializers must follow the order of the fields here, so a new field goes where
// the rows can still name it in order.
struct TPlanCase {
  const char* title;
  bool logins = false;
  bool report = false;
  // Rows about the server alone set this to an empty string. With logins and report both on, that
  // gives "server report, saved" and no connect, where a named database gives "server report"
  // followed by the database phases.
  const char* databaseFile = "/srv/db/main.fdb";
  const char* backup = "";
  TRestoreSource restore = TRestoreSource::kNone;
  // This and script both lead to the "scripts" phase, but an update connects with "connect, facts"
  // and a script alone with plain "connect".
  bool update = false;
  bool script = false;
  std::vector<std::string> phases;
};

// Fields of the plan not set here keep the defaults of TRunPlan, so a new input of the sequence
// needs a line here before a row can vary it.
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
    EXPECT_EQ(PhaseNames(PlanOf(c)), c.phases);
    // A run needs the server exactly when its sequence has a phase, so only the row "nothing
    // asked" expects false.
    EXPECT_EQ(RunUsesServer(PlanOf(c)), !c.phases.empty());
  }
}

// 255 is failure; a count never reaches 126 and up, which a shell gives for a program it could
// not start (126, 127) or one a signal ended (128 + N).
TEST(ExitStatusTest, FailureIsAlways255AndNoCountLooksLikeTheShells) {
  struct {
    int32_t result;
    int status;
  } cases[] = {{-1, 255},  {0, 0},     {1, 1},     {57, 57},     {124, 124},
               {125, 125}, {126, 125}, {127, 125}, {137, 125},   {143, 125},
               {254, 125}, {255, 125}, {256, 125}, {100000, 125}};
  for (const auto& c : cases) EXPECT_EQ(ExitStatusOf(c.result), c.status) << c.result;
}

}  // namespace
}  // namespace zarvic
