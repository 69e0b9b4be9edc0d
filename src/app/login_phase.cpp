// The login maintenance: the server's logins listed, then one created, changed or removed.
#include <memory>
#include <string>

#include "app/dry_run.h"
#include "app/phases.h"
#include "app/run_steps.h"
#include "services/user_maintenance.h"

namespace zarvic {

namespace {

// "(list)", "(list; create or change NEWUSER)", "(list; remove OLDUSER)"; never a password.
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

void PrintLoginChange(const TDryRun& dryRun, TLoginChange change, const std::string& user) {
  switch (change) {
    case TLoginChange::kNone:
      break;
    case TLoginChange::kCreate:
      dryRun.Print("login: create user " + user);
      break;
    case TLoginChange::kChange:
      dryRun.Print("login: change user " + user);
      break;
    case TLoginChange::kRemove:
      dryRun.Print("login: remove user " + user);
      break;
    case TLoginChange::kNotListed:
      dryRun.Print("login: nothing to remove for user " + user);
      break;
  }
}

}  // namespace

TUserLists MaintainLogins(TPhaseTools& tools, const TConnectionSettings& settings,
                          const TLoginRequest& request) {
  TUserLists users;
  Step(tools.listener, "logins", LoginStepDetail(request), [&] {
    if (!tools.dryRun) return RunUserMaintenance(settings, request, users);
    // The run lists the users and makes its change in one service attachment: the dry run lists
    // them the same way (with the same refusals) and prints the change.
    ListServerUsers(settings, request, users);
    tools.dryRun->ServerReached();
    PrintLoginChange(*tools.dryRun, PlannedLoginChange(request, users.names), request.user);
  });
  return users;
}

}  // namespace zarvic
