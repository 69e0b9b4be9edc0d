// The program's own error classes. Each derives directly from Exception and adds nothing: the
// class tells the kind of failure, the message the rest. Every folder may include this header.
#pragma once

#include "platform/exception.h"

namespace zarvic {

ZARVIC_DECLARE_ERROR_CLASS(EFileMissingError, Exception);
ZARVIC_DECLARE_ERROR_CLASS(ECmdLineError, Exception);
ZARVIC_DECLARE_ERROR_CLASS(EIniFileError, Exception);
ZARVIC_DECLARE_ERROR_CLASS(ESQLReadError, Exception);
ZARVIC_DECLARE_ERROR_CLASS(EOptDataError, Exception);

}  // namespace zarvic

