// The restore that replaces the database, from this run's backup or from a named backup file.
#include <exception>
#include <memory>
#include <string>

#include "app/dry_run.h"
#include "app/phases.h"
#include "app/run_steps.h"
#include "services/backup_restore.h"
#include "services/restore_in_place.h"

namespace zarvic {

namespace {

// The dry run's lines where the run would restore and swap.
void PrintRestore(const TDryRun& dryRun, const TConnectionSettings& settings,
                  const TRestoreRequest& request, const TRestoreStart& start,
                  const TRestoreWay& way) {
  const std::string& restoreFile = start.restoreFile;
  dryRun.Print("check: " + restoreFile + " " + start.backupFinding);
  // A restore in place from a named file first backs the database up (when the server finds
  // one there): the run would.
  if (!way.beside && request.fromNamedFile) {
    dryRun.Print("safety: " + SafetyBackupFile(settings.databaseFile) +
                 ", a backup of the database before the restore in place");
  }
  dryRun.Print("restore: " + restoreFile + " into " + settings.databaseFile);
  dryRun.Print(way.beside ? "swap: into " + settings.databaseFile +
                                ", once the database restored beside it is complete"
                          : "swap: none, " + settings.databaseFile +
                                " is restored in place: " + way.inPlaceReason);
}

}  // namespace

void RestoreDatabase(TPhaseTools& tools, const TConnectionSettings& settings,
                     const TRestoreRequest& request) {
  // A refused restore has no detail: the step refuses it at once.
  std::string detail;
  TRestoreWay way;
  // A failure to choose the way fails the restore step itself.
  std::exception_ptr unchosen;
  if (request.restoreFile) {
    try {
      way = ChooseRestoreWay(settings);
      detail = "from " + *request.restoreFile + (way.beside ? "" : " in place");
    } catch (const Exception&) {
      unchosen = std::current_exception();
      detail = "from " + *request.restoreFile;
    }
  }
  std::unique_ptr<TBuiltRestore> built;
  Step(tools.listener, "restore", detail, [&] {
    if (unchosen) std::rethrow_exception(unchosen);
    // In the dry run this run's own backup is not made yet: only a named file is looked at.
    TRestoreStart start = StartRestore(settings, request, !tools.dryRun || request.fromNamedFile);
    if (tools.dryRun) {
      tools.dryRun->ServerReached();
      start.service.Detach();
      return PrintRestore(*tools.dryRun, settings, request, start, way);
    }
    tools.listener.StepNote("backup file: " + start.backupFinding);
    built = RunRestore(std::move(start), settings, request, way);
  });
  if (built)
    Step(tools.listener, "swap", "into " + settings.databaseFile, [&] { built->SwapIn(); });
}

}  // namespace zarvic
