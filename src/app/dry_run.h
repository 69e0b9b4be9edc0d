// The dry run (the plan option): what a run would do, one line per step on standard output, in
// the order the run would do it, each line ended by a line feed, names as they are:
//   login: create user NAME        mod, the server does not list the user
//   login: change user NAME        mod, the server lists the user (letter case ignored)
//   login: remove user NAME        del, the server lists the user
//   login: nothing to remove for user NAME
//                                  del, the server does not list the user
//   report: PATH                   inf, the full path
//   backup: FILE                   bkp, as the server will see it
//   safety: FILE, a backup of the database before the restore in place
//                                  res from a named file, restored in place
//   restore: FILE into DATABASE    res, both as the server will see them
//   swap: ...                      res: into the database, or none and why
//   script: PATH                   sql, the full path
//   update N: PATH                 upd, each script due, in the order it would run
//   update: none above schema version N
//                                  upd, no script due
//   update: the scripts above the restored database's schema version
//                                  upd after a restore from a named backup file
// Before them, the options that have no effect, one line each (OptionsWithoutEffect). A run
// without a step prints only those.
//
// The dry run goes through the run's own phases (app/run_phase.h); each phase goes the run's way
// and, where the run would change the server, the database or a file, prints its line here
// instead. The server is read the way the run would first reach it: the user list when logins are
// maintained, else an attach to the service manager and a detach; then the database facts (and
// the update scripts due, selected as the run selects them) in a transaction that is rolled back.
// A database that a restore from a named backup file would replace is not read. A failure raises
// as the run's own would, at the step where the run would meet it, after the lines of the steps
// before.
#pragma once

#include <string>

#include "config/connection_settings.h"

namespace zarvic {

class TDryRun {
 public:
  // Standard output must be open before the dry run attaches anything: a closed one would be the
  // number the next connection's socket takes, and the lines would go to the server. Raises
  // Exception "Zarvic: The plan could not be written to standard output. REASON" when it is not.
  // A reader that has gone (a closed pipe) fails a later line and so the run, instead of ending
  // the process by a signal, whose exit status an installer would read as a count of scripts.
  TDryRun();

  // Writes the line and a line feed at once, unbuffered, so that the lines of the steps before a
  // failure are out whatever ends the process; a line that cannot be written raises as above.
  void Print(std::string line) const;

  // Attaches to the service manager and detaches, unless a phase before has reached the server:
  // where the run would begin at the service manager, a server or login it cannot use fails here.
  void ReachServer(const TConnectionSettings& settings);
  // A phase has reached the server on its own way.
  void ServerReached() { serverReached_ = true; }
  bool HasReachedServer() const { return serverReached_; }

 private:
  bool serverReached_ = false;
};

}  // namespace zarvic
