// The information report: server lines, the ODS version, the database lines, and its saving.
#pragma once

#include "config/run_options.h"
#include "db/database_facts.h"
#include "platform/text_list.h"
#include "services/user_maintenance.h"

namespace zarvic {

// Starts the report with the server lines. Without a database file the report is saved and
// true is returned: the run ends there. Otherwise the ODS version is added and the report stays
// in memory.
bool AddServerInformation(const TTextList& options, const TRunOptions& run,
                          const TUserLists& users, TTextList& report);

// Adds the database lines from the facts and saves the report to the report file.
void AddDatabaseLinesAndSave(const TRunOptions& run, const TDatabaseFacts& facts,
                             TTextList& report);

}  // namespace zarvic
