// Backup and restore of the database through the server's service manager. Every file name
// here is a path as the server sees it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "config/run_options.h"
#include "db/service_attachment.h"

namespace zarvic {

// Completes a backup or restore file name: ".fbk" when it has no extension (no "." after its
// last "\", "/" and ":"), and the database file's directory in front unless the name holds
// "\" or ":" or begins with "/". Never expanded against Zarvic's own current directory.
std::string CompleteBackupName(std::string_view name, std::string_view databaseFile);

// The page size a restore asks for: 4096, or the larger of the page size of the database being
// replaced and that of the database the backup was made from, where known, when it is larger; so
// that a restore never builds the database with smaller pages than either had (index keys that
// fitted their pages might not fit smaller ones).
int32_t RestorePageSize(std::optional<int32_t> replacedPageSize,
                        std::optional<int32_t> backupPageSize);

// The backup file of the plan as the server will see it: bkp completed by CompleteBackupName.
// A name too long for the backup's service block is refused here, before anything is sent.
std::string BackupFileOf(const TRunPlan& plan);

// The name the plan's restore reads from, as given: this run's backup name or the restore file,
// as the plan's restore source says; nothing when there is no restore or the plan refused it.
std::optional<std::string_view> RestoreSourceOf(const TRunPlan& plan);

// The backup file the plan's restore reads, as the server will see it: this run's backup or the
// restore file, as the plan's restore source says, completed by CompleteBackupName. A source the
// plan refused raises ECmdLineError "Zarvic: Internal error: invalid command line syntax", and a
// name too long for the restore's service block is refused; both before anything is sent.
std::string RestoreFileOf(const TRunPlan& plan);

// Looks at the backup file a restore is to read before the server is asked to restore from it:
// when the settings' server is this machine, the file is read here where it can be
// (CheckBackupFileHere), against the newest backup format the server, asked through `service`,
// restores. A file that cannot restore raises EFIBClientError and the database stays as it was.
// Gives the page size of the database the backup was made from, when the file was read here and
// holds it.
std::optional<int32_t> LookAtRestoreFile(TServiceAttachment& service,
                                         const TConnectionSettings& settings,
                                         const std::string& restoreFile);

// Backs the database up into the completed backup file name and waits for the end of the
// server's output: the output ends only when the server has finished the backup, and any failure
// of it comes as the server's error.
void RunBackup(const TRunPlan& plan);

// Restores the database, replacing it, from the backup of this run or from the restore file, as
// the plan's restore source says, at the page size RestorePageSize gives for the database found
// there (when the server can read its header) and the backup file (when it is read here). A source
// the plan refused raises ECmdLineError "Zarvic: Internal error: invalid command line syntax"
// before anything is sent, and so does a backup file that LookAtRestoreFile refuses. A backup file
// that ends early makes the server end its output without an error, leaving the database in
// maintenance: a restore whose database is not online afterwards fails with EFIBClientError.
void RunRestore(const TRunPlan& plan);

}  // namespace zarvic
