// The login maintenance: the server's logins listed, then one created, changed or removed.
#include <memory>
#include <string>

#include "app/plan_output.h"
#include "app/run_sequence.h"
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

void PrintLoginChange(TLoginChange change, const std::string& user) {
  switch (change) {
    case TLoginChange::kNone:
      break;
    case TLoginChange::kCreate:
      PrintLine("login: create user " + user);
      break;
    case TLoginChange::kChange:
      PrintLine("login: change user " + user);
      break;
    case TLoginChange::kRemove:
      PrintLine("login: remove user " + user);
      break;
    case TLoginChange::kNotListed:
      PrintLine("login: nothing to remove for user " + user);
      break;
  }
}

class TLoginPhase final : public TPhase {
 public:
  std::string_view Name() const override { return "logins"; }
  void Run(TPhaseContext& context) const override {
    TRunState& state = context.state;
    const TLoginRequest& request = state.requests.logins;
    Step(state, "logins", LoginStepDetail(request),
         [&] { RunUserMaintenance(state.plan.connection, request, state.users); });
  }
  void Plan(TPhaseContext& context) const override {
    TRunState& state = context.state;
    const TLoginRequest& request = state.requests.logins;
    ListServerUsers(state.plan.connection, request, state.users);
    context.serverReached = true;
    PrintLoginChange(PlannedLoginChange(request, state.users.names), request.user);
  }
};

}  // namespace

std::unique_ptr<TPhase> LoginPhase() { return std::make_unique<TLoginPhase>(); }

}  // namespace zarvic
