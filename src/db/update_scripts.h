// Choosing the numbered update scripts of the current directory and recording the version.
#pragma once

#include <cstdint>
#include <string>

#include "db/main_dm.h"
#include "db/run_progress.h"
#include "platform/text_list.h"

namespace zarvic {

// The update scripts of the group in the current directory whose numbers are above the schema
// version, in numeric order. The run progress update number serves as the removal counter.
TTextList SelectUpdateScripts(const std::string& updateGroup, int32_t schemaVersion,
                              TRunProgress& progress);

// The number of an update script taken from its file name.
int32_t UpdateScriptNumber(const std::string& fileName, const std::string& updateGroup);

// Records the schema version in the open transaction.
void RecordSchemaVersion(TMainDM& dm, int32_t version);

}  // namespace zarvic
