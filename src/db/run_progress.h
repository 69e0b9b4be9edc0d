// Where the script phase is, as the error log reports it: the script file, its update number, the
// line index and the last statement line. The record changes only through the events below, each
// named for what happened; everything else reads it.
#pragma once

#include <climits>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace zarvic {

class TRunProgress {
 public:
  // The last line taken into a statement, right-trimmed.
  const std::string& StatementLine() const { return statementLine_; }
  // The script reader's 0-based position in the current file; -1 before a file is read.
  int32_t LineIndex() const { return lineIndex_; }
  // The number of the update script being run (or due next).
  int32_t UpdateNumber() const { return updateNumber_; }
  // The run-list entry being run.
  const std::string& ScriptFile() const { return scriptFile_; }

  // The script phase begins: no statement line yet, and no line read (-1).
  void StartScriptPhase() {
    statementLine_.clear();
    lineIndex_ = -1;
  }
  // The update scripts are chosen above `schemaVersion`: the next update number is the one after
  // it, at least 0 and at most the highest version (never wrapping round to a negative number).
  void ExpectUpdateAfter(int32_t schemaVersion) {
    updateNumber_ = schemaVersion < 0            ? 0
                    : schemaVersion == INT32_MAX ? INT32_MAX
                                                 : schemaVersion + 1;
  }
  // A run-list entry starts.
  void StartScript(std::string entry) { scriptFile_ = std::move(entry); }
  // An update script starts: its entry and its number.
  void StartUpdateScript(std::string entry, int32_t updateNumber) {
    scriptFile_ = std::move(entry);
    updateNumber_ = updateNumber;
  }
  // The reader stands at line `index` of the file (0 when a file has been read in whole).
  void MoveToLine(int32_t index) { lineIndex_ = index; }
  // The reader takes the line it stands at into a statement, right-trimmed.
  void TakeStatementLine(std::string_view line) { statementLine_.assign(line); }
  // A statement of Zarvic's own runs outside the script's lines: the statement line names it and
  // the line index is -1 until RestoreAfter gives back what was there.
  struct TSaved {
    std::string statementLine;
    int32_t lineIndex;
  };
  TSaved RunOwnStatement(std::string_view statement) {
    TSaved saved{std::exchange(statementLine_, std::string(statement)),
                 std::exchange(lineIndex_, -1)};
    return saved;
  }
  void RestoreAfter(TSaved saved) {
    statementLine_ = std::move(saved.statementLine);
    lineIndex_ = saved.lineIndex;
  }
  // Where the reader stands as a statement is complete. A statement sent later, packed with
  // others, runs or fails with the progress back where the reader stood for it (ReturnTo).
  TSaved Position() const { return {statementLine_, lineIndex_}; }
  void ReturnTo(const TSaved& position) {
    statementLine_ = position.statementLine;
    lineIndex_ = position.lineIndex;
  }

 private:
  std::string statementLine_;
  int32_t lineIndex_ = 0;
  int32_t updateNumber_ = 0;
  std::string scriptFile_;
};

}  // namespace zarvic
