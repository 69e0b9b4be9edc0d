// The phases of a run in their one order, and which of them a run's options ask for. The run and
// the dry run (-plan) both go through this sequence (app/run_phase.h). Each phase is one function
// in a file of its own, declared here with what it reads and what it gives back; the sequence
// (app/run_sequence.cpp) hands it its inputs from the run's record and keeps its result there.
// A new phase is its file, its declaration here, and its entry in PhaseSequence.
#pragma once

#include <cstdint>
#include <vector>

#include "app/run_phase.h"
#include "config/run_options.h"

namespace zarvic {

// app/login_phase.cpp: lists the server's users and makes the request's change; gives the list.
TUserLists MaintainLogins(TPhaseTools& tools, const TConnectionSettings& settings,
                          const TLoginRequest& request);

// app/report_phases.cpp: the report's server lines (with `serverOnly`, when no database file is
// given, the whole report, saved), then its database lines from the facts, saved.
TTextList ReportServer(TPhaseTools& tools, const TConnectionSettings& settings,
                       const TReportRequest& request, const TUserLists& users, bool serverOnly);
void ReportDatabase(TPhaseTools& tools, const TReportRequest& request, const TDatabaseFacts& facts,
                    TTextList report);

// app/backup_phase.cpp
void BackUpDatabase(TPhaseTools& tools, const TConnectionSettings& settings,
                    const TBackupRequest& request);

// app/restore_phase.cpp: restores beside and swaps in, or restores in place.
void RestoreDatabase(TPhaseTools& tools, const TConnectionSettings& settings,
                     const TRestoreRequest& request);

// app/session_phases.cpp: opens the database session the later phases work in, reading the
// database facts when the update or the report needs them; and closes it (nothing when none is
// open; a failing close fails the run).
struct TFactsRequest {
  bool update = false;
  bool info = false;
};
TDatabaseFacts Connect(TPhaseTools& tools, const TConnectionSettings& settings,
                       const TFactsRequest& factsWanted, bool databaseReplaced);
void Disconnect(TPhaseTools& tools);

// app/script_phase.cpp: the update scripts due above the facts' schema version, or the script
// file, each in a connection and transaction of its own; `progress` follows them for the error
// log. Gives the number of script files run (none in the dry run).
int32_t RunScripts(TPhaseTools& tools, const TConnectionSettings& settings,
                   const TScriptRequest& request, const TDatabaseFacts& facts,
                   TRunProgress& progress);

// The phases the options ask for, in the run's order: logins, report (server part; saved with it
// alone when no database file is given, and then nothing follows), backup, restore, connection
// (with the database facts when the update or the report needs them), report (database part,
// then saved), update or script, and the end of the connection. A phase that raises ends the run
// there.
std::vector<TPhase> PhaseSequence(const TRunPlan& plan);

// Whether the options ask for any phase, that is any work with the server.
bool RunUsesServer(const TRunPlan& plan);

}  // namespace zarvic
