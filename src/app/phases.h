// The phases of a run, each one function in a file of its own, declared here with what it reads
// and what it gives back. The run and the dry run (-plan) both go through them; the phase
// sequence (app/run_sequence.h) calls them in the run's one order.
#pragma once

#include <cstdint>
#include <string_view>

#include "app/progress_sink.h"
#include "config/connection_settings.h"
#include "config/phase_requests.h"
#include "db/database_facts.h"
#include "db/main_dm.h"
#include "db/run_progress.h"
#include "platform/text_list.h"
#include "services/user_maintenance.h"

namespace zarvic {

class TDryRun;

// What every phase works with besides its own inputs.
struct TPhaseTools {
  TMainDM& MainDM;
  // The run's listener (-v); the dry run's tells nobody.
  TProgressSink& listener;
  // Where the run's relative names are found: the update scripts, among others.
  std::string_view currentDirectory;
  // Null in the run. In the dry run, each phase goes the run's way up to the first call that
  // would change the server, the database or a file, and there prints its line through this
  // instead (app/dry_run.h).
  TDryRun* dryRun = nullptr;
};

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

}  // namespace zarvic
