// The steps of a run as the run's listener sees them (-v): when each starts and ends, its name
// and what it works on. Nothing here changes what a step does.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <type_traits>

#include "app/run_state.h"
#include "config/run_options.h"
#include "platform/exception.h"

namespace zarvic {

// With -v, makes the terminal listener the run's listener; then tells the run's listener that the
// options step began at `started`.
void ListenIfAsked(TRunState& state, TProgressClock::time_point started);

// Runs `body` as one step, telling the run's listener when it starts and ends; returns what
// `body` returns. A failure leaves the step open: the failure handler tells the listener.
template <typename Body>
auto Step(TRunState& state, std::string_view name, std::string_view detail, Body&& body) {
  state.progressSink->StepStarted(name, detail, TProgressClock::now());
  if constexpr (std::is_void_v<decltype(body())>) {
    body();
    state.progressSink->StepDone();
  } else {
    auto result = body();
    state.progressSink->StepDone();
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

// What the steps work on, as the listener shows it. None names a password.
std::string LoginStepDetail(const TLoginRequest& request);  // "(list; remove OLDUSER)"
// "(server lines)", or "(server lines) to /tmp/r.ini" when the report is `complete` with them
std::string ServerReportStepDetail(const TReportRequest& request, bool complete);
std::string DatabaseReportStepDetail(
    const TReportRequest& request);                             // "(database lines) to /tmp/r.ini"
std::string BackupStepDetail(const TBackupRequest& request);    // "to /srv/db/nightly.fbk"
std::string RestoreStepDetail(const TRestoreRequest& request);  // "from /srv/db/nightly.fbk"
// "update script 2 of 5" for the run list's second entry of five with -upd, "script" with -sql;
// the detail names the entry: "(updatedb_K7.sql)", or the script's path.
std::string ScriptStepName(const TRunPlan& plan, std::size_t index, std::size_t count);
std::string ScriptStepDetail(const TRunPlan& plan, const std::string& entry);

}  // namespace zarvic
