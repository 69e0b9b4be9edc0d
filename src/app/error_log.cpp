/*
 * Works out where the error log goes and what its lines say; the run driver deletes the old file
 * and saves the new lines.
 */
#include "app/error_log.h"

#include "platform/file_names.h"

namespace zarvic {

std::string ErrorLogPath(std::string_view currentDirectory) {
  return ExpandFileName("dbupdateerror.log", currentDirectory);
}

std::string ErrorLogPath(const TRunPlan& plan, std::string_view currentDirectory) {
  return plan.errorLogFile.empty() ? ErrorLogPath(currentDirectory) : plan.errorLogFile;
}

TTextList BuildErrorLogLines(const Exception& error, bool UpdateMode, bool ScriptMode,
                             const TRunProgress& progress) {
  TTextList lines;
  lines.emplace_back(error.ClassName());
  lines.push_back(error.Message());
  // With neither flag the log ends after the message. An update run alone gives four entries:
  // class, message, statement position and update number.
  if (UpdateMode || ScriptMode) {
    lines.push_back("SQL command: " + progress.StatementLine() +
                    ", in line: " + std::to_string(progress.LineIndex()));
  }
  if (UpdateMode) lines.push_back("Update number: " + std::to_string(progress.UpdateNumber()));
  if (ScriptMode) lines.push_back("SQL file: " + progress.ScriptFile());
  return lines;
}

}  // namespace zarvic
