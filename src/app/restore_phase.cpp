// The restore that replaces the database, from this run's backup or from a named backup file.
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "app/plan_output.h"
#include "app/run_sequence.h"
#include "app/run_steps.h"
#include "db/service_attachment.h"
#include "services/backup_file_check.h"
#include "services/backup_restore.h"
#include "services/restore_in_place.h"

namespace zarvic {

namespace {

class TRestorePhase final : public TPhase {
 public:
  std::string_view Name() const override { return "restore"; }
  void Run(TPhaseContext& context) const override {
    TRunState& state = context.state;
    const TRestoreRequest& request = state.requests.restore;
    const TConnectionSettings& settings = state.plan.connection;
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
    Step(state, "restore", detail, [&] {
      if (unchosen) std::rethrow_exception(unchosen);
      built = RunRestore(settings, request, way);
    });
    if (built) Step(state, "swap", "into " + settings.databaseFile, [&] { built->SwapIn(); });
  }
  void Plan(TPhaseContext& context) const override {
    const TRestoreRequest& request = context.state.requests.restore;
    const TConnectionSettings& settings = context.state.plan.connection;
    // The attachment that reaches the server, when this phase is the first to, also serves the
    // look at a named backup file (the restore would look at it first; this run's own backup is
    // not made yet).
    std::optional<TServiceAttachment> service;
    if (!context.serverReached) {
      service.emplace(AttachServiceManager(settings));
      context.serverReached = true;
    }
    const std::string& restoreFile = RestoreFileOf(request, settings);
    if (request.fromNamedFile && IsServerOnThisMachine(settings.server)) {
      if (!service) service.emplace(AttachServiceManager(settings));
      LookAtRestoreFile(*service, settings, restoreFile);
    }
    if (service) service->Detach();
    const TRestoreWay way = ChooseRestoreWay(settings);
    // A restore in place from a named file first backs the database up (when the server finds
    // one there): the run would.
    if (!way.beside && request.fromNamedFile) {
      PrintLine("safety: " + SafetyBackupFile(settings.databaseFile) +
                ", a backup of the database before the restore in place");
    }
    PrintLine("restore: " + restoreFile + " into " + settings.databaseFile);
    PrintLine(way.beside ? "swap: into " + settings.databaseFile +
                               ", once the database restored beside it is complete"
                         : "swap: none, " + settings.databaseFile +
                               " is restored in place: " + way.inPlaceReason);
  }
};

}  // namespace

std::unique_ptr<TPhase> RestorePhase() { return std::make_unique<TRestorePhase>(); }

}  // namespace zarvic
