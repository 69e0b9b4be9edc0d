// Cutting a script text into statements: lines, their classes, block and single-line modes.
// Pure text work, apart from the sink that receives each statement.
#pragma once

#include <string_view>
#include <vector>

#include "db/run_progress.h"

namespace zarvic {

// Lines of a script, as views into its text.
using TScriptLines = std::vector<std::string_view>;

// Cuts a script text into lines as SplitLines does (at CR LF, lone CR and lone LF); a NUL byte
// ends the text.
TScriptLines CutScriptLines(std::string_view text);

enum class TLineClass { kBlank, kDirective, kComment, kSql };

// Decided by the line's first characters as they stand (column 1, letter case counts): blank
// when only characters of codes 0 to 32 are in it, directive when it begins with "/*!",
// comment when it begins with "/*", and SQL otherwise.
TLineClass ClassifyLine(std::string_view line);

// Receives the statements as the reader builds them.
class TStatementSink {
 public:
  virtual ~TStatementSink() = default;
  // A new statement begins: close the previous one and clear the text.
  virtual void Begin() = 0;
  // The next line of the statement, right-trimmed.
  virtual void AddLine(std::string_view line) = 0;
  // The statement is complete: run it.
  virtual void Execute() = 0;
};

// Walks the lines from the progress line index on: a block statement runs from an SQL line to
// the next directive line or the end; in single-line mode ("/*!S") every SQL line is one
// statement. Keeps the run progress statement line and line index current at every moment,
// so that a failure raised by the sink is reported where it happened.
void ReadScriptStatements(const TScriptLines& lines, TRunProgress& progress, TStatementSink& sink);

}  // namespace zarvic
