#include "app/run_sequence.h"

#include "db/unfinished_tables.h"
#include "db/update_scripts.h"

namespace zarvic {

void RunPhaseSequence(const TRunPlan& plan, TPhaseRunner& runner) {
  if (plan.UserMode) runner.Logins();
  if (plan.InfoMode) {
    // Without a database file a run has no phase after the report (the options allow none),
    // which holds the server lines alone.
    const bool serverAlone = plan.connection.databaseFile.empty();
    runner.ServerReport(serverAlone);
    if (serverAlone) return;
  }
  if (!plan.backupFile.empty()) runner.Backup();
  if (plan.restoreSource != TRestoreSource::kNone) runner.Restore();
  if (!plan.UpdateMode && !plan.ScriptMode && !plan.InfoMode) return;

  runner.Connect(plan.UpdateMode || plan.InfoMode);
  if (plan.InfoMode) runner.DatabaseReport();
  if (plan.UpdateMode || plan.ScriptMode) runner.Scripts();
  runner.Disconnect();
}

bool RunUsesServer(const TRunPlan& plan) {
  class TProbe final : public TPhaseRunner {
   public:
    void Logins() override { asked = true; }
    void ServerReport(bool) override { asked = true; }
    void Backup() override { asked = true; }
    void Restore() override { asked = true; }
    void Connect(bool) override { asked = true; }
    void DatabaseReport() override { asked = true; }
    void Scripts() override { asked = true; }
    void Disconnect() override { asked = true; }
    bool asked = false;
  } probe;
  RunPhaseSequence(plan, probe);
  return probe.asked;
}

void NameScriptInProgress(TRunState& state, const std::string& entry) {
  if (state.plan.UpdateMode) {
    state.progress.StartUpdateScript(entry, UpdateScriptNumber(entry, state.plan.updateGroup));
  } else {
    state.progress.StartScript(entry);
  }
}

void CheckBeforeFirstScript(TRunState& state, TMainDM& MainDM, const std::string& entry) {
  NameScriptInProgress(state, entry);
  RefuseUnfinishedTables(MainDM, state.plan.UpdateMode);
}

}  // namespace zarvic
