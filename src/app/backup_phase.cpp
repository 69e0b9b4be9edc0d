// The backup of the database into the completed backup file name.
#include <memory>

#include "app/plan_output.h"
#include "app/run_sequence.h"
#include "app/run_steps.h"
#include "services/backup_restore.h"

namespace zarvic {

namespace {

class TBackupPhase final : public TPhase {
 public:
  std::string_view Name() const override { return "backup"; }
  void Run(TPhaseContext& context) const override {
    TRunState& state = context.state;
    const TBackupRequest& request = state.requests.backup;
    Step(state, "backup", "to " + request.backupFile,
         [&] { RunBackup(state.plan.connection, request); });
  }
  void Plan(TPhaseContext& context) const override {
    ReachServer(context);
    PrintLine("backup: " +
              BackupFileOf(context.state.requests.backup, context.state.plan.connection));
  }
};

}  // namespace

std::unique_ptr<TPhase> BackupPhase() { return std::make_unique<TBackupPhase>(); }

}  // namespace zarvic
