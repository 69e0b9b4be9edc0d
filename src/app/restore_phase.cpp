// The restore that replaces the database, from this run's backup or from a named backup file.
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "app/dry_run.h"
#include "app/phases.h"
#include "app/run_steps.h"
#include "platform/exception.h"
#include "services/backup_restore.h"
#include "services/restore_in_place.h"
#include "services/shadows.h"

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

// The shadows of the database the restore replaces; none when it has none, or when it cannot be
// read (no database there yet, one shut down): the restore then goes as the server does it.
std::vector<TShadow> ShadowsOfReplacedDatabase(const TConnectionSettings& settings) {
  try {
    return ReadShadows(settings);
  } catch (const Exception&) {
    return {};
  }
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
  std::vector<TShadow> shadows;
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
    shadows = ShadowsOfReplacedDatabase(settings);
    if (!shadows.empty()) {
      tools.listener.StepNote(
          way.beside ? ShadowsText(shadows) +
                           ": the new database is built without the backup's shadows, and these "
                           "are defined again on it once it is in place"
                     : ShadowsText(shadows) +
                           ": the server removes them with the database and makes the backup's");
    }
    if (way.beside) start.shadows = shadows;
    built = RunRestore(std::move(start), settings, request, way);
  });
  if (built)
    Step(tools.listener, "swap", "into " + settings.databaseFile, [&] { built->SwapIn(); });
  if (built && !shadows.empty()) {
    Step(tools.listener, "shadows", "defined again on " + settings.databaseFile, [&] {
      DefineShadowsAgain(settings, shadows);
      tools.listener.StepNote(ShadowsText(shadows) +
                              ": the replaced database's files removed, made anew");
    });
  }
}

}  // namespace zarvic
