#include "app/run_driver.h"

#include <chrono>
#include <exception>
#include <memory>
#include <optional>

#include "app/dry_run.h"
#include "app/error_log.h"
#include "app/run_sequence.h"
#include "app/run_steps.h"
#include "db/attach_wait.h"
#include "platform/file_names.h"
#include "services/backup_file_check.h"
#include "services/backup_restore.h"

namespace zarvic {

namespace {

// With -v, makes the terminal listener the run's listener and tells it of the options that have
// no effect; then tells the run's listener that the options step began at `started`.
void ListenIfAsked(TRunState& state, const TTextList& options, TProgressClock::time_point started) {
  if (state.plan.showProgress) {
    state.progressSink = MakeTerminalProgress();
    for (const std::string& line : OptionsWithoutEffect(options)) state.progressSink->RunNote(line);
  }
  state.progressSink->StepStarted("options", "", started);
}

// The options step: `readOptions` fills the run plan, which says whether anyone listens. With
// -v the run's listener becomes the terminal one, and learns of the step (with its real start)
// once the step has ended, also when it failed.
template <typename Body>
void OptionsStep(TRunState& state, const TTextList& options, Body&& readOptions) {
  const TProgressClock::time_point started = TProgressClock::now();
  try {
    readOptions();
  } catch (const Exception&) {
    ListenIfAsked(state, options, started);
    throw;
  }
  ListenIfAsked(state, options, started);
  state.progressSink->StepDone();
}

// The dry run's first lines: the options that have no effect. Made before the server is reached
// only when there is such a line, so that a plan without one goes as it always has.
void PrintOptionsWithoutEffect(const TTextList& options, std::optional<TDryRun>& dryRun) {
  const std::vector<std::string> lines = OptionsWithoutEffect(options);
  if (lines.empty()) return;
  if (!dryRun) dryRun.emplace();
  for (const std::string& line : lines) dryRun->Print(line);
}

// The check of a backup file, a run of its own: the options, then the file read through.
void RunBackupCheck(TRunState& state, const TTextList& options, std::string_view currentDirectory) {
  OptionsStep(state, options, [&] { ReadCheckOptions(options, currentDirectory, state.plan); });
  TProgressSink& listener = *state.progressSink;
  Step(listener, "check", state.plan.checkFile,
       [&] { listener.StepNote("backup file: " + CheckBackupFile(state.plan.checkFile)); });
}

// The options, then the phases of the plan (or the dry run's lines of them).
void RunPhases(TRunState& state, TMainDM& MainDM, const TTextList& options,
               std::string_view currentDirectory, TSteadyTime runStart) {
  if (AsksForBackupCheck(options)) return RunBackupCheck(state, options, currentDirectory);
  OptionsStep(state, options, [&] { ReadOptions(options, currentDirectory, state.plan); });
  const TRunPlan& plan = state.plan;
  // The wait is counted from the run's start, for every attach of the run together.
  if (plan.attachWait > std::chrono::milliseconds::zero()) {
    state.plan.connection.attachDeadline = runStart + plan.attachWait;
  }
  // The dry run goes the same way, with a listener that tells nobody and its lines instead of
  // the changes.
  std::optional<TDryRun> dryRun;
  if (!RunUsesServer(plan)) {
    if (plan.dryRun) PrintOptionsWithoutEffect(options, dryRun);
    return;
  }
  DecipherSettings(state.plan.connection);
  state.requests = ResolvePhaseRequests(plan);
  RefuseOwnFileAsBackup(state.requests.backup.backupFile, plan.connection.databaseFile);
  TProgressSink nobody;
  if (plan.dryRun) {
    PrintOptionsWithoutEffect(options, dryRun);
    if (!dryRun) dryRun.emplace();
  }
  TPhaseTools tools{MainDM, dryRun ? nobody : *state.progressSink, currentDirectory,
                    dryRun ? &*dryRun : nullptr};
  for (const TPhase& phase : PhaseSequence(plan)) phase.Run(tools, state);
}

// Writes the error log's lines for `error` and tells the run's listener.
void RecordFailure(const TRunState& state, const Exception& error, const std::string& errorLog) {
  const TTextList lines =
      BuildErrorLogLines(error, state.plan.UpdateMode, state.plan.ScriptMode, state.progress);
  std::optional<std::string> notSaved;
  try {
    SaveTextList(errorLog, lines);
  } catch (const Exception& saveError) {
    notSaved = saveError.Message();
  }
  state.progressSink->RunFailed(lines);
  // Standard error is the one place left; the exit status still says the run failed.
  if (notSaved) TellUnsavedErrorLog(*notSaved, lines, state.plan.showProgress);
}

// The one failure handler: rolls back, records the failure, and makes the result -1.
void HandleFailure(TRunState& state, TMainDM& MainDM, const Exception& error,
                   const std::string& errorLog) {
  state.result = -1;
  // A rollback that fails leaves the transaction to the server, which ends it when the
  // connection goes; the failure that brought us here is the one the installer must read.
  try {
    if (MainDM.IsTransactionActive()) MainDM.RollbackTransaction();
  } catch (const Exception&) {
  }
  RecordFailure(state, error, errorLog);
}

}  // namespace

int32_t RunDriver(TRunState& state, TMainDM& MainDM, std::string_view commandLine,
                  std::string_view currentDirectory) {
  const TSteadyTime runStart = std::chrono::steady_clock::now();
  // Where the error log goes is read first, so that every later failure is logged there; a
  // command line that cannot even be split leaves only the default place.
  TTextList options;
  std::exception_ptr earlyFailure;
  try {
    options = SplitOptions(commandLine);
    ReadErrorLogOption(options, currentDirectory, state.plan);
  } catch (const Exception&) {
    earlyFailure = std::current_exception();
  }
  const std::string errorLog = ErrorLogPath(state.plan, currentDirectory);
  DeleteFileQuietly(errorLog);
  try {
    if (earlyFailure) std::rethrow_exception(earlyFailure);
    RunPhases(state, MainDM, options, currentDirectory, runStart);
  } catch (const Exception& error) {
    HandleFailure(state, MainDM, error, errorLog);
  }
  try {
    if (MainDM.IsConnected()) MainDM.CloseConnection();
  } catch (const Exception& error) {
    if (state.result != -1) HandleFailure(state, MainDM, error, errorLog);
  }
  return state.result;
}

int32_t RecordUnexpectedFailure(const TRunState& state, const std::exception& error,
                                std::string_view currentDirectory) {
  try {
    RecordFailure(state, Exception(error.what()), ErrorLogPath(state.plan, currentDirectory));
  } catch (...) {
  }
  return -1;
}

int ExitStatusOf(int32_t result) {
  if (result < 0) return 255;
  if (result > kHighestCountStatus) return kHighestCountStatus;
  return static_cast<int>(result);
}

}  // namespace zarvic
