#include "db/schema_version.h"

#include <string>
#include <string_view>
#include <utility>

#include "db/fib_errors.h"
#include "db/query_rows.h"
#include "platform/program_errors.h"

namespace zarvic {

namespace {

// Locks the OPT row for the transaction (the fetch takes the lock) and reads the version.
constexpr std::string_view kClaimSchemaVersionStatement = "select dbversion from opt with lock";
// Where OPT is a view, the server refuses the lock above (isc_dsql_wlock_simple). An update that
// writes the row back as it is takes the same lock through the view: the row's new version
// belongs to this transaction until it ends, and another transaction that would change or lock
// the row fails at once. The version is then read as a plain select.
constexpr std::string_view kLockThroughUpdateStatement = "update opt set dbversion=dbversion";
constexpr std::string_view kReadSchemaVersionStatement = "select dbversion from opt";

// The line added to an update conflict with the run's own transaction. The server's row locks
// belong to transactions: an autonomous transaction started by the script is another transaction,
// and meets the lock its own run holds.
constexpr std::string_view kConflictWithOwnTransaction =
    "Zarvic: The statement conflicts with this run's own transaction, which holds the OPT row (and "
    "every row the script has changed) until the script is committed: an update script must "
    "change them in its own transaction, not in an autonomous one.";

// Fails the claim when the version in the current row is not `expected` (when that is known).
// Only the first row counts.
bool CheckVersion(const TFIBQuery& row, std::optional<int32_t> expected) {
  if (!expected) return false;
  const int32_t found = row.Field(0).AsInteger();
  if (found != *expected) {
    throw EOptDataError("Zarvic: The schema version was changed by another run: expected " +
                        std::to_string(*expected) + ", found " + std::to_string(found));
  }
  return false;
}

}  // namespace

void ClaimSchemaVersion(TMainDM& dm, std::optional<int32_t> expected, TRunProgress& progress) {
  TRunProgress::TSaved saved = progress.RunOwnStatement(kClaimSchemaVersionStatement);
  const auto checkVersion = [&](const TFIBQuery& row) { return CheckVersion(row, expected); };
  bool lockedThroughUpdate = false;
  try {
    // Only the first row is fetched: the fetch takes the lock.
    ForEachRow(dm.Statement(), kClaimSchemaVersionStatement, checkVersion);
  } catch (const EFIBInterBaseError& error) {
    // Refused as the statement is prepared: nothing has run in the transaction.
    if (!error.HasCode(isc_dsql_wlock_simple)) throw;
    lockedThroughUpdate = true;
  }
  if (lockedThroughUpdate) {
    progress.RunOwnStatement(kLockThroughUpdateStatement);
    RunQuery(dm.Statement(), kLockThroughUpdateStatement);
    progress.RunOwnStatement(kReadSchemaVersionStatement);
    ForEachRow(dm.Statement(), kReadSchemaVersionStatement, checkVersion);
  }
  progress.RestoreAfter(std::move(saved));
}

void RecordSchemaVersion(TMainDM& dm, int32_t version) {
  RunQuery(dm.Statement(), "update opt set dbversion=" + std::to_string(version));
}

void ExplainConflictWithOwnTransaction(TMainDM& dm, const EFIBInterBaseError& error) {
  const std::optional<std::string> other = error.ArgumentOf(isc_concurrent_transaction);
  if (!other || !error.HasCode(isc_update_conflict)) return;
  std::string own;
  try {
    ForEachRow(dm.Statement(), "select cast(current_transaction as varchar(20)) from rdb$database",
               [&](const TFIBQuery& row) {
                 own = row.Field(0).AsText();
                 return false;
               });
  } catch (const Exception&) {
    return;  // the statement's own failure is what the run reports
  }
  if (own != *other) return;
  throw EFIBInterBaseError(error.Message() + "\r\n" + std::string(kConflictWithOwnTransaction),
                           error.ErrorCode());
}

}  // namespace zarvic
