#include "app/run_sequence.h"

namespace zarvic {

std::vector<std::unique_ptr<TPhase>> PhaseSequence(const TRunPlan& plan) {
  std::vector<std::unique_ptr<TPhase>> phases;
  if (plan.UserMode) phases.push_back(LoginPhase());
  if (plan.InfoMode) {
    // Without a database file a run has no phase after the report (the options allow none),
    // which holds the server lines alone.
    const bool serverAlone = plan.connection.databaseFile.empty();
    phases.push_back(ServerReportPhase(serverAlone));
    if (serverAlone) return phases;
  }
  if (!plan.backupFile.empty()) phases.push_back(BackupPhase());
  if (plan.restoreSource != TRestoreSource::kNone) phases.push_back(RestorePhase());
  if (!plan.UpdateMode && !plan.ScriptMode && !plan.InfoMode) return phases;

  phases.push_back(ConnectPhase(plan.UpdateMode || plan.InfoMode));
  if (plan.InfoMode) phases.push_back(DatabaseReportPhase());
  if (plan.UpdateMode || plan.ScriptMode) phases.push_back(ScriptPhase());
  phases.push_back(DisconnectPhase());
  return phases;
}

bool RunUsesServer(const TRunPlan& plan) { return !PhaseSequence(plan).empty(); }

}  // namespace zarvic
