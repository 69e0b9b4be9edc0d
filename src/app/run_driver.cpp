#include "app/run_driver.h"

#include <chrono>
#include <exception>
#include <optional>

#include "app/error_log.h"
#include "app/run_plan_printer.h"
#include "app/run_sequence.h"
#include "app/run_steps.h"
#include "db/attach_wait.h"
#include "db/schema_version.h"
#include "db/script_runner.h"
#include "db/update_scripts.h"
#include "platform/file_names.h"
#include "services/backup_restore.h"
#include "services/info_report.h"
#include "services/user_maintenance.h"

namespace zarvic {

namespace {

// A second connection that does nothing while the update files run, so that the server keeps the
// database open from one file to the next. The server closes a database when its last connection
// goes and opens it anew for the next one, reading its header and metadata again: for a short
// update file that costs more than the file itself. Each file still runs in a connection and
// transaction of its own; this one never starts a transaction or touches a table. Where the
// server refuses it (a database that allows one connection only, a connection limit), the run
// goes on without it, and its detach at the end never fails the run.
class TKeepOpenConnection {
 public:
  explicit TKeepOpenConnection(const TConnectionSettings& settings) {
    SetUpConnection(database_, settings);
    try {
      database_.Open();
    } catch (const Exception&) {
    }
  }
  TKeepOpenConnection(const TKeepOpenConnection&) = delete;
  TKeepOpenConnection& operator=(const TKeepOpenConnection&) = delete;
  ~TKeepOpenConnection() {
    try {
      database_.Detach();
    } catch (const Exception&) {
    }
  }

 private:
  TFIBDatabase database_;
};

// Each entry of the run list in a connection and transaction of its own (the first one in the
// connection the facts were read in), committed together with its schema-version record.
void RunScriptPhase(TRunState& state, TMainDM& MainDM) {
  const TRunPlan& plan = state.plan;
  TRunProgress& progress = state.progress;
  progress.StartScriptPhase();

  if (plan.UpdateMode) {
    state.runList = SelectUpdateScripts(plan.updateGroup, state.facts.schemaVersion, progress);
  } else {
    state.runList = {plan.scriptFile};
  }
  state.result = static_cast<int32_t>(state.runList.size());
  std::optional<TKeepOpenConnection> keepOpen;
  if (state.runList.size() > 1) keepOpen.emplace(plan.connection);

  int32_t recordedVersion = state.facts.schemaVersion;
  // The version OPT holds when the next file starts, as far as this run knows it: unknown after
  // a file whose own statements may have changed it without a version record following.
  std::optional<int32_t> expectedVersion = recordedVersion;
  for (size_t i = 0; i < state.runList.size(); ++i) {
    const std::string& entry = state.runList[i];
    state.progressSink->StepStarted(ScriptStepName(plan, i, state.runList.size()),
                                    ScriptStepDetail(plan, entry), TProgressClock::now());
    if (i > 0) MainDM.OpenSession(plan.connection);
    if (i == 0) {
      CheckBeforeFirstScript(state, MainDM, entry);
    } else {
      NameScriptInProgress(state, entry);
    }
    if (plan.UpdateMode) ClaimSchemaVersion(MainDM, expectedVersion, progress);
    RunScriptFile(MainDM, entry, progress);
    if (plan.UpdateMode) {
      if (progress.UpdateNumber() > recordedVersion) {
        recordedVersion = progress.UpdateNumber();
        RecordSchemaVersion(MainDM, recordedVersion);
        expectedVersion = recordedVersion;
      } else {
        expectedVersion.reset();
      }
    }
    MainDM.CommitTransaction();
    MainDM.CloseConnection();
    state.progressSink->StepDone();
  }
}

// The run's own runner: each phase does its work as one step of the run's listener.
class TServerPhaseRunner final : public TPhaseRunner {
 public:
  TServerPhaseRunner(TRunState& state, TMainDM& MainDM) : state_(state), MainDM_(MainDM) {}

  void Logins() override {
    Step(state_, "logins", LoginStepDetail(requests_.logins),
         [&] { RunUserMaintenance(settings_, requests_.logins, state_.users); });
  }
  void ServerReport(bool complete) override {
    Step(state_, "report", ServerReportStepDetail(requests_.report, complete), [&] {
      AddServerInformation(settings_, requests_.report, state_.users, complete, state_.report);
    });
  }
  void Backup() override {
    Step(state_, "backup", BackupStepDetail(requests_.backup),
         [&] { RunBackup(settings_, requests_.backup); });
  }
  void Restore() override {
    Step(state_, "restore", RestoreStepDetail(requests_.restore),
         [&] { RunRestore(settings_, requests_.restore); });
  }
  void Connect(bool readFacts) override {
    Step(state_, "connect", readFacts ? "and read the database facts" : "", [&] {
      MainDM_.OpenSession(settings_);
      if (readFacts) {
        ReadDatabaseFacts(MainDM_, plan_.UpdateMode, plan_.InfoMode, settings_.userName,
                          state_.facts);
      }
    });
  }
  void DatabaseReport() override {
    Step(state_, "report", DatabaseReportStepDetail(requests_.report),
         [&] { AddDatabaseLinesAndSave(requests_.report, state_.facts, state_.report); });
  }
  void Scripts() override { RunScriptPhase(state_, MainDM_); }
  void Disconnect() override { MainDM_.CloseConnection(); }

 private:
  TRunState& state_;
  TMainDM& MainDM_;
  const TRunPlan& plan_ = state_.plan;
  const TPhaseRequests& requests_ = state_.requests;
  const TConnectionSettings& settings_ = plan_.connection;
};

// The options, then the phases of the plan (or the dry run's lines of them).
void RunPhases(TRunState& state, TMainDM& MainDM, const TTextList& options,
               std::string_view currentDirectory, TSteadyTime runStart) {
  OptionsStep(state, [&] { ReadOptions(options, currentDirectory, state.plan); });
  const TRunPlan& plan = state.plan;
  // The wait is counted from the run's start, for every attach of the run together.
  if (plan.attachWait > std::chrono::milliseconds::zero()) {
    state.plan.connection.attachDeadline = runStart + plan.attachWait;
  }
  if (!RunUsesServer(plan)) return;
  DecipherSettings(state.plan.connection);
  state.requests = ResolvePhaseRequests(plan);
  if (plan.planOnly) {
    PrintRunPlan(state, MainDM, currentDirectory);
    return;
  }
  TServerPhaseRunner runner(state, MainDM);
  RunPhaseSequence(plan, runner);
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
  const TTextList lines =
      BuildErrorLogLines(error, state.plan.UpdateMode, state.plan.ScriptMode, state.progress);
  try {
    SaveTextList(errorLog, lines);
  } catch (const Exception&) {
    // Nowhere left to report to; the exit status still says the run failed.
  }
  state.progressSink->RunFailed(lines);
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

int ExitStatusOf(int32_t result) {
  if (result < 0) return 255;
  if (result > 254) return 254;
  return static_cast<int>(result);
}

}  // namespace zarvic
