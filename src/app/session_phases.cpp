// The database session of the run's later phases: the connection (with the database facts when
// the update or the report needs them), and its end.
#include <memory>

#include "app/run_sequence.h"
#include "app/run_steps.h"
#include "db/database_facts.h"
#include "services/database_swap.h"

namespace zarvic {

namespace {

void ReadFacts(TPhaseContext& context) {
  TRunState& state = context.state;
  const TRunPlan& plan = state.plan;
  ReadDatabaseFacts(context.MainDM, plan.UpdateMode, plan.InfoMode, plan.connection.userName,
                    state.facts);
}

class TConnectPhase final : public TPhase {
 public:
  explicit TConnectPhase(bool readFacts) : readFacts_(readFacts) {}
  std::string_view Name() const override { return readFacts_ ? "connect, facts" : "connect"; }
  void Run(TPhaseContext& context) const override {
    Step(context.state, "connect", readFacts_ ? "and read the database facts" : "", [&] {
      // A restore stopped during its swap may have left the database out of service.
      MendInterruptedSwap(context.state.plan.connection);
      context.MainDM.OpenSession(context.state.plan.connection);
      if (readFacts_) ReadFacts(context);
    });
  }
  void Plan(TPhaseContext& context) const override {
    // A restore from a named backup file replaces the database: what is there now says nothing
    // about the run's later steps.
    if (context.state.requests.restore.fromNamedFile) return;
    context.MainDM.OpenSession(context.state.plan.connection);
    if (readFacts_) ReadFacts(context);
  }

 private:
  bool readFacts_;
};

// Ends the connection the phases before left open (after a report, the one the facts were read
// in); nothing when none is open. A failing close fails the run.
class TDisconnectPhase final : public TPhase {
 public:
  std::string_view Name() const override { return "disconnect"; }
  void Run(TPhaseContext& context) const override { context.MainDM.CloseConnection(); }
  void Plan(TPhaseContext& context) const override { context.MainDM.CloseConnection(); }
};

}  // namespace

std::unique_ptr<TPhase> ConnectPhase(bool readFacts) {
  return std::make_unique<TConnectPhase>(readFacts);
}

std::unique_ptr<TPhase> DisconnectPhase() { return std::make_unique<TDisconnectPhase>(); }

}  // namespace zarvic
