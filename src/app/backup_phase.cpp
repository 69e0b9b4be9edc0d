// The backup of the database into the completed backup file name.
#include "app/dry_run.h"
#include "app/phases.h"
#include "app/run_steps.h"
#include "services/backup_restore.h"

namespace zarvic {

void BackUpDatabase(TPhaseTools& tools, const TConnectionSettings& settings,
                    const TBackupRequest& request) {
  Step(tools.listener, "backup", "to " + request.backupFile, [&] {
    const TParameterBlock block = BackupRequestBlock(settings, request);
    if (tools.dryRun) {
      tools.dryRun->ReachServer(settings);
      return tools.dryRun->Print("backup: " + request.backupFile);
    }
    tools.listener.StepNote("backup file: " + RunBackup(settings, block, request.backupFile));
  });
}

}  // namespace zarvic
