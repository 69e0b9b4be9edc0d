// Backup and restore of the database through the server's service manager. Every file name
// here is a path as the server sees it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/connection_settings.h"
#include "config/phase_requests.h"
#include "db/parameter_block.h"
#include "db/service_attachment.h"
#include "services/backup_file_check.h"
#include "services/database_header.h"
#include "services/database_swap.h"
#include "services/shadows.h"

namespace zarvic {

// The page size a restore asks for: 4096, or the larger of the page size of the database being
// replaced and that of the database the backup was made from, where known, when it is larger; so
// that a restore never builds the database with smaller pages than either had (index keys that
// fitted their pages might not fit smaller ones).
int32_t RestorePageSize(std::optional<int32_t> replacedPageSize,
                        std::optional<int32_t> backupPageSize);

// The backup file the restore reads, as the server will see it. A restore the plan refused raises
// ECmdLineError "Zarvic: Internal error: invalid command line syntax", and a name too long for
// the restore's service block is refused (RequireRestoreBlockFits); both before anything is sent.
// The name stays valid as long as `request`.
const std::string& RestoreFileOf(const TRestoreRequest& request,
                                 const TConnectionSettings& settings);

// Refuses, before anything is sent, a restore whose backup and database file names do not fit
// the restore's service block.
void RequireRestoreBlockFits(std::string_view restoreFile, std::string_view databaseFile);

// Looks at the backup file a restore is to read before the server is asked to restore from it:
// when the settings' server is this machine, the file is read through here where it can be
// (CheckBackupFileHere), against the newest backup format the server, asked through `service`,
// restores. A file that cannot restore raises EFIBClientError and the database stays as it was.
// Gives the page size of the database the backup was made from, when the file was read here and
// holds it, and what was found (BackupFileFinding).
TBackupFileLook LookAtRestoreFile(TServiceAttachment& service, const TConnectionSettings& settings,
                                  const std::string& restoreFile);

// Refuses, before anything is sent, a backup into a name that a restore keeps beside the
// database (its side file or swap mark, IsOwnFileOf), which every later run would take for its
// own: ECmdLineError "Zarvic: The backup file PATH is named as a file Zarvic keeps beside the
// database during a restore (its side file or swap mark): choose another name." Nothing for an
// empty `backupFile` (no backup asked for).
void RefuseOwnFileAsBackup(const std::string& backupFile, const std::string& databaseFile);

// The service block of a backup of the settings' database into the request's backup file. A name
// too long for the block is refused here, before anything is sent.
TParameterBlock BackupRequestBlock(const TConnectionSettings& settings,
                                   const TBackupRequest& request);

// Backs the database up as `block` (BackupRequestBlock) says and waits for the end of the
// server's output: the output ends only when the server has finished the backup, and any failure
// of it comes as the server's error. Then, when the settings' server is this machine, reads the
// new backup file `backupFile` through (CheckNewBackupHere): a backup a restore would refuse
// fails here. Gives what was found of the file, for the run's listener.
// When the server is this machine and a regular file stands at `backupFile` already, it is locked
// exclusively (LockFile) from before the server starts until the new file is read through: the
// backup waits while a restore of this program holds the file (TCheckedBackupFile), and a restore
// that reads the file waits for the backup.
std::string RunBackup(const TConnectionSettings& settings, const TParameterBlock& block,
                      const std::string& backupFile);

// How a restore of the settings' database goes: RestoreWayHere, and in place when the server
// reads a database at a path where this machine sees no file (it sees other files than this
// machine does: a server in a container, say). Asks the server only in that last case.
TRestoreWay ChooseRestoreWay(const TConnectionSettings& settings);

// What a restore reads before it changes anything: the backup file (RestoreFileOf, with its
// refusals before anything is sent), looked at (LookAtRestoreFile) when `lookAtFile`, and the
// page size RestorePageSize gives for the database found there (when the server can read its
// header) and the backup file (when it was read here); with the service attachment it read them
// through, and what was found of the backup file (BackupFileFinding; when it was not looked at,
// that it is to be read through once this run's backup is made, or not read here); and the
// backup file as it was read, held open and locked until the restore ends (as TBackupFileLook's).
struct TRestoreStart {
  TServiceAttachment service;
  std::string restoreFile;
  std::optional<TDatabaseHeader> replaced;
  int32_t pageSize = 0;
  std::string backupFinding;
  bool sendFile = false;  // as TBackupFileLook's
  std::optional<TCheckedBackupFile> checked;
  // Beside: the database's shadows, defined again once the new one is in place (shadows.h); the
  // new database is then built without the backup's.
  std::vector<TShadow> shadows = {};
};
TRestoreStart StartRestore(const TConnectionSettings& settings, const TRestoreRequest& request,
                           bool lookAtFile);

// Restores the database from the request's backup file once StartRestore has read what it needs
// (a backup file that LookAtRestoreFile refuses is not restored from). The way goes by `way`:
//   - beside: the new database is built beside the old one and checked (TBuiltRestore), and
//     returned to be swapped in; the old database is untouched until then;
//   - in place: the server replaces the database as it starts, and nothing is returned. A backup
//     file that ends early makes the server end its output without an error, leaving the
//     database in maintenance: a restore whose database is not online afterwards fails with
//     EFIBClientError.
// A backup file read here that is no longer as it was read (BackupFileChanged) fails the restore:
// before the server starts ("was not started: the backup file changed after it was read
// through"), or once the server has read it ("did not complete: the backup file changed while
// the server read it"), before any swap.
std::unique_ptr<TBuiltRestore> RunRestore(TRestoreStart start, const TConnectionSettings& settings,
                                          const TRestoreRequest& request, const TRestoreWay& way);

}  // namespace zarvic
