// The four values that tie a failure to the script phase; the error log reports them.
#pragma once

#include <cstdint>
#include <string>

namespace zarvic {

struct TRunProgress {
  std::string statementLine;  // the last line taken into a statement, right-trimmed
  int32_t lineIndex = 0;      // the script reader's 0-based position in the current file
  int32_t updateNumber = 0;   // the number of the update script being run
  std::string scriptFile;     // the run-list entry being run
};

}  // namespace zarvic
