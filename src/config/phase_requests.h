// What each service phase of a run is asked to do, resolved once from the run plan: the login
// maintenance, the information report, the backup and the restore each take their own request
// and the connection settings, never the whole plan.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zarvic {

// What the login maintenance does after listing the server's users.
enum class TLoginAction {
  kNone,
  kCreateOrChange,  // mod (with pwd): created when the server does not list it, else changed
  kRemove,          // del: removed when the server lists it
};

struct TLoginRequest {
  TLoginAction action = TLoginAction::kNone;
  std::string user;      // mod or del
  std::string password;  // pwd, or the first line of pwdfile
};

struct TReportRequest {
  std::string reportFile;       // inf, full path
  bool showServerName = false;  // SERVERNAME: node given, or a cipher level below 2
  bool showUserName = false;    // USERNAME: node given, or cipher level 0
  bool listUsers = false;       // dis: SERVERUSERNAMES and SERVERUSERINFOS
};

struct TBackupRequest {
  std::string backupFile;  // completed by CompleteBackupName, as the server will see it
};

struct TRestoreRequest {
  // The backup file the restore reads, completed by CompleteBackupName: this run's backup or the
  // restore file. Nothing when the plan refused the restore (res and bkp both with a value, or
  // neither): the restore step then raises ECmdLineError, once the steps before it have run.
  std::optional<std::string> restoreFile;
  // The restore reads a named backup file (res with a value), not this run's own backup: the
  // database it builds is another than the one there now.
  bool fromNamedFile = false;
};

// What the script phase runs: the update scripts due (upd) or the one script file (sql).
struct TScriptRequest {
  bool update = false;      // upd: the scripts of the group above the schema version
  std::string updateGroup;  // upd, unchanged
  std::string scriptFile;   // sql, full path
  // A restore comes first: it rebuilds the database (clearing what a stopped server left in
  // it), and from a named backup file it puts another database in its place.
  bool databaseRebuilt = false;
  bool databaseReplaced = false;
};

// Completes a backup or restore file name: ".fbk" when it has no extension (no "." after its
// last "\", "/" and ":"), and the database file's directory in front unless the name holds
// "\" or ":" or begins with "/". Never expanded against Zarvic's own current directory.
std::string CompleteBackupName(std::string_view name, std::string_view databaseFile);

// The name of a path as the server sees it: what follows its last "\", "/" or ":" (the whole
// path when it holds none). A view into `path`.
std::string_view ServerNamePartOf(std::string_view path);

}  // namespace zarvic
