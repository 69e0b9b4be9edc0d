// One phase of a run, as the run and the dry run (-plan) both see it: its work, and what the dry
// run reads and prints of it. Each phase lives in a file of its own (app/*_phase.cpp); the phase
// sequence (app/run_sequence.h) lists the phases a run plan asks for, in the run's order.
#pragma once

#include <string_view>

#include "app/run_state.h"
#include "db/main_dm.h"

namespace zarvic {

// What the phases of one run share.
struct TPhaseContext {
  TRunState& state;
  TMainDM& MainDM;
  std::string_view currentDirectory;
  // The dry run: whether a phase before has reached the server already (the run would begin at
  // the service manager, and a server or login it cannot use fails there).
  bool serverReached = false;
};

class TPhase {
 public:
  virtual ~TPhase() = default;

  // The phase as the sequence names it: "logins", "server report", ...
  virtual std::string_view Name() const = 0;
  // Does the phase's work, telling the run's listener of its steps (-v). A failure raises.
  virtual void Run(TPhaseContext& context) const = 0;
  // Reads what the run would read first and prints the dry run's lines of it; changes nothing.
  // A failure raises as the run's own would, at the step where the run would meet it.
  virtual void Plan(TPhaseContext& context) const = 0;
};

}  // namespace zarvic
