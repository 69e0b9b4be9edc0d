// Backup and restore of the database through the server's service manager.
#pragma once

#include "config/run_options.h"

namespace zarvic {

// Backs the database up into the completed backup file name.
void RunBackup(const TRunOptions& run);

// Restores the database from the backup of this run or from the restore file.
void RunRestore(const TRunOptions& run);

}  // namespace zarvic
