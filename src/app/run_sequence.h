// The phases of a run in their one order, and which of them a run plan asks for. The run and the
// dry run (-plan) both follow this sequence: each hands it a runner that does the phases its own
// way (the run does the work and tells its listener of each step; the dry run prints the lines
// of what the run would do). A new phase is one more member of TPhaseRunner, one more line here,
// and its two implementations.
#pragma once

#include <string>

#include "app/run_state.h"
#include "config/run_options.h"
#include "db/main_dm.h"

namespace zarvic {

// What a run does in each phase. A failure in a phase raises, and the sequence stops there.
class TPhaseRunner {
 public:
  virtual ~TPhaseRunner() = default;

  // Lists the server's logins, then creates, changes or removes the one the plan names.
  virtual void Logins() = 0;
  // Starts the report with the server lines; with `complete` (no database file) the report is
  // saved with them alone.
  virtual void ServerReport(bool complete) = 0;
  virtual void Backup() = 0;
  virtual void Restore() = 0;
  // Connects to the database, and reads its facts when `readFacts`.
  virtual void Connect(bool readFacts) = 0;
  // Adds the database lines to the report and saves it.
  virtual void DatabaseReport() = 0;
  // Runs the update scripts due, or the script file.
  virtual void Scripts() = 0;
  // Ends the connection left open by the phases before (after a report, the one the facts were
  // read in); nothing when none is open.
  virtual void Disconnect() = 0;
};

// Runs the phases the plan asks for, in the run's order: logins, report (server part), backup,
// restore, connection (with the database facts when the update or the report needs them),
// report (database part, then saved), update or script, and the end of the connection.
void RunPhaseSequence(const TRunPlan& plan, TPhaseRunner& runner);

// Whether the plan asks for any phase, that is any work with the server: whether the sequence
// hands a runner any phase at all.
bool RunUsesServer(const TRunPlan& plan);

// Makes the run progress name the script file `entry` as a script starts: the file, and with -upd
// its update number (a name whose number does not read raises as the run would).
void NameScriptInProgress(TRunState& state, const std::string& entry);

// What the run does as its first script starts, in the run and in the dry run alike: names the
// script in the progress (NameScriptInProgress), then refuses a database that a server stopped
// during a schema change has left unable to take a new table (RefuseUnfinishedTables) before
// anything is changed.
void CheckBeforeFirstScript(TRunState& state, TMainDM& MainDM, const std::string& entry);

}  // namespace zarvic
