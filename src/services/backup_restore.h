// Backup and restore of the database through the server's service manager. Every file name
// here is a path as the server sees it.
#pragma once

#include <string>
#include <string_view>

#include "config/run_options.h"
#include "db/main_dm.h"

namespace zarvic {

// Completes a backup or restore file name: ".fbk" when it has no extension (no "." after its
// last "\", "/" and ":"), and the database file's directory in front unless the name holds
// "\" or ":" or begins with "/". Never expanded against Zarvic's own current directory.
std::string CompleteBackupName(std::string_view name, std::string_view databaseFile);

// Backs the database up into the completed backup file name and waits for the end of the
// server's output.
void RunBackup(TMainDM& dm, const TRunOptions& run);

// Restores the database, replacing it, from the backup of this run or from the restore file.
void RunRestore(TMainDM& dm, const TRunOptions& run);

}  // namespace zarvic
