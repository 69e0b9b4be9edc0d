// Command lines for the built zarvic against the local server, as SYSDBA on 127.0.0.1.
#pragma once

#include <string>
#include <vector>

#include "support/live_server.h"

namespace zarvic::testing {

// -node=127.0.0.1, -usr=SYSDBA and -pas= its password.
std::vector<std::string> ServerArgs();
// ServerArgs() and -dbf= the database file of `db`.
std::vector<std::string> DatabaseArgs(const TTestDatabase& db);
// DatabaseArgs plus -upd=group.
std::vector<std::string> UpdateArgs(const TTestDatabase& db, const std::string& group);
// DatabaseArgs plus -sql=scriptName (relative names are taken in the run's directory).
std::vector<std::string> ScriptArgs(const TTestDatabase& db, const std::string& scriptName);

}  // namespace zarvic::testing
