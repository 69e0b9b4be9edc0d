// Running one SQL script file statement by statement in the open transaction.
#pragma once

#include <string>

#include "db/main_dm.h"
#include "db/run_progress.h"

namespace zarvic {

// Opens the file `fileName` (a file that cannot be opened raises EFOpenError and leaves the
// progress's line index where it was) and runs its statements in order as the script reader cuts
// them from the file's bytes, read in pieces (ReadScriptStatements; a read that fails half-way
// raises EFOpenError where the reader stands), through the data module's statement in the session's
// open transaction. Nothing is committed here: COMMIT or ROLLBACK written in the script end the
// transaction as the statement runner handles them, and the caller commits or rolls back the
// rest. The progress follows the reader line by line (ReadScriptStatements), so that the first
// failing statement raises its error with the progress naming its last line and the reader's
// line index at that moment; the statements after it are not run. Consecutive plain inserts go
// to the server together (db/packed_inserts.h): when one of them fails, the server has also
// undone those sent with it before it, so after any failure the caller rolls the transaction
// back, as it always does.
// The file is `fileName` in `directory` (alone when absolute); its errors name it as `fileName`
// does.
void RunScriptFile(TMainDM& dm, std::string_view directory, const std::string& fileName,
                   TRunProgress& progress);

}  // namespace zarvic
