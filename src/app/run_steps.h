// The steps of a run as the run's listener sees them (-v): when each starts and ends, its name
// and what it works on. Nothing here changes what a step does.
#pragma once

#include <string>
#include <string_view>
#include <type_traits>

#include "app/progress_sink.h"

namespace zarvic {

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

}  // namespace zarvic
