// The error log an installer reads after a failed run: "dbupdateerror.log" in the current
// directory, deleted at the start of every run and written only after a failure.
#pragma once

#include <string>
#include <string_view>

#include "db/run_progress.h"
#include "platform/exception.h"
#include "platform/text_list.h"

namespace zarvic {

std::string ErrorLogPath(std::string_view currentDirectory);

// The log's lines: the class name, the message (its own line breaks kept), then the run
// progress as far as the run flags ask for it.
TTextList BuildErrorLogLines(const Exception& error, bool UpdateMode, bool ScriptMode,
                             const TRunProgress& progress);

}  // namespace zarvic
