// The error log an installer reads after a failed run: "dbupdateerror.log" in the current
// directory, or the file the log option names, deleted at the start of every run and written
// only after a failure.
#pragma once

#include <string>
#include <string_view>

#include "config/run_options.h"
#include "db/run_progress.h"
#include "platform/exception.h"
#include "platform/text_list.h"

namespace zarvic {

std::string ErrorLogPath(std::string_view currentDirectory);
// The plan's error log file when it names one (log), else ErrorLogPath.
std::string ErrorLogPath(const TRunPlan& plan, std::string_view currentDirectory);

// The log's lines: the class name, the message (its own line breaks kept), then the run
// progress as far as the run flags ask for it.
TTextList BuildErrorLogLines(const Exception& error, bool UpdateMode, bool ScriptMode,
                             const TRunProgress& progress);

}  // namespace zarvic
