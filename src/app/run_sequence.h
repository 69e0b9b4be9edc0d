// The phases of a run in their one order, and which of them a run plan asks for. The run and the
// dry run (-plan) both go through this sequence: the run calls each phase's Run, the dry run its
// Plan (app/run_phase.h). A new phase is a file of its own (app/*_phase.cpp) with its maker
// declared here and one line in PhaseSequence.
#pragma once

#include <memory>
#include <vector>

#include "app/run_phase.h"
#include "config/run_options.h"

namespace zarvic {

// The phases, each made in its own file.
std::unique_ptr<TPhase> LoginPhase();                      // app/login_phase.cpp
std::unique_ptr<TPhase> ServerReportPhase(bool complete);  // app/report_phases.cpp
std::unique_ptr<TPhase> BackupPhase();                     // app/backup_phase.cpp
std::unique_ptr<TPhase> RestorePhase();                    // app/restore_phase.cpp
std::unique_ptr<TPhase> ConnectPhase(bool readFacts);      // app/session_phases.cpp
std::unique_ptr<TPhase> DatabaseReportPhase();             // app/report_phases.cpp
std::unique_ptr<TPhase> ScriptPhase();                     // app/script_phase.cpp
std::unique_ptr<TPhase> DisconnectPhase();                 // app/session_phases.cpp

// The phases the plan asks for, in the run's order: logins, report (server part; saved with it
// alone when no database file is given, and then nothing follows), backup, restore, connection
// (with the database facts when the update or the report needs them), report (database part,
// then saved), update or script, and the end of the connection. A phase that raises ends the run
// there.
std::vector<std::unique_ptr<TPhase>> PhaseSequence(const TRunPlan& plan);

// Whether the plan asks for any phase, that is any work with the server.
bool RunUsesServer(const TRunPlan& plan);

}  // namespace zarvic
