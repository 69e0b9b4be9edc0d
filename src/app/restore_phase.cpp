// The restore that replaces the database, from this run's backup or from a named backup file.
#include <memory>
#include <optional>
#include <string>

#include "app/plan_output.h"
#include "app/run_sequence.h"
#include "app/run_steps.h"
#include "db/service_attachment.h"
#include "services/backup_file_check.h"
#include "services/backup_restore.h"

namespace zarvic {

namespace {

class TRestorePhase final : public TPhase {
 public:
  std::string_view Name() const override { return "restore"; }
  void Run(TPhaseContext& context) const override {
    TRunState& state = context.state;
    const TRestoreRequest& request = state.requests.restore;
    // A refused restore has no detail: the step refuses it at once.
    const std::string detail = request.restoreFile ? "from " + *request.restoreFile : "";
    Step(state, "restore", detail, [&] { RunRestore(state.plan.connection, request); });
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
    PrintLine("restore: " + restoreFile + " into " + settings.databaseFile);
  }
};

}  // namespace

std::unique_ptr<TPhase> RestorePhase() { return std::make_unique<TRestorePhase>(); }

}  // namespace zarvic
