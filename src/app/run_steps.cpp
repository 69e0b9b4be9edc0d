#include "app/run_steps.h"
namespace zarvic {

void ListenIfAsked(TRunState& state, TProgressClock::time_point started) {
  if (state.plan.showProgress) state.progressSink = MakeTerminalProgress();
  state.progressSink->StepStarted("options", "", started);
}

std::string LoginStepDetail(const TLoginRequest& request) {
  switch (request.action) {
    case TLoginAction::kCreateOrChange:
      return "(list; create or change " + request.user + ")";
    case TLoginAction::kRemove:
      return "(list; remove " + request.user + ")";
    case TLoginAction::kNone:
      break;
  }
  return "(list)";
}

std::string ServerReportStepDetail(const TReportRequest& request, bool complete) {
  if (complete) return "(server lines) to " + request.reportFile;
  return "(server lines)";
}

std::string BackupStepDetail(const TBackupRequest& request) { return "to " + request.backupFile; }

std::string RestoreStepDetail(const TRestoreRequest& request) {
  // A refused restore has no detail: the restore step refuses it at once.
  if (!request.restoreFile) return "";
  return "from " + *request.restoreFile;
}

std::string DatabaseReportStepDetail(const TReportRequest& request) {
  return "(database lines) to " + request.reportFile;
}

std::string ScriptStepName(const TRunPlan& plan, std::size_t index, std::size_t count) {
  if (!plan.UpdateMode) return "script";
  return "update script " + std::to_string(index + 1) + " of " + std::to_string(count);
}

std::string ScriptStepDetail(const TRunPlan& plan, const std::string& entry) {
  return plan.UpdateMode ? "(" + entry + ")" : entry;
}

}  // namespace zarvic
