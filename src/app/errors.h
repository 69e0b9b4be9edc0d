// The program's own error classes. Each derives directly from Exception and adds nothing: the
// class tells the kind of failure, the message the rest. Every folder may include this header.
#pragma once

#include <string>

#include "platform/exception.h"

namespace zarvic {

ZARVIC_DECLARE_ERROR_CLASS(EFileMissingError, Exception);
ZARVIC_DECLARE_ERROR_CLASS(ECmdLineError, Exception);
ZARVIC_DECLARE_ERROR_CLASS(EIniFileError, Exception);
ZARVIC_DECLARE_ERROR_CLASS(ESQLReadError, Exception);
ZARVIC_DECLARE_ERROR_CLASS(EOptDataError, Exception);

}  // namespace zarvic

namespace zarvic {

// Raised by a phase whose implementation this build does not hold yet, so that no run can
// take a missing phase for a successful one.
[[noreturn]] inline void RaiseNotBuilt(const char* phase) {
  throw Exception(std::string("Zarvic: ") + phase + " is not available in this build.");
}

}  // namespace zarvic
