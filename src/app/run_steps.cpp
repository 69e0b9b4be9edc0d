/*
 * Installs the terminal listener before announcing the options step, so that it hears it.
 */
#include "app/run_steps.h"

namespace zarvic {

void ListenIfAsked(TRunState& state, TProgressClock::time_point started) {
  if (state.plan.showProgress) state.progressSink = MakeTerminalProgress();
  state.progressSink->StepStarted("options", "", started);
}

}  // namespace zarvic
