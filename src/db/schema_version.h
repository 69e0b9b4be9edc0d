// The schema version in the OPT table as the update claims and records it: the one place that
// holds the SQL an update runs on OPT. (The database facts read OPT with the rest of its row.)
#pragma once

#include <cstdint>
#include <optional>

#include "db/main_dm.h"
#include "db/run_progress.h"

namespace zarvic {

// Locks the OPT row in the open transaction before an update script runs, so that a second run
// of the same update cannot apply the script again: a row another run holds fails at once (the
// transaction does not wait), and a schema version that another run has changed since this run
// read or recorded it (`expected`, when known) fails with EOptDataError. An OPT without rows
// gives nothing to lock or compare. While the check runs, the run progress names its statement,
// "select dbversion from opt with lock", at line index -1 (no line of the script is read yet), so
// that the error log of a failed check says what failed; once the row is claimed, the progress is
// as it was.
void ClaimSchemaVersion(TMainDM& dm, std::optional<int32_t> expected, TRunProgress& progress);

// Records the schema version in the open transaction: "update opt set dbversion=N".
void RecordSchemaVersion(TMainDM& dm, int32_t version);

}  // namespace zarvic
