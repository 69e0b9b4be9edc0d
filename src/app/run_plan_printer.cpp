#include "app/run_plan_printer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include "db/fib_errors.h"
#include "db/service_attachment.h"
#include "db/unfinished_tables.h"
#include "db/update_scripts.h"
#include "platform/exception.h"
#include "platform/file_names.h"
#include "services/backup_file_check.h"
#include "services/backup_restore.h"
#include "services/user_maintenance.h"

namespace zarvic {

namespace {

[[noreturn]] void RaiseOutputError(int error) {
  throw Exception(std::string("Zarvic: The plan could not be written to standard output. ") +
                  std::strerror(error));
}

// Standard output must be open before the plan attaches anything: a closed one would be the
// number the next connection's socket takes, and the lines would go to the server.
void RequireStandardOutput() {
  if (::fcntl(STDOUT_FILENO, F_GETFL) < 0) RaiseOutputError(errno);
}

// Writes the line and a line feed at once, unbuffered, so that the lines of the steps before a
// failure are out whatever ends the process.
void PrintLine(std::string line) {
  line += '\n';
  size_t written = 0;
  while (written < line.size()) {
    const ssize_t count = ::write(STDOUT_FILENO, line.data() + written, line.size() - written);
    if (count < 0) {
      if (errno == EINTR) continue;
      RaiseOutputError(errno);
    }
    written += static_cast<size_t>(count);
  }
}

void PrintLoginChange(TLoginChange change, const std::string& user) {
  switch (change) {
    case TLoginChange::kNone:
      break;
    case TLoginChange::kCreate:
      PrintLine("login: create user " + user);
      break;
    case TLoginChange::kChange:
      PrintLine("login: change user " + user);
      break;
    case TLoginChange::kRemove:
      PrintLine("login: remove user " + user);
      break;
    case TLoginChange::kNotListed:
      PrintLine("login: nothing to remove for user " + user);
      break;
  }
}

// The update scripts due, as the script phase selects them, with the run progress as the run
// would leave it at each, so that a name whose number does not read fails as the run would.
// A database that the run would refuse before its first script fails the plan there, when the run
// does not rebuild it first (`checkTables`).
void PrintUpdateScripts(TRunState& state, TMainDM& MainDM, bool checkTables,
                        std::string_view currentDirectory) {
  const TRunPlan& plan = state.plan;
  TRunProgress& progress = state.progress;
  state.runList = SelectUpdateScripts(plan.updateGroup, state.facts.schemaVersion, progress);
  if (state.runList.empty()) {
    PrintLine("update: none above schema version " + std::to_string(state.facts.schemaVersion));
  }
  for (size_t i = 0; i < state.runList.size(); ++i) {
    const std::string& entry = state.runList[i];
    progress.scriptFile = entry;
    progress.updateNumber = UpdateScriptNumber(entry, plan.updateGroup);
    if (i == 0 && checkTables) RefuseUnfinishedTables(MainDM, true);
    PrintLine("update " + std::to_string(progress.updateNumber) + ": " +
              ExpandFileName(entry, currentDirectory));
  }
}

}  // namespace

void PrintRunPlan(TRunState& state, TMainDM& MainDM, std::string_view currentDirectory) {
  // A reader that has gone (a closed pipe) fails the write and so the run, instead of ending the
  // process by a signal, whose exit status an installer would read as a count of scripts.
  std::signal(SIGPIPE, SIG_IGN);
  RequireStandardOutput();
  const TRunPlan& plan = state.plan;
  const TConnectionSettings& settings = plan.connection;

  if (plan.UserMode) {
    ListServerUsers(plan, state.users);
    PrintLoginChange(PlannedLoginChange(plan, state.users.names), plan.maintainedUser);
  } else if (plan.InfoMode || !plan.backupFile.empty() ||
             plan.restoreSource != TRestoreSource::kNone) {
    // The run would begin at the service manager: a server or login it cannot use fails here.
    AttachServiceManager(settings).Detach();
  }
  if (plan.InfoMode) PrintLine("report: " + plan.reportFile);
  if (!plan.backupFile.empty()) PrintLine("backup: " + BackupFileOf(plan));
  if (plan.restoreSource != TRestoreSource::kNone) {
    const std::string restoreFile = RestoreFileOf(plan);
    // A named backup file is there now, and the restore would look at it first; this run's own
    // backup is not made yet.
    if (plan.restoreSource == TRestoreSource::kRestoreFile &&
        IsServerOnThisMachine(settings.server)) {
      TServiceAttachment service = AttachServiceManager(settings);
      LookAtRestoreFile(service, settings, restoreFile);
      service.Detach();
    }
    PrintLine("restore: " + restoreFile + " into " + settings.databaseFile);
  }
  if (!plan.UpdateMode && !plan.ScriptMode && !plan.InfoMode) return;
  if (settings.databaseFile.empty()) return;  // a report of the server alone

  // A restore from a named backup file replaces the database: what is there now says nothing
  // about the run's later steps. A restore from this run's backup gives back what is there.
  const bool databaseReplaced = plan.restoreSource == TRestoreSource::kRestoreFile;
  // Any restore rebuilds the database, which clears what a stopped server left behind in it.
  const bool databaseRebuilt = plan.restoreSource != TRestoreSource::kNone;
  if (!databaseReplaced) {
    MainDM.OpenSession(settings);
    if (plan.UpdateMode || plan.InfoMode) {
      ReadDatabaseFacts(MainDM, plan.UpdateMode, plan.InfoMode, settings.userName, state.facts);
    }
  }
  state.progress.statementLine.clear();
  state.progress.lineIndex = -1;
  if (plan.ScriptMode) {
    // The run refuses such a database as its script starts, when the script file is its progress.
    if (!databaseRebuilt) {
      const std::vector<int32_t> unfinished = FindUnfinishedTables(MainDM);
      if (!unfinished.empty()) {
        state.progress.scriptFile = plan.scriptFile;
        throw EFIBClientError(UnfinishedTablesMessage(unfinished, false));
      }
    }
    PrintLine("script: " + plan.scriptFile);
  }
  if (plan.UpdateMode) {
    if (databaseReplaced) {
      PrintLine("update: the scripts above the restored database's schema version");
    } else {
      PrintUpdateScripts(state, MainDM, !databaseRebuilt, currentDirectory);
    }
  }
  MainDM.CloseConnection();
}

}  // namespace zarvic
