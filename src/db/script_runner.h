// Running one SQL script file statement by statement in the open transaction.
#pragma once

#include <string>

#include "db/main_dm.h"
#include "db/run_progress.h"

namespace zarvic {

void RunScriptFile(TMainDM& dm, const std::string& fileName, TRunProgress& progress);

}  // namespace zarvic
