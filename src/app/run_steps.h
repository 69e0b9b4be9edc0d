// The steps of a run as the run's listener sees them (-v): when each starts and ends, its name
// and what it works on. Nothing here changes what a step does.
#pragma once

#include <string>
#include <string_view>
#include <type_traits>

#include "app/run_state.h"
#include "platform/exception.h"

namespace zarvic {

// With -v, makes the terminal listener the run's listener; then tells the run's listener that the
// options step began at `started`.
void ListenIfAsked(TRunState& state, TProgressClock::time_point started);

// Runs `body` as one step, telling `listener` when it starts and ends; returns what `body`
// returns. A failure leaves the step open: the failure handler tells the listener.
template <typename Body>
auto Step(TProgressSink& listener, std::string_view name, std::string_view detail, Body&& body) {
  listener.StepStarted(name, detail, TProgressClock::now());
  if constexpr (std::is_void_v<decltype(body())>) {
    body();
    listener.StepDone();
  } else {
    auto result = body();
    listener.StepDone();
    return result;
  }
}

// The options step: `readOptions` fills the run plan, which says whether anyone listens. With
// -v the run's listener becomes the terminal one, and learns of the step (with its real start)
// once the step has ended, also when it failed.
template <typename Body>
void OptionsStep(TRunState& state, Body&& readOptions) {
  const TProgressClock::time_point started = TProgressClock::now();
  try {
    readOptions();
  } catch (const Exception&) {
    ListenIfAsked(state, started);
    throw;
  }
  ListenIfAsked(state, started);
  state.progressSink->StepDone();
}

}  // namespace zarvic
