// The options step of a run: the command-line text split into options, checked in a fixed
// order, and read together with the settings file into the run plan, the one record the later
// steps take. Nothing after this step looks at the options again.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "config/connection_settings.h"
#include "config/phase_requests.h"
#include "platform/text_list.h"

namespace zarvic {

// Where a restore takes its backup from.
enum class TRestoreSource {
  kNone,            // no res option: no restore
  kThisRunsBackup,  // res without a value, bkp with one: the backup this run makes
  kRestoreFile,     // res with a value, bkp without one
  kRefused,         // res and bkp both with a value, or neither: the restore step raises
                    // ECmdLineError, once the steps before it (the backup among them) have run
};

// The option values of a run and what follows from them.
struct TRunPlan {
  std::string settingsFile;  // ini, full path once read
  std::string reportFile;    // inf, full path with InfoMode
  std::string updateGroup;   // upd, unchanged
  std::string scriptFile;    // sql, full path with ScriptMode
  std::string backupFile;    // bkp, as the server sees it, not yet completed; none when empty
  std::string restoreFile;   // res, as the server sees it, not yet completed
  TRestoreSource restoreSource = TRestoreSource::kNone;
  TLoginAction loginAction = TLoginAction::kNone;
  std::string maintainedUser;          // mod or del
  std::string maintainedUserPassword;  // pwd, or the first line of pwdfile
  bool reportUserList = false;         // dis: the report lists the server's users
  bool dryRun = false;  // plan: print what the run would do, change nothing (the dry run)
  bool serverOnCommandLine = false;  // node given, even empty: the report names the server
  // wait: how long after the run's start an attach may still wait for the server; 0 waits not.
  std::chrono::milliseconds attachWait{0};
  int32_t CipherLevel = 1;
  bool showProgress = false;  // v: each step on standard error as it starts and ends
  bool UpdateMode = false;
  bool ScriptMode = false;
  bool InfoMode = false;
  bool UserMode = false;
  TConnectionSettings connection;
  std::string errorLogFile;  // log, full path; empty for the default error log
  std::string checkFile;     // chk, full path: the backup file a check run reads
};

// The option list of a command-line text: SplitCmdLine with the "-" switch. A text that yields no
// entry raises EStringListError.
TTextList SplitOptions(std::string_view commandLine);

// Reads where the error log goes into `plan.errorLogFile`: the value of log expanded against
// `currentDirectory`, with no default extension; empty when log is missing. An empty value
// raises ECmdLineError; a place where the log could not be saved (RequireSavableFile) raises
// EFCreateError, with `plan.errorLogFile` already set. Read before the other options, so that
// their failures are logged there.
void ReadErrorLogOption(const TTextList& options, std::string_view currentDirectory,
                        TRunPlan& plan);

// Splits the command-line text (SplitOptions) and reads the option list into `plan`: the error
// log's place (ReadErrorLogOption), then the rest (ReadOptions).
void ReadRunPlan(std::string_view commandLine, std::string_view currentDirectory, TRunPlan& plan);

// Reads the options from the option list into `plan`, field by field in a fixed order, relative
// file names expanded against `currentDirectory`. The first check that fails raises its error
// (ECmdLineError, EFileMissingError, EIniFileError, or EFOpenError for an unreadable settings
// file); what was set before it stays in `plan`, since the error log reports the run flags.
// A password file (pasfile, pwdfile; standard input without a name or with "-") gives its first
// line and is found and read like the settings file, after it.
void ReadOptions(const TTextList& options, std::string_view currentDirectory, TRunPlan& plan);

// Whether the command line asks for the check of a backup file (chk): a run of its own, which
// reads a backup file on this machine through and touches no server and no database.
bool AsksForBackupCheck(const TTextList& options);

// Reads the options of a check run into `plan`: v, and chk's file expanded against
// `currentDirectory` (".fbk" when it has no extension). An empty chk, or chk together with an
// option that asks for other work (upd, sql, inf, bkp, res, mod, del, dis, plan), raises
// ECmdLineError.
void ReadCheckOptions(const TTextList& options, std::string_view currentDirectory, TRunPlan& plan);

// The entries of the option list that the run leaves without effect, each as a line for the
// person who reads the plan or the progress: "not an option of this program, no effect: -NAME"
// for a name no run reads (an entry without a name: "... no effect: a value without a name"),
// "given before, only the first counts, no effect: -NAME" for a later entry of a name given
// earlier. Values are left out, so that a misspelt password option does not show its password.
// Raises nothing.
std::vector<std::string> OptionsWithoutEffect(const TTextList& options);

// The requests of the service phases, resolved once from the plan.
struct TPhaseRequests {
  TLoginRequest logins;
  TReportRequest report;
  TBackupRequest backup;    // with a bkp value
  TRestoreRequest restore;  // with res
  TScriptRequest scripts;   // with upd or sql
};

// Resolves the plan's service phases into their requests; raises nothing. The backup and restore
// names are completed against the database file, so the connection settings must be deciphered
// first.
TPhaseRequests ResolvePhaseRequests(const TRunPlan& plan);

}  // namespace zarvic
