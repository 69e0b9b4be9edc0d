// The script phase: the update scripts due (-upd) or the script file (-sql), each in a connection
// and transaction of its own, committed together with its schema-version record; and the dry
// run's lines of them.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "app/plan_output.h"
#include "app/run_sequence.h"
#include "app/run_steps.h"
#include "db/schema_version.h"
#include "db/script_runner.h"
#include "db/unfinished_tables.h"
#include "db/update_scripts.h"
#include "platform/file_names.h"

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

// Makes the run progress name the script file `entry` as a script starts: the file, and with -upd
// its update number (a name whose number does not read raises as the run would).
void NameScriptInProgress(TRunState& state, const std::string& entry) {
  if (state.plan.UpdateMode) {
    state.progress.StartUpdateScript(entry, UpdateScriptNumber(entry, state.plan.updateGroup));
  } else {
    state.progress.StartScript(entry);
  }
}

// What the run does as its first script starts, in the run and in the dry run alike: names the
// script in the progress, then refuses a database that a server stopped during a schema change
// has left unable to take a new table, or with a record format its table does not account for
// (RefuseSchemaChangeDebris), before anything is changed.
void CheckBeforeFirstScript(TRunState& state, TMainDM& MainDM, const std::string& entry) {
  NameScriptInProgress(state, entry);
  RefuseSchemaChangeDebris(MainDM, state.plan.UpdateMode);
}

// "update script 2 of 5" for the run list's second entry of five with -upd, "script" with -sql;
// the detail names the entry: "(updatedb_K7.sql)", or the script's path.
std::string ScriptStepName(const TRunPlan& plan, std::size_t index, std::size_t count) {
  if (!plan.UpdateMode) return "script";
  return "update script " + std::to_string(index + 1) + " of " + std::to_string(count);
}

std::string ScriptStepDetail(const TRunPlan& plan, const std::string& entry) {
  return plan.UpdateMode ? "(" + entry + ")" : entry;
}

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

// The update scripts due, as the script phase selects them, with the run progress as the run
// would leave it at each, so that a name whose number does not read fails as the run would. A
// database that the run would refuse before its first script fails the plan there, when the run
// does not rebuild it first (`checkTables`).
void PrintUpdateScripts(TPhaseContext& context, bool checkTables) {
  TRunState& state = context.state;
  TRunProgress& progress = state.progress;
  state.runList = SelectUpdateScripts(state.plan.updateGroup, state.facts.schemaVersion, progress);
  if (state.runList.empty()) {
    PrintLine("update: none above schema version " + std::to_string(state.facts.schemaVersion));
  }
  for (size_t i = 0; i < state.runList.size(); ++i) {
    const std::string& entry = state.runList[i];
    if (i == 0 && checkTables) {
      CheckBeforeFirstScript(state, context.MainDM, entry);
    } else {
      NameScriptInProgress(state, entry);
    }
    PrintLine("update " + std::to_string(progress.UpdateNumber()) + ": " +
              ExpandFileName(entry, context.currentDirectory));
  }
}

class TScriptPhase final : public TPhase {
 public:
  std::string_view Name() const override { return "scripts"; }
  void Run(TPhaseContext& context) const override { RunScriptPhase(context.state, context.MainDM); }
  void Plan(TPhaseContext& context) const override {
    TRunState& state = context.state;
    const TRunPlan& plan = state.plan;
    // A restore from a named backup file replaces the database; any restore rebuilds it, which
    // clears what a stopped server left behind in it.
    const bool databaseReplaced = state.requests.restore.fromNamedFile;
    const bool databaseRebuilt = plan.restoreSource != TRestoreSource::kNone;
    state.progress.StartScriptPhase();
    if (plan.ScriptMode) {
      // The run refuses such a database as its script starts; the plan's later lines are not
      // the script's.
      if (!databaseRebuilt) {
        const TRunProgress before = state.progress;
        CheckBeforeFirstScript(state, context.MainDM, plan.scriptFile);
        state.progress = before;
      }
      PrintLine("script: " + plan.scriptFile);
    }
    if (plan.UpdateMode) {
      if (databaseReplaced) {
        PrintLine("update: the scripts above the restored database's schema version");
      } else {
        PrintUpdateScripts(context, !databaseRebuilt);
      }
    }
  }
};

}  // namespace

std::unique_ptr<TPhase> ScriptPhase() { return std::make_unique<TScriptPhase>(); }

}  // namespace zarvic
