// Facts read from the database: its owner, the other owners and the settings row OPT.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "db/main_dm.h"
#include "platform/date_time.h"

namespace zarvic {

struct TDatabaseFacts {
  std::string owner;  // with the pad blanks of its fixed-width column
  int32_t otherOwners = 0;
  int32_t schemaVersion = 0;  // -1 when OPT has no DBVERSION column (without an update)
  std::optional<int32_t> tariffVersion;
  std::optional<TDateTime> tariffValidFrom;
};

// The statement that counts the names other than the login that own objects in the database or
// take part in its grants; the login name, in capitals, is its one parameter.
extern const char* const kOtherOwnersQuery;

// Reads the facts in the open transaction; `loginUser` is left out of the other owners. The
// statement is left open on the OPT row.
void ReadDatabaseFacts(TMainDM& dm, bool UpdateMode, bool InfoMode, const std::string& loginUser,
                       TDatabaseFacts& facts);

}  // namespace zarvic
