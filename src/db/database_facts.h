// Facts read from the database: its owner, the other owners and the settings row OPT.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "db/main_dm.h"

namespace zarvic {

struct TDatabaseFacts {
  std::string owner;  // with the pad blanks of its fixed-width column
  int32_t otherOwners = 0;
  int32_t schemaVersion = 0;
  std::optional<int32_t> tariffVersion;
  std::optional<double> tariffValidFrom;  // days since 30 December 1899, time as fraction
};

// Reads the facts in the open transaction; `loginUser` is left out of the other owners.
void ReadDatabaseFacts(TMainDM& dm, bool UpdateMode, bool InfoMode, const std::string& loginUser,
                       TDatabaseFacts& facts);

}  // namespace zarvic
