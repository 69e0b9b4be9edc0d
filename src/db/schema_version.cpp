#include "db/schema_version.h"

#include <string>
#include <string_view>
#include <utility>

#include "db/query_rows.h"
#include "platform/program_errors.h"

namespace zarvic {

namespace {

// Locks the OPT row for the transaction (the fetch takes the lock) and reads the version.
constexpr std::string_view kClaimSchemaVersionStatement = "select dbversion from opt with lock";

}  // namespace

void ClaimSchemaVersion(TMainDM& dm, std::optional<int32_t> expected, TRunProgress& progress) {
  TRunProgress::TSaved saved = progress.RunOwnStatement(kClaimSchemaVersionStatement);
  // Only the first row is fetched: the fetch takes the lock.
  ForEachRow(dm.Statement(), kClaimSchemaVersionStatement, [&](const TFIBQuery& row) {
    if (!expected) return false;
    const int32_t found = row.Field(0).AsInteger();
    if (found != *expected) {
      throw EOptDataError("Zarvic: The schema version was changed by another run: expected " +
                          std::to_string(*expected) + ", found " + std::to_string(found));
    }
    return false;
  });
  progress.RestoreAfter(std::move(saved));
}

void RecordSchemaVersion(TMainDM& dm, int32_t version) {
  RunQuery(dm.Statement(), "update opt set dbversion=" + std::to_string(version));
}

}  // namespace zarvic
