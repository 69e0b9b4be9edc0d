// The dry run (the plan option): what a run would do, one line per step on standard output, in
// the order the run would do it, each line ended by a line feed, names as they are:
//   login: create user NAME        mod, the server does not list the user
//   login: change user NAME        mod, the server lists the user (letter case ignored)
//   login: remove user NAME        del, the server lists the user
//   login: nothing to remove for user NAME
//                                  del, the server does not list the user
//   report: PATH                   inf, the full path
//   backup: FILE                   bkp, as the server will see it
//   restore: FILE into DATABASE    res, both as the server will see them
//   script: PATH                   sql, the full path
//   update N: PATH                 upd, each script due, in the order it would run
//   update: none above schema version N
//                                  upd, no script due
//   update: the scripts above the restored database's schema version
//                                  upd after a restore from a named backup file
// A run without a step prints nothing.
#pragma once

#include <string_view>

#include "app/run_phase.h"

namespace zarvic {

// Reads what the plan needs and prints it, phase by phase as the run would go (each phase's
// Plan); changes nothing. The server is read the way the run would first reach it: the user list
// when logins are maintained, else an attach to the service manager and a detach when the run
// has a report, backup or restore; then the database facts (and the update scripts due, selected
// as the run selects them) in a transaction that is rolled back. A database that a restore from a
// named backup file would replace is not read. A failure raises as the run's own would, at the
// step where the run would meet it, after the lines of the steps before; a line that cannot be
// written raises Exception.
void PrintRunPlan(TPhaseContext& context);

}  // namespace zarvic
