// Choosing the numbered update scripts of the current directory.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "db/run_progress.h"
#include "platform/text_list.h"

namespace zarvic {

// True when the file name is "updatedb_" + group + any run of characters + ".sql", ASCII
// letter case ignored.
bool MatchesUpdateScript(std::string_view fileName, std::string_view updateGroup);

// From the names, the update scripts not yet applied (numbered, in plain decimal without leading
// zeros, from 0 up to the schema version) are left out, and the rest sorted by number: the name
// without its extension (from the last ".") and without "updatedb_" + group. The run progress
// update number ends at the larger of 0 and the schema version plus one. Raises EConvertError
// when two or more names remain and one has no whole number.
TTextList OrderUpdateScripts(TTextList names, std::string_view updateGroup, int32_t schemaVersion,
                             TRunProgress& progress);

// The update scripts of the group in `directory` (files, not directories, whose names match)
// whose numbers are above the schema version, in numeric order (OrderUpdateScripts), as names
// without the directory. A directory that cannot be read raises EFOpenError.
TTextList SelectUpdateScripts(const std::string& directory, const std::string& updateGroup,
                              int32_t schemaVersion, TRunProgress& progress);

// The number of an update script in the run: the name without "updatedb_" + group and without
// its last four characters, converted whole (EConvertError when it is not a whole number).
int32_t UpdateScriptNumber(const std::string& fileName, const std::string& updateGroup);

}  // namespace zarvic
