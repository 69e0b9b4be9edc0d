#include "app/run_plan_printer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <optional>
#include <string>

#include "app/run_sequence.h"
#include "db/service_attachment.h"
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

// The dry run's runner: each phase reads what the run would read first and prints its line.
// The server is reached the way the run would first reach it: the user list when logins are
// maintained, else an attach to the service manager and a detach at the first phase that uses it.
class TPlanPrinter final : public TPhaseRunner {
 public:
  TPlanPrinter(TRunState& state, TMainDM& MainDM, std::string_view currentDirectory)
      : state_(state), MainDM_(MainDM), currentDirectory_(currentDirectory) {}

  void Logins() override {
    ListServerUsers(settings_, requests_.logins, state_.users);
    serverReached_ = true;
    PrintLoginChange(PlannedLoginChange(requests_.logins, state_.users.names),
                     requests_.logins.user);
  }
  void ServerReport(bool /*complete*/) override {
    ReachServer();
    PrintLine("report: " + requests_.report.reportFile);
  }
  void Backup() override {
    ReachServer();
    PrintLine("backup: " + BackupFileOf(requests_.backup, settings_));
  }
  void Restore() override {
    // The attachment that reaches the server, when this phase is the first to, also serves the
    // look at a named backup file (the restore would look at it first; this run's own backup is
    // not made yet).
    std::optional<TServiceAttachment> service;
    if (!serverReached_) {
      service.emplace(AttachServiceManager(settings_));
      serverReached_ = true;
    }
    const std::string& restoreFile = RestoreFileOf(requests_.restore, settings_);
    if (requests_.restore.fromNamedFile && IsServerOnThisMachine(settings_.server)) {
      if (!service) service.emplace(AttachServiceManager(settings_));
      LookAtRestoreFile(*service, settings_, restoreFile);
    }
    if (service) service->Detach();
    PrintLine("restore: " + restoreFile + " into " + settings_.databaseFile);
  }
  void Connect(bool readFacts) override {
    // A restore from a named backup file replaces the database: what is there now says nothing
    // about the run's later steps.
    if (DatabaseReplaced()) return;
    MainDM_.OpenSession(settings_);
    if (readFacts) {
      ReadDatabaseFacts(MainDM_, plan_.UpdateMode, plan_.InfoMode, settings_.userName,
                        state_.facts);
    }
  }
  void DatabaseReport() override {}  // its line came with the server part
  void Scripts() override {
    state_.progress.StartScriptPhase();
    if (plan_.ScriptMode) {
      // The run refuses such a database as its script starts; the plan's later lines are not
      // the script's.
      if (!DatabaseRebuilt()) {
        const TRunProgress before = state_.progress;
        CheckBeforeFirstScript(state_, MainDM_, plan_.scriptFile);
        state_.progress = before;
      }
      PrintLine("script: " + plan_.scriptFile);
    }
    if (plan_.UpdateMode) {
      if (DatabaseReplaced()) {
        PrintLine("update: the scripts above the restored database's schema version");
      } else {
        PrintUpdateScripts();
      }
    }
  }
  void Disconnect() override { MainDM_.CloseConnection(); }

 private:
  // The run would begin at the service manager: a server or login it cannot use fails here.
  void ReachServer() {
    if (serverReached_) return;
    AttachServiceManager(settings_).Detach();
    serverReached_ = true;
  }
  bool DatabaseReplaced() const { return requests_.restore.fromNamedFile; }
  // Any restore rebuilds the database, which clears what a stopped server left behind in it.
  bool DatabaseRebuilt() const { return plan_.restoreSource != TRestoreSource::kNone; }

  // The update scripts due, as the script phase selects them, with the run progress as the run
  // would leave it at each, so that a name whose number does not read fails as the run would.
  // A database that the run would refuse before its first script fails the plan there, when the
  // run does not rebuild it first.
  void PrintUpdateScripts() {
    TRunProgress& progress = state_.progress;
    state_.runList = SelectUpdateScripts(plan_.updateGroup, state_.facts.schemaVersion, progress);
    if (state_.runList.empty()) {
      PrintLine("update: none above schema version " + std::to_string(state_.facts.schemaVersion));
    }
    for (size_t i = 0; i < state_.runList.size(); ++i) {
      const std::string& entry = state_.runList[i];
      if (i == 0 && !DatabaseRebuilt()) {
        CheckBeforeFirstScript(state_, MainDM_, entry);
      } else {
        NameScriptInProgress(state_, entry);
      }
      PrintLine("update " + std::to_string(progress.UpdateNumber()) + ": " +
                ExpandFileName(entry, currentDirectory_));
    }
  }

  TRunState& state_;
  TMainDM& MainDM_;
  std::string_view currentDirectory_;
  const TRunPlan& plan_ = state_.plan;
  const TPhaseRequests& requests_ = state_.requests;
  const TConnectionSettings& settings_ = plan_.connection;
  bool serverReached_ = false;
};

}  // namespace

void PrintRunPlan(TRunState& state, TMainDM& MainDM, std::string_view currentDirectory) {
  // A reader that has gone (a closed pipe) fails the write and so the run, instead of ending the
  // process by a signal, whose exit status an installer would read as a count of scripts.
  std::signal(SIGPIPE, SIG_IGN);
  RequireStandardOutput();
  TPlanPrinter printer(state, MainDM, currentDirectory);
  RunPhaseSequence(state.plan, printer);
}

}  // namespace zarvic
