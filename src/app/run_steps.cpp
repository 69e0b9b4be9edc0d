#include "app/run_steps.h"

#include <optional>

#include "services/backup_restore.h"

namespace zarvic {

void ListenIfAsked(TRunState& state, TProgressClock::time_point started) {
  if (state.plan.showProgress) state.progressSink = MakeTerminalProgress();
  state.progressSink->StepStarted("options", "", started);
}

std::string LoginStepDetail(const TRunPlan& plan) {
  switch (plan.loginAction) {
    case TLoginAction::kCreateOrChange:
      return "(list; create or change " + plan.maintainedUser + ")";
    case TLoginAction::kRemove:
      return "(list; remove " + plan.maintainedUser + ")";
    case TLoginAction::kNone:
      break;
  }
  return "(list)";
}

std::string ServerReportStepDetail(const TRunPlan& plan) {
  // Without a database file the report ends here, saved with the server lines alone.
  if (plan.connection.databaseFile.empty()) return "(server lines) to " + plan.reportFile;
  return "(server lines)";
}

std::string BackupStepDetail(const TRunPlan& plan) {
  return "to " + CompleteBackupName(plan.backupFile, plan.connection.databaseFile);
}

std::string RestoreStepDetail(const TRunPlan& plan) {
  // A refused restore source has no detail: the restore step refuses it at once.
  const std::optional<std::string_view> source = RestoreSourceOf(plan);
  if (!source) return "";
  return "from " + CompleteBackupName(*source, plan.connection.databaseFile);
}

std::string DatabaseReportStepDetail(const TRunPlan& plan) {
  return "(database lines) to " + plan.reportFile;
}

std::string ScriptStepName(const TRunPlan& plan, std::size_t index, std::size_t count) {
  if (!plan.UpdateMode) return "script";
  return "update script " + std::to_string(index + 1) + " of " + std::to_string(count);
}

std::string ScriptStepDetail(const TRunPlan& plan, const std::string& entry) {
  return plan.UpdateMode ? "(" + entry + ")" : entry;
}

}  // namespace zarvic
