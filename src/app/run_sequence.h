// The phases of a run in their one order, and which of them a run's options ask for. The run and
// the dry run (-plan) both go through this sequence. Each phase is one function (app/phases.h);
// the sequence (app/run_sequence.cpp) hands it its inputs from the run's record and keeps what it
// gives back there. A new phase is its file, its declaration in app/phases.h, and its entry in
// PhaseSequence.
#pragma once

#include <string_view>
#include <vector>

#include "app/phases.h"
#include "app/run_state.h"
#include "config/run_options.h"

namespace zarvic {

// A phase as the sequence lists it: its name ("logins", "server report", ...) and the call that
// hands it its inputs from the run's record and stores what it produces there. A failure raises
// and ends the run there.
class TPhase {
 public:
  using TBody = void (*)(TPhaseTools& tools, TRunState& state);
  TPhase(std::string_view name, TBody body) : name_(name), body_(body) {}

  std::string_view Name() const { return name_; }
  void Run(TPhaseTools& tools, TRunState& state) const { body_(tools, state); }

 private:
  std::string_view name_;
  TBody body_;
};

// The phases the options ask for, in the run's order: logins, report (server part; saved with it
// alone when no database file is given, and then nothing follows), backup, restore, connection
// (with the database facts when the update or the report needs them), report (database part,
// then saved), update or script, and the end of the connection. A phase that raises ends the run
// there.
std::vector<TPhase> PhaseSequence(const TRunPlan& plan);

// Whether the options ask for any phase, that is any work with the server.
bool RunUsesServer(const TRunPlan& plan);

}  // namespace zarvic
