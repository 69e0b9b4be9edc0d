// The whole control flow of a run: options, then the phases in their fixed order, each only
// when the run plan asks for it, and one failure handler at the end.
#pragma once

#include <cstdint>
#include <exception>
#include <string_view>

#include "app/run_state.h"
#include "db/main_dm.h"

namespace zarvic {

// Runs once with the process's command-line text and current directory. Returns the number of
// script files run, 0 for a run that ends before the script phase, or -1 after a failure, which
// is then recorded in the error log.
int32_t RunDriver(TRunState& state, TMainDM& MainDM, std::string_view commandLine,
                  std::string_view currentDirectory);

// After a failure that is not one of the program's error objects (out of memory, say): records it
// as the failure handler does, as far as it still can, and gives -1. Never a crash or a success.
int32_t RecordUnexpectedFailure(const TRunState& state, const std::exception& error,
                                std::string_view currentDirectory);

// The highest exit status that counts script files: a shell gives 126 and 127 for a program it
// could not start and 128 + N for one that signal N ended, so no status from 126 to 254 ever
// comes from a run of Zarvic, and a caller cannot mistake any of those for a count.
constexpr int kHighestCountStatus = 125;

// The process exit status for a run's result: -1 gives 255, counts above 125 give 125, so 255
// always means failure and 126 to 254 never come from a run that ended by itself.
int ExitStatusOf(int32_t result);

}  // namespace zarvic
