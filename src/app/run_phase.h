// One phase of a run, as the run and the dry run (-plan) both go through it. Each phase lives in
// a file of its own (app/*_phase.cpp) as one function whose parameters are what it reads and
// whose result is what it produces; the phase sequence (app/run_sequence.h) lists the phases a
// run's options ask for, in the run's order, and hands each one its part of the run's record.
#pragma once

#include <string_view>

#include "app/progress_sink.h"
#include "app/run_state.h"
#include "db/main_dm.h"

namespace zarvic {

class TDryRun;

// What every phase works with besides its own inputs.
struct TPhaseTools {
  TMainDM& MainDM;
  // The run's listener (-v); the dry run's tells nobody.
  TProgressSink& listener;
  // Where the run's relative names are found: the update scripts, among others.
  std::string_view currentDirectory;
  // Null in the run. In the dry run, each phase goes the run's way up to the first call that
  // would change the server, the database or a file, and there prints its line through this
  // instead (app/dry_run.h).
  TDryRun* dryRun = nullptr;
};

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

}  // namespace zarvic
