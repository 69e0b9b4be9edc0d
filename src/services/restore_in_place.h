// A restore in place, where none can be built beside the database (a server on another machine,
// an alias, a directory this process may not write): the server overwrites the database as the
// restore starts, so a restore that fails part-way leaves a broken database at its path. What
// keeps the data: a backup of the database as it is, made on the server first (the safety
// backup; a backup of this run serves as one), named in every failure with the way back; and what
// the failed restore left is shut down, where the server can still be asked, so that nothing
// updates it unnoticed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "config/connection_settings.h"
#include "db/service_attachment.h"
#include "services/backup_file_check.h"

namespace zarvic {

// The safety backup of a database file (as the server sees it): its name with
// ".zarvic-before-restore.fbk", in its directory (completed like a backup name, so that an alias
// gives a name without directory, which the server takes relative to its own working directory).
std::string SafetyBackupFile(const std::string& databaseFile);

// Restores `restoreFile` over the settings' database at `pageSize` through `service` (attached,
// no action running), and detaches. `safetyBackup`: the backup of the database as it is (this
// run's own), or nothing when the safety backup is to be made first; `databaseOnline`: the server
// reads a database at the path and it is online. The safety backup is made only then: a database
// in maintenance or shut down (what an earlier failed restore left, say) would overwrite the
// safety backup of the database as it was with a broken one; and never when the restore reads
// the safety backup itself. A safety backup that fails refuses the restore before it starts
// (EFIBClientError, "The database is unchanged.").
// The restore counts as complete only without an error, without the server's warnings of a
// damaged file in its whole output, and with the database online afterwards; otherwise what it
// left is shut down (a full shutdown) when the server can read it and it is not online and
// whole, and the failure names the safety backup and the command that restores it.
// Every failure once the restore has started ends the same way, whatever its error class (the
// server's error, this program's, such as a backup file that cannot be read while it is sent,
// or another raised on the way): the shut-down of what was left, and the error's own words with a
// last line "Zarvic:" and the way back (for an error of no class of this program's, an Exception).
// `checked`: the backup file as it was read here, when it was (TCheckedBackupFile), held open
// until the restore ends: one no longer as it was read (BackupFileChanged) is refused before the
// server starts (EFIBClientError, "The database is unchanged."), and fails the restore with the
// way back when it changed while the server read it. `sendFile`: the server is sent the bytes of
// `checked` (which must be given then) as its input instead of opening the file.
void RestoreInPlace(TServiceAttachment service, const TConnectionSettings& settings,
                    const std::string& restoreFile, int32_t pageSize,
                    std::optional<std::string> safetyBackup, bool databaseOnline,
                    std::optional<TCheckedBackupFile> checked, bool sendFile);

}  // namespace zarvic
