#include "app/run_plan_printer.h"

#include <csignal>
#include <memory>

#include "app/plan_output.h"
#include "app/run_sequence.h"

namespace zarvic {

void PrintRunPlan(TPhaseContext& context) {
  // A reader that has gone (a closed pipe) fails the write and so the run, instead of ending the
  // process by a signal, whose exit status an installer would read as a count of scripts.
  std::signal(SIGPIPE, SIG_IGN);
  RequireStandardOutput();
  for (const std::unique_ptr<TPhase>& phase : PhaseSequence(context.state.plan)) {
    phase->Plan(context);
  }
}

}  // namespace zarvic
