// The schema version in the OPT table as the update claims and records it: the one place that
// holds the SQL an update runs on OPT. (The database facts read OPT with the rest of its row.)
#pragma once

#include <cstdint>
#include <optional>

#include "db/fib_errors.h"
#include "db/main_dm.h"
#include "db/run_progress.h"

namespace zarvic {

// Locks the OPT row in the open transaction before an update script runs, so that a second run
// of the same update cannot apply the script again: a row another run holds fails at once (the
// transaction does not wait), and a schema version that another run has changed since this run
// read or recorded it (`expected`, when known) fails with EOptDataError. An OPT without rows
// gives nothing to lock or compare. The lock is taken by "select dbversion from opt with lock";
// where OPT is a view, which the server does not lock that way, by
// "update opt set dbversion=dbversion" (which fires OPT's update triggers), and the version is
// then read by "select dbversion from opt". While the check runs, the run progress names the
// statement that runs, at line index -1 (no line of the script is read yet), so that the error
// log of a failed check says what failed; once the row is claimed, the progress is as it was.
void ClaimSchemaVersion(TMainDM& dm, std::optional<int32_t> expected, TRunProgress& progress);

// Records the schema version in the open transaction: "update opt set dbversion=N".
void RecordSchemaVersion(TMainDM& dm, int32_t version);

// For `error`, raised by a statement of an update script while the transaction is still open:
// when it is an update conflict with that very transaction (an autonomous transaction of the
// script meeting the OPT row the run holds, or a row the script has changed), raises it again
// with a line that says so. Returns otherwise, and the caller raises `error` as it stands.
void ExplainConflictWithOwnTransaction(TMainDM& dm, const EFIBInterBaseError& error);

}  // namespace zarvic
