// The script phase: the update scripts due (-upd) or the script file (-sql), each in a connection
// and transaction of its own, committed together with its schema-version record.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "app/dry_run.h"
#include "app/phases.h"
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
void NameScriptInProgress(const TScriptRequest& request, const std::string& entry,
                          TRunProgress& progress) {
  if (request.update) {
    progress.StartUpdateScript(entry, UpdateScriptNumber(entry, request.updateGroup));
  } else {
    progress.StartScript(entry);
  }
}

// "update script 2 of 5" for the run list's second entry of five with -upd, "script" with -sql;
// the detail names the entry: "(updatedb_K7.sql)", or the script's path.
std::string ScriptStepName(const TScriptRequest& request, std::size_t index, std::size_t count) {
  if (!request.update) return "script";
  return "update script " + std::to_string(index + 1) + " of " + std::to_string(count);
}

std::string ScriptStepDetail(const TScriptRequest& request, const std::string& entry) {
  return request.update ? "(" + entry + ")" : entry;
}

// The schema version as the run goes from file to file.
class TSchemaVersions {
 public:
  explicit TSchemaVersions(int32_t recorded) : recorded_(recorded), expected_(recorded) {}

  // Before a file: OPT must still hold the version this run expects (ClaimSchemaVersion).
  void Claim(TMainDM& MainDM, TRunProgress& progress) const {
    ClaimSchemaVersion(MainDM, expected_, progress);
  }
  // After a file: a number above the recorded version is recorded in the file's transaction.
  void RecordAfter(TMainDM& MainDM, const TRunProgress& progress) {
    if (progress.UpdateNumber() > recorded_) {
      recorded_ = progress.UpdateNumber();
      RecordSchemaVersion(MainDM, recorded_);
      expected_ = recorded_;
    } else {
      // The file's own statements may have changed the version without a record following.
      expected_.reset();
    }
  }

 private:
  int32_t recorded_;
  // The version OPT holds when the next file starts, as far as this run knows it.
  std::optional<int32_t> expected_;
};

// The dry run's line for a script where the run would run it.
std::string DryRunScriptLine(const TScriptRequest& request, const std::string& entry,
                             const TRunProgress& progress, std::string_view currentDirectory) {
  if (!request.update) return "script: " + entry;
  return "update " + std::to_string(progress.UpdateNumber()) + ": " +
         ExpandFileName(entry, currentDirectory);
}

}  // namespace

int32_t RunScripts(TPhaseTools& tools, const TConnectionSettings& settings,
                   const TScriptRequest& request, const TDatabaseFacts& facts,
                   TRunProgress& progress) {
  TMainDM& MainDM = tools.MainDM;
  TDryRun* const dryRun = tools.dryRun;
  progress.StartScriptPhase();
  if (dryRun && request.update && request.databaseReplaced) {
    // The database the restore puts in place is not there to read yet: one line stands for them.
    dryRun->Print("update: the scripts above the restored database's schema version");
    return 0;
  }

  const TTextList runList =
      request.update ? SelectUpdateScripts(std::string(tools.currentDirectory), request.updateGroup,
                                           facts.schemaVersion, progress)
                     : TTextList{request.scriptFile};
  if (dryRun && runList.empty()) {
    dryRun->Print("update: none above schema version " + std::to_string(facts.schemaVersion));
  }
  std::optional<TKeepOpenConnection> keepOpen;
  if (!dryRun && runList.size() > 1) keepOpen.emplace(settings);

  TSchemaVersions versions(facts.schemaVersion);
  for (size_t i = 0; i < runList.size(); ++i) {
    const std::string& entry = runList[i];
    Step(tools.listener, ScriptStepName(request, i, runList.size()),
         ScriptStepDetail(request, entry), [&] {
           // The first file runs in the connection the facts were read in.
           if (i > 0 && !dryRun) MainDM.OpenSession(settings);
           NameScriptInProgress(request, entry, progress);
           // Before anything is changed, a database that a server stopped during a schema change
           // has left unable to take a new table, or with a record format its table does not
           // account for, is refused. In the dry run a restore still to come would rebuild it.
           if (i == 0 && !(dryRun && request.databaseRebuilt)) {
             RefuseSchemaChangeDebris(MainDM, request.update);
           }
           if (dryRun) {
             return dryRun->Print(
                 DryRunScriptLine(request, entry, progress, tools.currentDirectory));
           }
           if (request.update) versions.Claim(MainDM, progress);
           try {
             RunScriptFile(MainDM, tools.currentDirectory, entry, progress);
           } catch (const EFIBInterBaseError& error) {
             if (request.update) ExplainConflictWithOwnTransaction(MainDM, error);
             throw;
           }
           if (request.update) versions.RecordAfter(MainDM, progress);
           MainDM.CommitTransaction();
           MainDM.CloseConnection();
         });
  }
  return dryRun ? 0 : static_cast<int32_t>(runList.size());
}

}  // namespace zarvic
